#include "outputs/signalk/signalk_writer.hpp"

#include <stdexcept>
#include <utility>

#include "outputs/signalk/signalk_http.hpp"
#include "outputs/signalk/signalk_json.hpp"
#include "text/ascii.hpp"
#include "text/outside.hpp"

namespace quaymark::signalk {

namespace {

constexpr std::chrono::milliseconds CONNECT_TIMEOUT{4000};
constexpr std::chrono::milliseconds EXCHANGE_TIMEOUT{8000};
constexpr std::size_t MAX_SERVER_LENGTH = 300;

bool is_success(long status) {
  return status >= 200 && status < 300;
}

// Only a path on the same server is polled: the reply is the server's, but not trusted further.
bool is_request_path(std::string_view href) {
  return href.starts_with("/signalk/") && href.size() <= 300 &&
         href.find_first_of(" \r\n\t?#@\\") == std::string_view::npos &&
         href.find("..") == std::string_view::npos;
}

}  // namespace

std::string clean_server(std::string_view server) {
  while (!server.empty() && (server.back() == '/' || server.back() == ' ')) server.remove_suffix(1);
  while (!server.empty() && server.front() == ' ') server.remove_prefix(1);
  return std::string(server);
}

std::optional<std::string> server_error(std::string_view server) {
  const std::string clean = clean_server(server);
  const std::string lower = text::lower_ascii(clean);
  const std::size_t start = lower.starts_with("http://") ? 7 : lower.starts_with("https://") ? 8 : 0;
  if (clean.empty() || clean.size() > MAX_SERVER_LENGTH || start == 0 || clean.size() == start ||
      clean.find_first_of(" \r\n\t?#@\\", start) != std::string::npos ||
      clean.find('/', start) != std::string::npos) {
    return "The Signal K server's address must look like http://192.168.1.10:3000.";
  }
  return std::nullopt;
}

SignalkWriter::SignalkWriter(WriterOptions options, WriterCallbacks callbacks)
    : options_([&] {
        options.server = clean_server(options.server);
        return std::move(options);
      }()),
      callbacks_(std::move(callbacks)),
      token_(options_.token) {
  if (auto error = server_error(options_.server)) throw std::invalid_argument(*error);
  thread_ = BackgroundThread::start("signalk-writer", [this] { run(); });
}

SignalkWriter::~SignalkWriter() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  // An exchange in progress ends within its time-outs; the thread uses this object until then.
  thread_.wait_for(CONNECT_TIMEOUT + 2 * EXCHANGE_TIMEOUT);
}

void SignalkWriter::put(const std::string& path, std::string body, std::string label) {
  {
    std::lock_guard lock(mutex_);
    if (denied_) return;
    auto found = queue_.find(path);
    if (found != queue_.end()) {
      found->second = Entry{std::move(body), std::move(label)};
      return;
    }
    if (queue_.size() >= options_.max_queued && !order_.empty()) {
      queue_.erase(order_.front());
      order_.pop_front();
    }
    order_.push_back(path);
    queue_.emplace(path, Entry{std::move(body), std::move(label)});
  }
  wake_.notify_all();
}

bool SignalkWriter::wait_idle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, timeout, [this] { return (queue_.empty() && !busy_) || stop_; });
}

std::size_t SignalkWriter::queued() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

void SignalkWriter::run() {
  std::unique_lock lock(mutex_);
  while (!stop_) {
    wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    if (stop_) break;
    const std::string path = order_.front();
    order_.pop_front();
    auto node = queue_.extract(path);
    busy_ = true;
    const Outcome outcome = write(lock, path, node.mapped());
    if (outcome != Outcome::done && !stop_ && !denied_ && !queue_.contains(path)) {
      // Tried again before anything newer: a newer body put meanwhile replaces this one.
      order_.push_front(path);
      queue_.insert(std::move(node));
    }
    busy_ = false;
    if (queue_.empty()) idle_.notify_all();
    if (outcome == Outcome::later && pause(lock, options_.retry_delay)) break;
  }
  busy_ = false;
  idle_.notify_all();
}

