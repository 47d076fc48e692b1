// One HTTP(S) GET with libcurl: the only file that knows libcurl.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace quaymark {

// Far above a real race document (a few MB), and a bound on what an endless or lying server costs.
inline constexpr std::size_t DEFAULT_MAX_BODY_BYTES = std::size_t{64} << 20;
// The whole download, redirects included; a server that sends a byte now and then ends here.
inline constexpr double DEFAULT_DEADLINE_S = 60.0;

// Room the body keeps after its end, so that a parser that reads a little past it (simdjson reads
// up to 64 bytes) needs no copy.
inline constexpr std::size_t BODY_SPARE_BYTES = 64;

struct HttpResponse {
  long status = 0;
  std::string reason;            // the status line's reason phrase
  std::string content_encoding;  // the Content-Encoding header as sent, "" without one
  std::string body;              // with BODY_SPARE_BYTES of spare capacity, short of memory aside
};

struct HttpRequest {
  std::string url;
  // Sent as given and in this order. Beside them only Host and "Accept-Encoding: identity" go out:
  // no Accept of curl's own, no cookies.
  std::vector<std::pair<std::string, std::string>> headers;
  double timeout_s = 10.0;  // connection set-up and each wait for data, not the whole download
  std::size_t max_body_bytes = DEFAULT_MAX_BODY_BYTES;
  double deadline_s = DEFAULT_DEADLINE_S;  // the whole download
  long max_redirects = 10;
  // A bundle of roots to trust (tests: tests/data/tls/ca.crt); empty: the system's roots. Where
  // curl also keeps a CA folder (Debian), the system's roots stay trusted beside it.
  std::string ca_file;
};

// One GET over HTTP/1.1, redirects followed (http and https only), certificates and host names
// verified, the proxy environment honoured. The status and reason are those of the final answer.
// Throws FetchError (race_document.hpp) when no HTTP answer could be had, naming the cause: "Host
// not found: …", "Connection failed: …", "Timed out: …", "TLS failure: …", "Too many redirects: …",
// "Unsupported link scheme '…': …", "Redirected to …: …", "Download failed: …"; and when a limit
// ended it: "The race document is larger than 64 MB.", "Timed out: the download took longer than
// 60 s.", "Not enough memory to read the race document (…)." The body is never decoded.
HttpResponse http_get(const HttpRequest& request);

}  // namespace quaymark
