#include "outputs/signalk/signalk_writer.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "outputs/signalk/signalk_http.hpp"
#include "outputs/signalk/signalk_ids.hpp"
#include "outputs/signalk/signalk_json.hpp"
#include "platform/threads.hpp"
#include "text/outside.hpp"

namespace quaymark::signalk {

namespace {

constexpr std::chrono::milliseconds CONNECT_TIMEOUT{4000};
constexpr std::chrono::milliseconds EXCHANGE_TIMEOUT{8000};
constexpr std::string_view RESOURCES = "/signalk/v2/api/resources/";
constexpr std::string_view COURSE = "/signalk/v2/api/vessels/self/navigation/course";
constexpr std::string_view NOTIFICATIONS = "/signalk/v2/api/notifications";

bool is_success(long status) {
  return status >= 200 && status < 300;
}

// Only a path on the same server is polled: the reply is the server's, but not trusted further.
bool is_request_path(std::string_view href) {
  return href.starts_with("/signalk/") && href.size() <= 300 &&
         href.find_first_of(" \r\n\t?#@\\") == std::string_view::npos &&
         href.find("..") == std::string_view::npos;
}

// The path an exchange is printed with: below the resources, the v2 API or /signalk/v1/.
std::string shown_path(std::string_view url, std::string_view server) {
  std::string_view path = url.substr(std::min(url.size(), server.size()));
  for (std::string_view root :
       {RESOURCES, std::string_view("/signalk/v2/api/"), std::string_view("/signalk/v1/")}) {
    if (path.starts_with(root)) return std::string(path.substr(root.size()));
  }
  return std::string(path);
}

}  // namespace

struct SignalkWriter::Worker {
  enum class Kind { resource, activate, raise, clear };
  struct Entry {
    std::string body;
    std::string label;
    Kind kind = Kind::resource;
    std::string target;  // the route to activate, the notification's key
    bool restart = false;
  };

  enum class Outcome { done, again, later };

  Worker(WriterOptions given_options, WriterCallbacks given_callbacks)
      : options(std::move(given_options)), callbacks(std::move(given_callbacks)), token(options.token) {}

