#include "feed_process/feed_relay.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/child_process.hpp"
#include "platform/threads.hpp"
#include "tractrac/feed/beast_ws_client.hpp"
#include "tractrac/feed/feed_protocol.hpp"

namespace quaymark {

namespace {

namespace fp = feed_protocol;

// What the program sent, handed from the input thread to the connection's thread. The input
// thread also ends the connection when the input ends: that is how the program stops the feed.
struct Inbox {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<fp::FrameReader::Result> frames;
  bool ended = false;  // the input reached its end (or broke the framing)
  bool unreadable = false;
  std::shared_ptr<BeastWebSocketClient> client;  // once there is one

  void push(fp::FrameReader::Result frame) {
    std::shared_ptr<BeastWebSocketClient> to_wake;
    {
      std::lock_guard lock(mutex);
      frames.push_back(std::move(frame));
      to_wake = client;
    }
    arrived.notify_all();
    if (to_wake) to_wake->wake();
  }

  void end(bool broke_framing) {
    std::shared_ptr<BeastWebSocketClient> to_close;
    {
      std::lock_guard lock(mutex);
      ended = true;
      unreadable = broke_framing;
      to_close = client;
    }
    arrived.notify_all();
    // From this thread, close aborts whatever the connection is doing.
    if (to_close) to_close->close();
  }

  std::deque<fp::FrameReader::Result> take() {
    std::lock_guard lock(mutex);
    return std::exchange(frames, {});
  }
};

void read_input(const std::shared_ptr<Inbox>& inbox) {
  fp::FrameReader reader(fp::MAX_TO_FEED);
  std::string chunk(65536, '\0');
  for (;;) {
    const long got = read_standard_input(chunk.data(), chunk.size());
    if (got <= 0) break;
    reader.append(chunk.data(), static_cast<std::size_t>(got));
    while (auto frame = reader.next()) inbox->push(std::move(*frame));
    if (reader.spoiled()) break;
  }
  inbox->end(reader.spoiled());
}

// The program reads what the process writes; when it is gone, so is the reason to go on.
class Output {
 public:
  bool send(fp::Frame type, std::string_view payload) {
    if (gone_) return false;
    if (payload.size() <= SINGLE_WRITE) {
      // One write, so that the program wakes once per message, not for the header alone.
      frame_ = fp::encode_header(type, payload.size());
      frame_.append(payload);
      gone_ = !write_standard_output(frame_.data(), frame_.size());
    } else {
      const std::string header = fp::encode_header(type, payload.size());
      gone_ = !write_standard_output(header.data(), header.size()) ||
              !write_standard_output(payload.data(), payload.size());
    }
    return !gone_;
  }
  bool send_end(bool in_order, std::string_view text) {
    const std::string frame = fp::encode_end(in_order, text);
    return send(fp::Frame::ended, std::string_view(frame).substr(fp::HEADER_SIZE));
  }
  bool gone() const { return gone_; }

 private:
  static constexpr std::size_t SINGLE_WRITE = 64 * 1024;
  std::string frame_;  // kept, so that its room is reused
  bool gone_ = false;
};

// Relays the open connection until it ends or the program is done with it.
void relay(BeastWebSocketClient& client, Inbox& inbox, Output& out) {
  for (;;) {
    for (auto& frame : inbox.take()) {
      if (frame.type == fp::Frame::close) {
        client.close();  // on this thread: a polite close, bounded
        return;
      }
      if (frame.type != fp::Frame::send_text) continue;  // only one open per process
      try {
        client.send_text(frame.payload);
        out.send(fp::Frame::sent, {});
      } catch (const std::exception& e) {
        out.send(fp::Frame::send_failed, e.what());
      }
    }
    if (out.gone()) {
      client.close();
      return;
    }
    ReceiveResult r;
    try {
      r = client.receive();
    } catch (const std::exception& e) {
      r = ReceiveResult::ended(ReceiveResult::Kind::failed, e.what());
    }
    switch (r.kind) {
      case ReceiveResult::Kind::no_data_yet:
        break;
      case ReceiveResult::Kind::message:
        out.send(r.message.binary ? fp::Frame::binary : fp::Frame::text, r.message.payload);
        break;
      case ReceiveResult::Kind::closed:
      case ReceiveResult::Kind::failed:
        out.send_end(r.kind == ReceiveResult::Kind::closed, r.error);
        return;
    }
  }
}

}  // namespace

int run_feed_relay() {
  Output out;
  if (!out.send(fp::Frame::ready, fp::ready_text())) return 0;

  // Shared with the input thread, which may outlive this function: it blocks on the input until
  // the process ends.
  auto inbox = std::make_shared<Inbox>();
  BackgroundThread::start("FeedInput", [inbox] { read_input(inbox); });

  std::optional<fp::FrameReader::Result> first;
  {
    std::unique_lock lock(inbox->mutex);
    inbox->arrived.wait(lock, [&] { return !inbox->frames.empty() || inbox->ended; });
    if (inbox->frames.empty()) return inbox->unreadable ? 2 : 0;
    first = std::move(inbox->frames.front());
    inbox->frames.pop_front();
  }
  std::optional<fp::OpenRequest> request;
  if (first->type == fp::Frame::open) request = fp::decode_open(first->payload);
  if (!request) {
    out.send(fp::Frame::open_failed, "the feed process could not read the open request");
    return 2;
  }

  auto client = make_beast_websocket_client();
  {
    std::lock_guard lock(inbox->mutex);
    inbox->client = client;
    if (inbox->ended) client->close();  // the input ended before the client was there
  }
  bool opened = false;
  try {
    client->open(request->url, request->options);
    opened = true;
  } catch (const std::exception& e) {
    out.send(fp::Frame::open_failed, e.what());
  }
  if (opened && out.send(fp::Frame::opened, {})) relay(*client, *inbox, out);
  {
    std::lock_guard lock(inbox->mutex);
    inbox->client.reset();
  }
  return inbox->unreadable ? 2 : 0;
}

}  // namespace quaymark
