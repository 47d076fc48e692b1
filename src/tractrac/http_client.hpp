// One HTTP(S) GET with libcurl: the only file that knows libcurl.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace quaymark {

struct HttpResponse {
  long status = 0;
  std::string reason;  // the status line's reason phrase
  std::string body;
};

struct HttpRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  double timeout_s = 10.0;   // connection set-up and each wait for data
  long max_redirects = 10;
  std::string ca_file;       // extra trusted roots (tests); empty: the system's roots only
};

// Throws FetchError (race_document.hpp) with the cause when no HTTP answer could be had, and for
// links or redirects whose scheme is not http or https.
HttpResponse http_get(const HttpRequest& request);

}  // namespace quaymark
