#include "outputs/signalk/signalk_http.hpp"

#include <array>
#include <charconv>
#include <memory>
#include <mutex>
#include <system_error>

#include <curl/curl.h>

#include "text/outside.hpp"

namespace quaymark::signalk {

namespace {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// curl_global_init is not thread-safe itself; the first exchange runs it once.
bool init_curl_once() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ready;
}

struct Received {
  HttpAnswer answer;
  bool too_large = false;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* received = static_cast<Received*>(user);
  const std::size_t length = size * count;
  std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    received->answer.reason.clear();
    const auto space = line.find(' ');
    if (space != std::string_view::npos) {
      std::string_view rest = line.substr(space + 1);
      long code = 0;
      std::from_chars(rest.data(), rest.data() + rest.size(), code);
      received->answer.status = code;
      const auto reason_at = rest.find(' ');
      if (reason_at != std::string_view::npos) {
        std::string_view reason = rest.substr(reason_at + 1);
        while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n')) reason.remove_suffix(1);
        received->answer.reason = text::shown(reason, 80);
      }
    }
  }
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* received = static_cast<Received*>(user);
  const std::size_t length = size * count;
  if (received->answer.body.size() + length > MAX_ANSWER_BYTES) {
    received->too_large = true;
    return 0;  // aborts the transfer
  }
  received->answer.body.append(data, length);
  return length;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* cancel = static_cast<const std::atomic<bool>*>(user);
  return cancel->load() ? 1 : 0;  // non-zero aborts the transfer
}

}  // namespace

HttpAnswer exchange(const HttpExchange& request) {
  Received received;
  if (!init_curl_once()) {
    received.answer.error = "the HTTP client could not be started";
    return received.answer;
  }
  std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  if (!handle) {
    received.answer.error = "the HTTP client could not be started";
    return received.answer;
  }
  CURL* curl = handle.get();
  curl_slist* raw_headers = curl_slist_append(nullptr, "Accept: application/json");
  if (!request.body.empty()) raw_headers = curl_slist_append(raw_headers, "Content-Type: application/json");
  if (!request.bearer_token.empty()) {
    raw_headers = curl_slist_append(raw_headers, ("Authorization: Bearer " + request.bearer_token).c_str());
  }
  std::unique_ptr<curl_slist, ListDeleter> headers(raw_headers);
  std::array<char, CURL_ERROR_SIZE> error_buffer{};

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // The server's address is the user's own: a redirect goes nowhere, nor does a proxy from the
  // environment meant for the internet stand between the program and the boat's network.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (!request.body.empty()) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer.data());
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &received);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
  if (request.cancel) {
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(request.cancel));
  }

  const CURLcode rc = curl_easy_perform(curl);
  if (rc != CURLE_OK) {
    received.answer.status = 0;
    if (received.too_large) {
      received.answer.error = "the answer is larger than " + std::to_string(MAX_ANSWER_BYTES / 1024) + " KiB";
    } else if (long os_error = 0; rc == CURLE_COULDNT_CONNECT &&
                                  curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &os_error) == CURLE_OK &&
                                  os_error != 0) {
      // The system's words ("Connection refused") say more than curl's "Couldn't connect".
      received.answer.error = std::system_category().message(static_cast<int>(os_error));
    } else if (rc == CURLE_ABORTED_BY_CALLBACK) {
      received.answer.error = "cancelled";
    } else if (rc == CURLE_OPERATION_TIMEDOUT) {
      received.answer.error = "no answer in time";
    } else {
      received.answer.error = text::shown(error_buffer[0] != '\0' ? std::string(error_buffer.data())
                                                                  : std::string(curl_easy_strerror(rc)));
    }
  }
  return received.answer;
}

std::string status_text(const HttpAnswer& answer) {
  std::string text = std::to_string(answer.status);
  if (!answer.reason.empty()) text += " " + answer.reason;
  return text;
}

}  // namespace quaymark::signalk