  void run();
  // Queues `entry` under `key`: in the place of one waiting there, or behind every other.
  void enqueue(const std::string& key, Entry entry, bool behind);
  Outcome write(std::unique_lock<std::mutex>& lock, const std::string& path, const Entry& entry);
  Outcome activate(std::unique_lock<std::mutex>& lock, const Entry& entry);
  Outcome raise(std::unique_lock<std::mutex>& lock, const Entry& entry);
  Outcome clear(std::unique_lock<std::mutex>& lock, const Entry& entry);
  // What an answer comes to: written, asked for access, or told as a status (`doing`: "writing
  // waypoint 'W1'").
  Outcome settle(std::unique_lock<std::mutex>& lock, const HttpAnswer& answer, const std::string& doing);
  HttpExchange request(std::string method, std::string url, std::string body = {}) const;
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
  std::deque<std::string> order;                        // paths, oldest first
  std::map<std::string, Entry> queue;                   // by path
  std::map<std::string, std::string> notification_ids;  // the server's, by our key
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
  worker_->enqueue(path, {std::move(body), std::move(label), Worker::Kind::resource, {}, false}, false);
}

void SignalkWriter::activate_route(const std::string& route_id, bool restart, std::string label) {
  worker_->enqueue("course/activeRoute", {{}, std::move(label), Worker::Kind::activate, route_id, restart},
                   true);
}

void SignalkWriter::raise_notification(const std::string& key, std::string body, std::string label) {
  worker_->enqueue("notifications/" + key, {std::move(body), std::move(label), Worker::Kind::raise, key},
                   true);
}

void SignalkWriter::clear_notification(const std::string& key, std::string label) {
  worker_->enqueue("notifications/" + key, {{}, std::move(label), Worker::Kind::clear, key}, true);
}

void SignalkWriter::Worker::enqueue(const std::string& key, Entry entry, bool behind) {
  {
    std::lock_guard lock(mutex);
    if (denied) return;
    auto found = queue.find(key);
    if (found != queue.end()) {
      const Entry& waiting = found->second;
      if (waiting.kind == Kind::activate && waiting.restart && waiting.target == entry.target)
        entry.restart = true;
      found->second = std::move(entry);
      if (!behind) return;
      order.erase(std::find(order.begin(), order.end(), key));
      order.push_back(key);
      return;
    }
    if (queue.size() >= options.max_queued && !order.empty()) {
      queue.erase(order.front());
      order.pop_front();
    }
    order.push_back(key);
    queue.emplace(key, std::move(entry));
  }
  wake.notify_all();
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

HttpExchange SignalkWriter::Worker::request(std::string method, std::string url, std::string body) const {
  return {std::move(method), options.server + url, std::move(body), token, CONNECT_TIMEOUT, EXCHANGE_TIMEOUT};
}

SignalkWriter::Worker::Outcome SignalkWriter::Worker::write(std::unique_lock<std::mutex>& lock,
                                                            const std::string& path, const Entry& entry) {
  switch (entry.kind) {
    case Kind::activate:
      return activate(lock, entry);
    case Kind::raise:
      return raise(lock, entry);
    case Kind::clear:
      return clear(lock, entry);
    case Kind::resource:
      break;
  }
  const HttpAnswer answer =
      exchange_unlocked(lock, request("PUT", std::string(RESOURCES) + path, entry.body));
  return settle(lock, answer, "writing " + entry.label);
}

SignalkWriter::Worker::Outcome SignalkWriter::Worker::activate(std::unique_lock<std::mutex>& lock,
                                                               const Entry& entry) {
  int point_index = 0;
  bool reverse = false;
  if (!entry.restart) {
    const HttpAnswer course = exchange_unlocked(lock, request("GET", std::string(COURSE)));
    if (stop || !is_success(course.status))
      return settle(lock, course, "reading the course for " + entry.label);
    const std::optional<ActiveRoute> active = read_active_route(course.body);
    // The crew chose another course, or none, since: theirs stays.
    if (!active || active->href != "/resources/routes/" + entry.target) return Outcome::done;
    point_index = active->point_index;
    reverse = active->reverse;
  }
  const HttpAnswer answer =
      exchange_unlocked(lock, request("PUT", std::string(COURSE) + "/activeRoute",
                                      active_route_body(entry.target, point_index, reverse)));
  return settle(lock, answer, "activating " + entry.label);
}

SignalkWriter::Worker::Outcome SignalkWriter::Worker::raise(std::unique_lock<std::mutex>& lock,
                                                            const Entry& entry) {
  if (auto held = notification_ids.find(entry.target); held != notification_ids.end()) {
    const std::string id = held->second;
    const HttpAnswer updated =
        exchange_unlocked(lock, request("PUT", std::string(NOTIFICATIONS) + "/" + id, entry.body));
    // A server that restarted since has forgotten it: raised anew.
    if (stop || updated.status != 400) return settle(lock, updated, "raising " + entry.label);
    notification_ids.erase(entry.target);
  }
  const HttpAnswer raised = exchange_unlocked(lock, request("POST", std::string(NOTIFICATIONS), entry.body));
  if (is_success(raised.status)) {
    if (std::string id = read_notification_id(raised.body); !id.empty()) notification_ids[entry.target] = id;
  }
  return settle(lock, raised, "raising " + entry.label);
}

SignalkWriter::Worker::Outcome SignalkWriter::Worker::clear(std::unique_lock<std::mutex>& lock,
                                                            const Entry& entry) {
  const auto held = notification_ids.find(entry.target);
  if (held == notification_ids.end()) return Outcome::done;
  const std::string id = held->second;
  const HttpAnswer answer = exchange_unlocked(lock, request("DELETE", std::string(NOTIFICATIONS) + "/" + id));
  // 400: the server holds it no more, which is what was asked.
  if (is_success(answer.status) || answer.status == 400) notification_ids.erase(entry.target);
  if (answer.status == 400) return Outcome::done;
  return settle(lock, answer, "clearing " + entry.label);
}

SignalkWriter::Worker::Outcome SignalkWriter::Worker::settle(std::unique_lock<std::mutex>& lock,
                                                             const HttpAnswer& answer,
                                                             const std::string& doing) {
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
  std::string text = "Signal K: " + status_text(answer) + " " + doing;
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
