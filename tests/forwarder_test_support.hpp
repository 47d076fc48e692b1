// Helpers of the forwarder and tool tests: the race fixture, a forwarder with its Expedition output
// and a recorder of its reports, and waiting for a condition with a generous deadline.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "forwarding/forwarder.hpp"
#include "outputs/expedition/expedition_sink.hpp"
#include "outputs/expedition/udp_sender.hpp"
#include "support/http_server.hpp"
#include "support/udp_listener.hpp"
#include "support/wait.hpp"
#include "support/ws_server.hpp"

namespace quaymark::test {

// The uuids of the fixture's marks.
inline const std::string START_1 = "5a000000-0000-4000-8000-000000000001";
inline const std::string START_2 = "5a000000-0000-4000-8000-000000000002";
inline const std::string WINDWARD = "5a000000-0000-4000-8000-000000000003";
inline const std::string OFFSET = "5a000000-0000-4000-8000-000000000004";
inline const std::string SPARE = "5a000000-0000-4000-8000-000000000005";

inline boost::json::object race_fixture() {
  std::ifstream in(std::string(QM_TEST_DATA_DIR) + "/session/race.json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return boost::json::parse(text.str()).as_object();
}

// A "200 OK" carrying `body`.
inline ScriptedResponse ok_body(std::string body) {
  ScriptedResponse response;
  response.body = std::move(body);
  return response;
}

// Records what the forwarder reports (on its own thread), for reading from any thread.
class Recorder {
 public:
  ForwarderEvents events() {
    ForwarderEvents events;
    events.on_status = [self = state_](const std::string& text) {
      std::lock_guard lock(self->mutex);
      self->messages.push_back(text);
    };
    events.on_marks_changed = [self = state_] { ++self->changed; };
    return events;
  }

  std::vector<std::string> messages() const {
    std::lock_guard lock(state_->mutex);
    return state_->messages;
  }
  void clear() {
    std::lock_guard lock(state_->mutex);
    state_->messages.clear();
    state_->changed = 0;
  }
  int changed_count() const { return state_->changed.load(); }
  bool has(const std::string& text) const {
    for (const auto& m : messages()) {
      if (m == text) return true;
    }
    return false;
  }
  std::size_t count_of(const std::string& text) const {
    std::size_t n = 0;
    for (const auto& m : messages()) n += (m == text);
    return n;
  }
  bool wait_for(const std::string& text, std::chrono::milliseconds timeout = WAIT) const {
    return wait_until([&] { return has(text); }, timeout);
  }

 private:
  struct State {
    mutable std::mutex mutex;
    std::vector<std::string> messages;
    std::atomic<int> changed{0};
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// A forwarder with its one output, Expedition (no link until a test sets one), and its recorder.
struct RecordedForwarder {
  Recorder recorder;
  std::shared_ptr<ExpeditionSink> sink = std::make_shared<ExpeditionSink>();
  std::unique_ptr<Forwarder> forwarder;

  explicit RecordedForwarder(ForwarderTimings timings = fast_timings())
      : forwarder(std::make_unique<Forwarder>(recorder.events(), std::vector<std::shared_ptr<MarkSink>>{sink},
                                              std::move(timings))) {}

  static ForwarderTimings fast_timings() {
    ForwarderTimings t;
    t.pace = std::chrono::milliseconds(1);
    t.feed.retry_pause = std::chrono::milliseconds(100);
    t.feed.open_timeout = std::chrono::milliseconds(5000);
    t.feed.stop_wait = std::chrono::milliseconds(5000);
    return t;
  }
  Forwarder* operator->() const { return forwarder.get(); }
  const RaceStore& race() const { return forwarder->race(); }
};

// The datagrams received so far, as text.
inline std::vector<std::string> sentences(const UdpListener& listener) {
  std::vector<std::string> out;
  for (const auto& d : listener.datagrams()) out.push_back(d.bytes);
  return out;
}

inline std::string mark_line(long long id, const std::string& name, double lat, double lon) {
  return ExpeditionUDP::mark_sentence(id, name, lat, lon) + "\r\n";
}
inline std::string course_line(const std::string& name) {
  return ExpeditionUDP::create_course_sentence(name) + "\r\n";
}

// The mark record of `uuid` in the race's current table (nullptr when there is none).
inline std::shared_ptr<TracTracMark> mark_of(const RaceStore& race, const std::string& uuid) {
  const auto* found = race.marks()->find(uuid);
  return found ? *found : nullptr;
}

inline const std::string HEARTBEAT = "#S,HEARTBEAT*04\r\n";

// One race end to end: the document server, the feed server, Expedition's stand-in and a forwarder.
// The document can be replaced at any time; every request gets the one in place.
class LiveRace {
 public:
  explicit LiveRace(ForwarderTimings timings = RecordedForwarder::fast_timings()) : s(std::move(timings)) {
    document_ = race_fixture();
    document_["dataservers"] = boost::json::array{boost::json::value(feed.url("/feed"))};
    server.route("/race.json", [this](const RecordedRequest&) {
      std::lock_guard lock(mutex_);
      if (failing_) {
        ScriptedResponse failed;
        failed.status = 500;
        return failed;
      }
      return ok_body(boost::json::serialize(document_));
    });
  }

  std::string url() const { return server.url("/race.json"); }

  void change_document(const std::function<void(boost::json::object&)>& change) {
    std::lock_guard lock(mutex_);
    change(document_);
  }
  void set_failing(bool failing) {
    std::lock_guard lock(mutex_);
    failing_ = failing;
  }

  std::shared_ptr<ExpeditionUDP> open_link() {
    link = ExpeditionUDP::create("127.0.0.1", expedition.port());
    s.sink->set_link(link);
    return link;
  }

  // The feed's newest connection has sent all ten subscriptions, and what the feed reported before
  // them ("Connected: …"), handed to the forwarder's thread, has been recorded.
  bool wait_subscribed(std::size_t connection_count = 1) const {
    const bool subscribed = wait_until([&] {
      auto conns = feed.connections();
      return conns.size() >= connection_count && conns.back().upgraded && conns.back().texts.size() >= 10;
    });
    if (subscribed) s->sync();
    return subscribed;
  }

  // Sends a frame on the feed's newest connection.
  bool send(std::string frame) { return feed.send_binary(std::move(frame)); }

  // Everything sent on `link` so far, in order, without heartbeats: a heartbeat sent behind it on
  // the same socket arrives last, so once it is in, nothing sent before it is still on the way.
  std::vector<std::string> drain() {
    link->send_heartbeat();
    EXPECT_TRUE(expedition.wait_for_bytes(HEARTBEAT));
    std::vector<std::string> out;
    for (const auto& line : sentences(expedition)) {
      if (line != HEARTBEAT) out.push_back(line);
    }
    expedition.clear();
    return out;
  }

  TestHttpServer server;
  WsTestServer feed;
  UdpListener expedition;
  std::shared_ptr<ExpeditionUDP> link;
  RecordedForwarder s;

 private:
  std::mutex mutex_;
  boost::json::object document_;
  bool failing_ = false;
};

}  // namespace quaymark::test
