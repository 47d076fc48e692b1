#include "tractrac/document/http_client.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include <curl/curl.h>

#include "text/ascii.hpp"
#include "text/link.hpp"
#include "tractrac/document/race_document.hpp"
#include "tractrac/document/size_text.hpp"

namespace quaymark {

namespace {

// curl_global_init is not thread-safe itself; the first download, on whichever thread, runs it.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
      throw FetchError(std::string("The HTTP client could not be started: ") + curl_easy_strerror(rc));
    }
  });
}

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The link's scheme in lower case, or "" when the text before the first ":" is no scheme.
std::string scheme_of(std::string_view link) {
  return text::lower_ascii(text::split_link(link).scheme);
}

std::string unsupported_scheme_text(std::string_view link) {
  std::string scheme = scheme_of(link);
  if (scheme.empty()) {
    return "Unsupported link '" + std::string(link) + "': only http and https links can be downloaded.";
  }
  return "Unsupported link scheme '" + scheme + "': only http and https links can be downloaded.";
}

std::string_view trim_line(std::string_view line) {
  while (!line.empty() &&
         (line.back() == '\r' || line.back() == '\n' || line.back() == ' ' || line.back() == '\t')) {
    line.remove_suffix(1);
  }
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  return line;
}

// What the header callback learns about the latest response; each status line starts afresh, so
// after redirects it describes the final response.
struct Transfer {
  HttpResponse response;
  std::string location;

  // The watch on each wait for data, active once a connection is up (connect time-outs are
  // curl's own). curl's low-speed limit averages over several seconds and would let a stall after
  // some data run longer than the time-out.
  using Clock = std::chrono::steady_clock;
  Clock::duration idle_limit{};
  Clock::time_point last_activity{};
  bool connected = false;
  bool idle_timed_out = false;
  curl_off_t seen_down = 0;
  curl_off_t seen_up = 0;

  // The limits of the whole download. The deadline is also curl's overall time-out, which covers
  // name look-up and connecting, where no progress is reported.
  Clock::time_point started{};
  Clock::duration deadline{};
  bool deadline_passed = false;
  std::size_t max_body = DEFAULT_MAX_BODY_BYTES;
  bool too_large = false;
  std::size_t announced = 0;                 // the Content-Length of the latest response
  std::optional<std::size_t> out_of_memory;  // the body size that could not be held
};

int on_connected(void* user, char*, char*, int, int) {
  auto* transfer = static_cast<Transfer*>(user);
  transfer->connected = true;
  transfer->last_activity = Transfer::Clock::now();
  return CURL_PREREQFUNC_OK;
}

int on_progress(void* user, curl_off_t, curl_off_t down_now, curl_off_t, curl_off_t up_now) {
  auto* transfer = static_cast<Transfer*>(user);
  auto now = Transfer::Clock::now();
  if (now - transfer->started >= transfer->deadline) {
    transfer->deadline_passed = true;
    return 1;  // aborts the transfer
  }
  if (!transfer->connected) return 0;
  if (down_now != transfer->seen_down || up_now != transfer->seen_up) {
    transfer->seen_down = down_now;
    transfer->seen_up = up_now;
    transfer->last_activity = now;
    return 0;
  }
  if (now - transfer->last_activity > transfer->idle_limit) {
    transfer->idle_timed_out = true;
    return 1;  // aborts the transfer
  }
  return 0;
}

