// One HTTP exchange with a Signal K server: libcurl, no proxy, no redirects, bounded time and
// answer. Called only from the writer's worker thread (and tests).
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>

namespace quaymark::signalk {

struct HttpExchange {
  std::string method;  // "GET", "PUT", "POST"
  std::string url;
  std::string body;          // JSON, sent when not empty
  std::string bearer_token;  // sent as `Authorization: Bearer …` when not empty
  std::chrono::milliseconds connect_timeout{5000};
  std::chrono::milliseconds timeout{15000};
  const std::atomic<bool>* cancel = nullptr;  // when set and true, the exchange ends at once
};

struct HttpAnswer {
  long status = 0;     // 0 when no answer came
  std::string reason;  // of the status line, bounded
  std::string body;    // at most MAX_ANSWER_BYTES
  std::string error;   // why no answer came, as curl tells; "" when one came
};

constexpr std::size_t MAX_ANSWER_BYTES = 256 * 1024;

HttpAnswer exchange(const HttpExchange& request);

// "403 Forbidden", or the status alone when the server gave no reason.
std::string status_text(const HttpAnswer& answer);

}  // namespace quaymark::signalk
