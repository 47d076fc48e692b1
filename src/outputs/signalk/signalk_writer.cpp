#include "outputs/signalk/signalk_writer.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <utility>

#include "outputs/signalk/signalk_http.hpp"
#include "outputs/signalk/signalk_ids.hpp"
#include "outputs/signalk/signalk_json.hpp"
#include "platform/threads.hpp"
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

// The path an exchange is printed with: below the resources, or below /signalk/v1/.
std::string shown_path(std::string_view url, std::string_view server) {
  std::string_view path = url.substr(std::min(url.size(), server.size()));
  for (std::string_view root : {"/signalk/v2/api/resources/", "/signalk/v1/"}) {
    if (path.starts_with(root)) return std::string(path.substr(root.size()));
  }
  return std::string(path);
}

}  // namespace

std::string clean_server(std::string_view server) {
  while (!server.empty() && (server.back() == '/' || server.back() == ' ')) server.remove_suffix(1);
  while (!server.empty() && server.front() == ' ') server.remove_prefix(1);
  return std::string(server);
}

std::string random_uuid() {
  std::random_device random;
  std::string seed;
  for (int i = 0; i < 8; ++i) seed += std::to_string(random()) + ".";
  return stable_uuid("random device id", seed);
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

struct SignalkWriter::Worker {
  struct Entry {
    std::string body;
    std::string label;
  };

  enum class Outcome { done, again, later };

  Worker(WriterOptions given_options, WriterCallbacks given_callbacks)
      : options(std::move(given_options)), callbacks(std::move(given_callbacks)), token(options.token) {}

  void run();
  Outcome write(std::unique_lock<std::mutex>& lock, const std::string& path, const Entry& entry);
  // Asks for access until a token comes, the request ends otherwise or the writer stops.
  void request_access(std::unique_lock<std::mutex>& lock, const std::string& refused_status);
  // One exchange with the lock released; tells it to on_exchange when an answer came.
  HttpAnswer exchange_unlocked(std::unique_lock<std::mutex>& lock, HttpExchange request);
  // Tells `text` unless it is the failure told last; a good news text ends the failure.
  void report(std::unique_lock<std::mutex>& lock, std::string text, bool failure = true);
  // Runs a callback with the lock released, unless stopped; the handle's end waits for it.
  template <typename Call>
  void call_out(std::unique_lock<std::mutex>& lock, Call&& call);
  // Waits `delay` unless stopped; true when stopped.
  bool pause(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds delay);

  const WriterOptions options;
  const WriterCallbacks callbacks;

  mutable std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable idle;
  std::condition_variable calls_done;
  std::deque<std::string> order;       // paths, oldest first
  std::map<std::string, Entry> queue;  // by path
  std::string token;
  std::string last_status;
  int calling = 0;  // callbacks running now
  bool busy = false;
  bool stop = false;
  bool denied = false;              // the server's admin denied access: nothing is written until a new put
  std::atomic<bool> cancel{false};  // cuts an exchange in progress short
};

SignalkWriter::SignalkWriter(WriterOptions options, WriterCallbacks callbacks) {
  options.server = clean_server(options.server);
  if (auto error = server_error(options.server)) throw std::invalid_argument(*error);
  server_ = options.server;
  worker_ = std::make_shared<Worker>(std::move(options), std::move(callbacks));
  BackgroundThread::start("signalk-writer", [worker = worker_] { worker->run(); });
}

SignalkWriter::~SignalkWriter() {
  std::unique_lock lock(worker_->mutex);
  worker_->stop = true;
  worker_->cancel = true;
  worker_->queue.clear();
  worker_->order.clear();
  worker_->wake.notify_all();
  worker_->idle.notify_all();
  // The thread keeps the worker alive until its exchange is cut short; only a callback that is
  // running now is waited for, so that none runs after this.
  worker_->calls_done.wait(lock, [this] { return worker_->calling == 0; });
}

void SignalkWriter::put(const std::string& path, std::string body, std::string label) {
  Worker& w = *worker_;
  {
    std::lock_guard lock(w.mutex);
    if (w.denied) return;
    auto found = w.queue.find(path);
    if (found != w.queue.end()) {
      found->second = Worker::Entry{std::move(body), std::move(label)};
      return;
    }
    if (w.queue.size() >= w.options.max_queued && !w.order.empty()) {
      w.queue.erase(w.order.front());
      w.order.pop_front();
    }
    w.order.push_back(path);
    w.queue.emplace(path, Worker::Entry{std::move(body), std::move(label)});
  }
  w.wake.notify_all();
}

bool SignalkWriter::wait_idle(std::chrono::milliseconds timeout) {
  Worker& w = *worker_;
  std::unique_lock lock(w.mutex);
  return w.idle.wait_for(lock, timeout, [&w] { return (w.queue.empty() && !w.busy) || w.stop; });
}

std::size_t SignalkWriter::queued() const {
  std::lock_guard lock(worker_->mutex);
  return worker_->queue.size();
}

void SignalkWriter::Worker::run() {
  std::unique_lock lock(mutex);
  while (!stop) {
    wake.wait(lock, [this] { return stop || !queue.empty(); });
    if (stop) break;
    const std::string path = order.front();
    order.pop_front();
    auto node = queue.extract(path);
    busy = true;
    const Outcome outcome = write(lock, path, node.mapped());
    if (outcome != Outcome::done && !stop && !denied && !queue.contains(path)) {
      // Tried again before anything newer: a newer body put meanwhile replaces this one.
      order.push_front(path);
      queue.insert(std::move(node));
    }
    busy = false;
    if (queue.empty()) idle.notify_all();
    if (outcome == Outcome::later && pause(lock, options.retry_delay)) break;
  }
  busy = false;
  idle.notify_all();
}

template <typename Call>
void SignalkWriter::Worker::call_out(std::unique_lock<std::mutex>& lock, Call&& call) {
  if (stop) return;
  ++calling;
  lock.unlock();
  try {
    call();
  } catch (...) {
    // A callback's failure is its own; the writer goes on.
  }
  lock.lock();
  if (--calling == 0) calls_done.notify_all();
}

HttpAnswer SignalkWriter::Worker::exchange_unlocked(std::unique_lock<std::mutex>& lock,
                                                    HttpExchange request) {
  request.cancel = &cancel;
  lock.unlock();
  HttpAnswer answer = exchange(request);
  lock.lock();
  if (answer.status != 0 && callbacks.on_exchange) {
    call_out(lock, [&] {
      callbacks.on_exchange(request.method, shown_path(request.url, options.server), answer.status);
    });
  }
  return answer;
}

SignalkWriter::Worker::Outcome SignalkWriter::Worker::write(std::unique_lock<std::mutex>& lock,
                                                            const std::string& path, const Entry& entry) {
  const HttpAnswer answer =
      exchange_unlocked(lock, HttpExchange{"PUT", options.server + "/signalk/v2/api/resources/" + path,
                                           entry.body, token, CONNECT_TIMEOUT, EXCHANGE_TIMEOUT});
  if (stop) return Outcome::done;
  if (is_success(answer.status)) {
    if (!last_status.empty()) report(lock, "Signal K: writing to " + options.server + " again.", false);
    return Outcome::done;
  }
  if (answer.status == 0) {
    report(lock, "Signal K: cannot reach " + options.server + " (" + answer.error + ")");
    return Outcome::later;
  }
  if (answer.status == 401 || answer.status == 403) {
    if (!token.empty()) {
      // Revoked or expired: a new request replaces it.
      token.clear();
      if (callbacks.on_token) call_out(lock, [this] { callbacks.on_token(""); });
    }
    request_access(lock, "Signal K: " + status_text(answer) +
                             " \u2014 approve the access request in the server's admin page");
    if (denied) return Outcome::done;
    return token.empty() ? Outcome::later : Outcome::again;
  }
  std::string text = "Signal K: " + status_text(answer) + " writing " + entry.label;
  if (const std::string message = reply_message(answer.body); !message.empty()) text += ": " + message;
  report(lock, text);
  return Outcome::done;
}

void SignalkWriter::Worker::request_access(std::unique_lock<std::mutex>& lock,
                                           const std::string& refused_status) {
  HttpAnswer answer = exchange_unlocked(
      lock, HttpExchange{"POST", options.server + "/signalk/v1/access/requests",
                         access_request_body(options.client_id), "", CONNECT_TIMEOUT, EXCHANGE_TIMEOUT});
  if (stop) return;
  if (answer.status == 0) {
    report(lock, "Signal K: cannot reach " + options.server + " (" + answer.error + ")");
    return;
  }
  AccessReply reply = read_access_reply(answer.body);
  if (reply.state == AccessReply::State::pending && is_request_path(reply.href)) {
    report(lock, refused_status);
    const std::string poll_url = options.server + reply.href;
    while (reply.state == AccessReply::State::pending) {
      if (pause(lock, options.poll_interval)) return;
      answer =
          exchange_unlocked(lock, HttpExchange{"GET", poll_url, "", "", CONNECT_TIMEOUT, EXCHANGE_TIMEOUT});
      if (stop) return;
      if (answer.status == 0) {
        report(lock, "Signal K: cannot reach " + options.server + " (" + answer.error + ")");
        continue;  // still pending, as far as is known
      }
      reply = read_access_reply(answer.body);
      if (!is_success(answer.status) && reply.state == AccessReply::State::failed) break;
    }
  }
  switch (reply.state) {
    case AccessReply::State::approved: {
      token = reply.token;
      if (callbacks.on_token) call_out(lock, [this, granted = token] { callbacks.on_token(granted); });
      report(lock, "Signal K: access approved; writing to " + options.server + ".", false);
      return;
    }
    case AccessReply::State::denied:
      denied = true;
      queue.clear();
      order.clear();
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

void SignalkWriter::Worker::report(std::unique_lock<std::mutex>& lock, std::string text, bool failure) {
  // A failure that lasts is told once, not at each retry.
  if (text == last_status || stop) return;
  last_status = failure ? text : std::string();
  if (callbacks.on_status) {
    const OutputStatus told{failure ? StatusTone::error : StatusTone::good, text};
    call_out(lock, [&] { callbacks.on_status(told); });
  }
}

bool SignalkWriter::Worker::pause(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds delay) {
  return wake.wait_for(lock, delay, [this] { return stop; });
}

}  // namespace quaymark::signalk