SignalkWriter::Outcome SignalkWriter::write(std::unique_lock<std::mutex>& lock, const std::string& path,
                                            const Entry& entry) {
  HttpExchange request{"PUT",           options_.server + "/signalk/v2/api/resources/" + path,
                       entry.body,      token_,
                       CONNECT_TIMEOUT, EXCHANGE_TIMEOUT};
  lock.unlock();
  const HttpAnswer answer = exchange(request);
  lock.lock();
  if (stop_) return Outcome::done;
  if (is_success(answer.status)) {
    if (!last_status_.empty()) report(lock, "Signal K: writing to " + options_.server + " again.", false);
    return Outcome::done;
  }
  if (answer.status == 0) {
    report(lock, "Signal K: cannot reach " + options_.server + " (" + answer.error + ")");
    return Outcome::later;
  }
  if (answer.status == 401 || answer.status == 403) {
    if (!token_.empty()) {
      // Revoked or expired: a new request replaces it.
      token_.clear();
      lock.unlock();
      if (callbacks_.on_token) callbacks_.on_token("");
      lock.lock();
    }
    request_access(lock, "Signal K: " + status_text(answer) +
                             " \u2014 approve the access request in the server's admin page");
    if (denied_) return Outcome::done;
    return token_.empty() ? Outcome::later : Outcome::again;
  }
  std::string text = "Signal K: " + status_text(answer) + " writing " + entry.label;
  if (const std::string message = reply_message(answer.body); !message.empty()) text += ": " + message;
  report(lock, text);
  return Outcome::done;
}

void SignalkWriter::request_access(std::unique_lock<std::mutex>& lock, const std::string& refused_status) {
  HttpExchange request{"POST",
                       options_.server + "/signalk/v1/access/requests",
                       access_request_body(options_.client_id),
                       "",
                       CONNECT_TIMEOUT,
                       EXCHANGE_TIMEOUT};
  lock.unlock();
  HttpAnswer answer = exchange(request);
  lock.lock();
  if (answer.status == 0) {
    report(lock, "Signal K: cannot reach " + options_.server + " (" + answer.error + ")");
    return;
  }
  AccessReply reply = read_access_reply(answer.body);
  if (reply.state == AccessReply::State::pending && is_request_path(reply.href)) {
    report(lock, refused_status);
    const std::string poll_url = options_.server + reply.href;
    while (reply.state == AccessReply::State::pending) {
      if (pause(lock, options_.poll_interval)) return;
      lock.unlock();
      answer = exchange(HttpExchange{"GET", poll_url, "", "", CONNECT_TIMEOUT, EXCHANGE_TIMEOUT});
      lock.lock();
      if (stop_) return;
      if (answer.status == 0) {
        report(lock, "Signal K: cannot reach " + options_.server + " (" + answer.error + ")");
        continue;  // still pending, as far as is known
      }
      reply = read_access_reply(answer.body);
      if (!is_success(answer.status) && reply.state == AccessReply::State::failed) break;
    }
  }
  switch (reply.state) {
    case AccessReply::State::approved: {
      token_ = reply.token;
      const std::string token = token_;
      lock.unlock();
      if (callbacks_.on_token) callbacks_.on_token(token);
      lock.lock();
      report(lock, "Signal K: access approved; writing to " + options_.server + ".", false);
      return;
    }
    case AccessReply::State::denied:
      denied_ = true;
      queue_.clear();
      order_.clear();
      report(lock, "Signal K: the server's admin denied access to QUAYMARK Lite.");
      return;
    default: {
      std::string text = "Signal K: " + status_text(answer) + " \u2014 the server refused the access request";
      if (!reply.message.empty()) text += ": " + reply.message;
      report(lock, text);
      return;
    }
  }
}

void SignalkWriter::report(std::unique_lock<std::mutex>& lock, std::string text, bool failure) {
  // A failure that lasts is told once, not at each retry.
  if (text == last_status_ || stop_) return;
  last_status_ = failure ? text : std::string();
  lock.unlock();
  if (callbacks_.on_status) callbacks_.on_status(text);
  lock.lock();
}

bool SignalkWriter::pause(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds delay) {
  return wake_.wait_for(lock, delay, [this] { return stop_; });
}

}  // namespace quaymark::signalk