std::size_t read_header(Transfer* transfer, char* data, std::size_t size, std::size_t count) {
  transfer->last_activity = Transfer::Clock::now();
  std::size_t length = size * count;
  std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    transfer->response.reason.clear();
    transfer->response.content_encoding.clear();
    transfer->response.body.clear();
    transfer->announced = 0;
    transfer->location.clear();
    // "HTTP/1.1 404 Not Found": the reason is everything after the code, possibly empty.
    std::size_t code_at = line.find(' ');
    if (code_at != std::string_view::npos) {
      std::string_view rest = line.substr(code_at + 1);
      long code = 0;
      std::from_chars(rest.data(), rest.data() + rest.size(), code);
      transfer->response.status = code;
      std::size_t reason_at = rest.find(' ');
      if (reason_at != std::string_view::npos)
        transfer->response.reason = std::string(trim_line(rest.substr(reason_at + 1)));
    }
    return length;
  }
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  std::string name = text::lower_ascii(line.substr(0, colon));
  std::string_view value = trim_line(line.substr(colon + 1));
  if (name == "location") {
    transfer->location = std::string(value);
  } else if (name == "content-encoding") {
    transfer->response.content_encoding = std::string(value);
  } else if (name == "content-length") {
    std::size_t expected = 0;
    auto parsed = std::from_chars(value.data(), value.data() + value.size(), expected);
    if (parsed.ec == std::errc::result_out_of_range) expected = std::numeric_limits<std::size_t>::max();
    transfer->announced = expected;
    // A success announcing more than the limit ends here, before its body is waited for.
    const long status = transfer->response.status;
    if (status >= 200 && status <= 299 && expected > transfer->max_body) {
      transfer->too_large = true;
      return 0;
    }
    // Otherwise a hint only, within the limit: a lying header must not make us reserve gigabytes.
    if (expected > 0 && expected <= transfer->max_body) {
      try {
        transfer->response.body.reserve(expected + BODY_SPARE_BYTES);
      } catch (const std::bad_alloc&) {
        // The body may still fit as it grows; if not, appending says so.
      }
    }
  }
  return length;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  try {
    return read_header(static_cast<Transfer*>(user), data, size, count);
  } catch (const std::exception&) {
    return 0;  // no exception may cross curl's C frames; a short count ends the transfer
  }
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string& body = transfer->response.body;
  const std::size_t length = size * count;
  // A short count makes curl end the transfer.
  if (length > transfer->max_body - body.size()) {
    transfer->too_large = true;
    return 0;
  }
  // No exception may cross curl's C frames.
  try {
    // Growing by half at least, as append would, but always with the spare room after the end.
    if (body.capacity() - body.size() < length + BODY_SPARE_BYTES) {
      body.reserve(std::max(body.size() + length + BODY_SPARE_BYTES, body.capacity() + body.capacity() / 2));
    }
    body.append(data, length);
  } catch (const std::bad_alloc&) {
    transfer->out_of_memory = std::max(transfer->announced, body.size() + length);
    return 0;
  } catch (const std::exception&) {
    return 0;
  }
  return length;
}

bool is_tls_failure(CURLcode rc) {
  switch (rc) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
      return true;
    default:
      return false;
  }
}

std::string seconds_text(double seconds) {
  std::array<char, 32> buffer{};
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), seconds);
  return ec == std::errc() ? std::string(buffer.data(), end) : std::string("?");
}

std::string failure_text(CURLcode rc, const char* error_buffer, const Transfer& transfer, double timeout_s,
                         double deadline_s) {
  if (transfer.too_large) return "The race document is larger than " + size_text(transfer.max_body) + ".";
  if (transfer.out_of_memory) return out_of_memory_text(*transfer.out_of_memory);
  if (rc == CURLE_OUT_OF_MEMORY) return out_of_memory_text();
  // curl's overall time-out ends the transfer at the deadline; its connect time-out (the same code)
  // ends it earlier, unless the two nearly coincide.
  const auto elapsed = Transfer::Clock::now() - transfer.started;
  const bool past_deadline = elapsed + std::chrono::milliseconds(50) >= transfer.deadline;
  if ((rc == CURLE_ABORTED_BY_CALLBACK && transfer.deadline_passed) ||
      (rc == CURLE_OPERATION_TIMEDOUT && past_deadline)) {
    return "Timed out: the download took longer than " + seconds_text(deadline_s) + " s.";
  }
  if (rc == CURLE_ABORTED_BY_CALLBACK && transfer.idle_timed_out) {
    return "Timed out: no data from the server for " + seconds_text(timeout_s) + " s.";
  }
  std::string detail =
      error_buffer[0] != '\0' ? std::string(error_buffer) : std::string(curl_easy_strerror(rc));
  // A redirect is only refused for its scheme; the response that asked for it names the target.
  // A curl built for HTTP alone (Windows) knows no other scheme and calls such a target malformed.
  const std::string target_scheme = scheme_of(transfer.location);
  const bool refused_target = rc == CURLE_URL_MALFORMAT && !target_scheme.empty() &&
                              target_scheme != "http" && target_scheme != "https";
  if ((rc == CURLE_UNSUPPORTED_PROTOCOL || refused_target) && !transfer.location.empty()) {
    return "Redirected to " + transfer.location + ": " + unsupported_scheme_text(transfer.location);
  }
  if (rc == CURLE_UNSUPPORTED_PROTOCOL) return "Unsupported link: " + detail;
  if (rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_RESOLVE_PROXY)
    return "Host not found: " + detail;
  if (rc == CURLE_COULDNT_CONNECT) return "Connection failed: " + detail;
  if (rc == CURLE_OPERATION_TIMEDOUT) return "Timed out: " + detail;
  if (rc == CURLE_TOO_MANY_REDIRECTS) return "Too many redirects: " + detail;
  if (rc == CURLE_URL_MALFORMAT) return "Malformed link: " + detail;
  if (is_tls_failure(rc)) return "TLS failure: " + detail;
  return "Download failed: " + detail;
}

}  // namespace

HttpResponse http_get(const HttpRequest& request) {
  std::string scheme = scheme_of(request.url);
  if (scheme != "http" && scheme != "https") throw FetchError(unsupported_scheme_text(request.url));

  init_curl_once();
  std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  if (!handle) throw FetchError("The HTTP client could not be started.");
  CURL* curl = handle.get();

  // Exactly the caller's headers: an empty "Accept:" removes curl's own default one, and the body
  // is asked for uncompressed.
  curl_slist* raw_list = nullptr;
  bool has_accept = false;
  for (const auto& [name, value] : request.headers) {
    has_accept = has_accept || text::lower_ascii(name) == "accept";
    raw_list = curl_slist_append(raw_list, (name + ": " + value).c_str());
  }
  if (!has_accept) raw_list = curl_slist_append(raw_list, "Accept:");
  raw_list = curl_slist_append(raw_list, "Accept-Encoding: identity");
  std::unique_ptr<curl_slist, ListDeleter> header_list(raw_list);

  double timeout_s = request.timeout_s > 0 ? request.timeout_s : 10.0;
  // Eleven days at most: far past any use, and safe to count in milliseconds and nanoseconds.
  double deadline_s = request.deadline_s > 0 ? std::min(request.deadline_s, 1e6) : DEFAULT_DEADLINE_S;
  Transfer transfer;
  transfer.idle_limit =
      std::chrono::duration_cast<Transfer::Clock::duration>(std::chrono::duration<double>(timeout_s));
  transfer.deadline =
      std::chrono::duration_cast<Transfer::Clock::duration>(std::chrono::duration<double>(deadline_s));
  transfer.max_body = request.max_body_bytes > 0 ? request.max_body_bytes : DEFAULT_MAX_BODY_BYTES;
  std::array<char, CURL_ERROR_SIZE> error_buffer{};
  auto connect_ms = static_cast<long>(std::ceil(timeout_s * 1000.0));
  auto deadline_ms = static_cast<long>(std::ceil(deadline_s * 1000.0));

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, request.max_redirects);
  // HTTP/1.1 keeps the status line's reason phrase, which failure texts quote.
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list.get());
  // Signals cannot serve time-outs in a program with several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, connect_ms);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, deadline_ms);
  curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, &on_connected);
  curl_easy_setopt(curl, CURLOPT_PREREQDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
#ifdef _WIN32
  curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
  if (!request.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, request.ca_file.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer.data());
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
  // Larger reads than curl's 16 KB: a document of several MB comes in far fewer pieces.
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 256L * 1024L);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);

  transfer.started = Transfer::Clock::now();
  CURLcode rc = curl_easy_perform(curl);
  if (rc != CURLE_OK)
    throw FetchError(failure_text(rc, error_buffer.data(), transfer, timeout_s, deadline_s));

  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  transfer.response.status = status;
  return std::move(transfer.response);
}

}  // namespace quaymark
