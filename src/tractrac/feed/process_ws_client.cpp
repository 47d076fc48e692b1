#include "tractrac/feed/process_ws_client.hpp"

#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/quiet_includes_begin.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "platform/quiet_includes_end.hpp"

#include "platform/child_process.hpp"
#include "tractrac/feed/feed_protocol.hpp"

namespace quaymark {

namespace {

namespace asio = boost::asio;
namespace fp = feed_protocol;
using Clock = std::chrono::steady_clock;
using Kind = ReceiveResult::Kind;

class ProcessClient final : public ProcessWebSocketClient {
 public:
  explicit ProcessClient(FeedProcessOptions options)
      : options_(std::move(options)), work_(asio::make_work_guard(ioc_)), reader_(fp::MAX_FROM_FEED) {
    if (options_.program.empty()) options_.program = default_feed_program();
  }

  ~ProcessClient() override {
    closed_ = true;
    end_process(false);
  }

  void open(const std::string& url, const WebSocketOptions& options) override {
    owner_.store(std::this_thread::get_id());
    if (closed_) throw WebSocketError("connection closed");
    if (child_) throw WebSocketError("already opened");
    start_process();

    const auto limit = options.open_timeout + options_.answer_grace;
    write_frame(fp::encode_open({url, options}), Clock::now() + limit);
    wait_until([this] { return opened_ || open_error_.has_value(); }, Clock::now() + limit, limit);
    if (open_error_) fail(Kind::failed, *open_error_);
    if (!opened_) throw WebSocketError(failure_.empty() ? std::string("connection closed") : failure_);
  }

  void send_text(std::string_view text) override {
    check_usable();
    if (!opened_) throw WebSocketError("not connected");
    // The feed's own limit for a send is 10 s.
    const auto limit = std::chrono::milliseconds(10000) + options_.answer_grace;
    sent_.reset();
    awaiting_sent_ = true;
    struct Done {
      bool& flag;
      ~Done() { flag = false; }
    } done{awaiting_sent_};
    write_frame(fp::encode(fp::Frame::send_text, text), Clock::now() + limit);
    wait_until([this] { return sent_.has_value(); }, Clock::now() + limit, limit);
    if (!sent_) throw WebSocketError(failure_.empty() ? std::string("connection closed") : failure_);
    if (!sent_->empty()) throw WebSocketError(*sent_);
  }

  ReceiveResult receive() override {
    if (closed_) return ReceiveResult::ended(Kind::closed, "connection closed");
    if (messages_.empty() && !failure_.empty()) return ReceiveResult::ended(failure_kind_, failure_);
    if (!opened_) return ReceiveResult::ended(Kind::failed, "not connected");
    if (messages_.empty() && !end_) {
      start_read();
      const auto deadline = Clock::now() + std::chrono::seconds(1);
      while (messages_.empty() && !end_ && !output_ended_ && !closed_) {
        if (ioc_.run_one_until(deadline) == 0 && Clock::now() >= deadline) break;
      }
    }
    if (closed_) return ReceiveResult::ended(Kind::closed, "connection closed");
    if (!messages_.empty()) {
      FeedMessage message = std::move(messages_.front());
      messages_.pop_front();
      return ReceiveResult::received(std::move(message));
    }
    if (end_) {
      if (failure_.empty()) fail_quietly(end_->in_order ? Kind::closed : Kind::failed, end_->text);
      return ReceiveResult::ended(failure_kind_, failure_);
    }
    if (output_ended_) {
      lost_process();
      return ReceiveResult::ended(failure_kind_, failure_);
    }
    return ReceiveResult::nothing_yet();
  }

  void close() override {
    closed_ = true;
    if (owner_.load() == std::this_thread::get_id()) {
      end_process(true);
    } else {
      // The owner thread runs the io_context: its wait ends at once. The process ends as its input
      // does: it drops the connection and exits; the owner's own close then reaps it.
      asio::post(ioc_, [this] { abort_io(); });
    }
  }

  int process_id() const override { return process_id_.load(); }

 private:
  void start_process() {
    std::error_code ec;
    if (options_.program.empty() || !std::filesystem::is_regular_file(options_.program, ec)) {
      const std::string where =
          options_.program.empty() ? std::string("beside the program") : options_.program.string();
      fail(Kind::failed,
           "the feed process could not start: " + feed_program_file_name() + " not found (" + where + ")");
    }
    try {
      child_.emplace(ioc_, options_.program, options_.arguments);
    } catch (const std::system_error& e) {
      fail(Kind::failed, "the feed process could not start: " + e.code().message());
    }
    process_id_ = child_->id();
  }

  // Runs the io_context until `done`, a close, the process's end or the deadline. Throws with the
  // reason unless `done`.
  template <class Done>
  void wait_until(Done done, Clock::time_point deadline, std::chrono::milliseconds limit) {
    start_read();
    while (!done() && !closed_ && !output_ended_ && !end_) {
      if (ioc_.run_one_until(deadline) == 0 && Clock::now() >= deadline) {
        // The process neither answered nor ended: it hangs.
        abort_io();
        fail(Kind::failed, "the feed process did not answer within " + duration_text(limit));
      }
    }
    if (done()) return;
    if (closed_) throw WebSocketError("connection closed");
    if (end_) fail(end_->in_order ? Kind::closed : Kind::failed, end_->text);
    lost_process();
    throw WebSocketError(failure_);
  }

  // A close (from any thread) ends the write at once, except the close request's own write.
  void write_frame(std::string frame, Clock::time_point deadline, bool closing = false) {
    if (!child_ || input_closed_) return;
    bool done = false;
    boost::system::error_code result;
    auto buffer = std::make_shared<std::string>(std::move(frame));
    writing_ = true;
    asio::async_write(child_->input(), asio::buffer(*buffer),
                      [&done, &result, buffer, this](const boost::system::error_code& ec, std::size_t) {
                        result = ec;
                        done = true;
                        writing_ = false;
                      });
    while (!done) {
      if (closed_ && !closing) {
        abort_io();
        ioc_.run_one();
      } else if (ioc_.run_one_until(deadline) == 0 && Clock::now() >= deadline) {
        abort_io();
        while (!done) ioc_.run_one();
        fail(Kind::failed, "the feed process did not take a request in time");
      }
    }
    if (closed_ && !closing) throw WebSocketError("connection closed");
    // A process that cannot take what it is sent has ended or is ending: its output says how.
    if (result) close_input();
  }

  void start_read() {
    if (read_pending_ || output_ended_ || !child_) return;
    read_pending_ = true;
    child_->output().async_read_some(asio::buffer(chunk_),
                                     [this](const boost::system::error_code& ec, std::size_t n) {
                                       read_pending_ = false;
                                       if (ec == asio::error::operation_aborted) return;
                                       if (ec) {
                                         output_ended_ = true;
                                         return;
                                       }
                                       take(n);
                                       // Backpressure: read on only while nothing waits to be
                                       // taken, or while an answer must still come.
                                       if (messages_.empty() || awaiting_sent_ || draining_) start_read();
                                     });
  }

  void take(std::size_t n) {
    if (draining_) return;
    reader_.append(chunk_.data(), n);
    while (auto frame = reader_.next()) handle(frame->type, std::move(frame->payload));
    if (reader_.spoiled()) broken("the feed process sent an unreadable frame (" + reader_.error() + ")");
  }

  void handle(fp::Frame type, std::string payload) {
    if (protocol_broken_) return;
    if (!ready_) {
      if (type != fp::Frame::ready) return broken("the feed process did not introduce itself");
      if (payload != fp::ready_text()) {
        return broken("the feed process speaks another protocol (\"" + payload.substr(0, 40) + "\")");
      }
      ready_ = true;
      return;
    }
    switch (type) {
      case fp::Frame::opened:
        if (opened_ || open_error_) return broken("the feed process answered an open twice");
        opened_ = true;
        return;
      case fp::Frame::open_failed:
        if (opened_ || open_error_) return broken("the feed process answered an open twice");
        open_error_ = std::move(payload);
        return;
      case fp::Frame::sent:
      case fp::Frame::send_failed:
        if (!awaiting_sent_ || sent_) return broken("the feed process answered a send never made");
        if (type == fp::Frame::sent) {
          sent_ = std::string();
        } else {
          // A failure without a text is still a failure.
          sent_ = payload.empty() ? std::string("send failed") : std::move(payload);
        }
        return;
      case fp::Frame::binary:
      case fp::Frame::text: {
        if (!opened_ || end_) return broken("the feed process sent a message outside a connection");
        FeedMessage message;
        message.payload = std::move(payload);
        message.binary = type == fp::Frame::binary;
        messages_.push_back(std::move(message));
        return;
      }
      case fp::Frame::ended: {
        auto report = fp::decode_end(payload);
        if (!report || end_) return broken("the feed process sent an unreadable end report");
        end_ = std::move(*report);
        return;
      }
      default:
        return broken("the feed process sent a frame of the program's side");
    }
  }

  // The process broke the framing or the order of frames: nothing it says counts any more.
  void broken(std::string text) {
    protocol_broken_ = true;
    if (!end_) end_ = fp::EndReport{false, std::move(text)};
    if (child_) child_->kill();
  }

  // The output ended without an end report: the process died or was ended from outside.
  void lost_process() {
    if (!failure_.empty()) return;
    std::string how = "ended";
    if (child_) {
      child_->kill();  // only waits out the last moment of a process that is ending
      child_->wait();
      how = child_->end_text();
      process_id_ = -1;
    }
    fail_quietly(Kind::failed, "the feed process ended unexpectedly (" + how + ")");
  }

  void check_usable() {
    if (closed_) throw WebSocketError("connection closed");
    if (!failure_.empty()) throw WebSocketError(failure_);
  }

  [[noreturn]] void fail(Kind kind, std::string text) {
    fail_quietly(kind, std::move(text));
    throw WebSocketError(failure_);
  }

  void fail_quietly(Kind kind, std::string text) {
    if (!failure_.empty()) return;
    failure_kind_ = kind;
    failure_ = std::move(text);
  }

  void close_input() {
    if (!child_ || input_closed_) return;
    input_closed_ = true;
    boost::system::error_code ignored;
    child_->input().close(ignored);
  }

  // From a close on another thread, or a hung process: ends every wait at once.
  void abort_io() {
    close_input();
    if (child_) {
      boost::system::error_code ignored;
      child_->output().cancel(ignored);
    }
  }

  // Ends the process and reaps it: a polite close asks it to close the connection in order first;
  // then its input closes, which ends it; one that lingers is ended.
  void end_process(bool polite) {
    if (!child_) return;
    if (polite && opened_ && !end_ && !output_ended_ && !input_closed_ && !writing_) {
      try {
        write_frame(fp::encode(fp::Frame::close, {}), Clock::now() + std::chrono::seconds(1), true);
      } catch (...) {
        // The close is best effort: the process ends with its input all the same.
      }
    }
    close_input();
    // Read its output to the end, which comes when it exits.
    draining_ = true;
    const auto deadline =
        Clock::now() + options_.exit_wait + (polite ? std::chrono::seconds(1) : std::chrono::seconds(0));
    while (!output_ended_ && Clock::now() < deadline) {
      start_read();
      if (ioc_.run_one_until(deadline) == 0) break;
    }
    if (read_pending_) {
      boost::system::error_code ignored;
      child_->output().cancel(ignored);
      while (read_pending_) ioc_.run_one();
    }
    // Also when its output ended: a process that closed it and lingers must not hold us here.
    child_->kill();
    child_->wait();
    process_id_ = -1;
    child_.reset();
  }

  FeedProcessOptions options_;
  asio::io_context ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::optional<ChildProcess> child_;
  std::atomic<int> process_id_{-1};
  std::array<char, 65536> chunk_{};
  fp::FrameReader reader_;

  std::atomic<bool> closed_{false};
  std::atomic<std::thread::id> owner_{};
  bool ready_ = false;
  bool opened_ = false;
  std::optional<std::string> open_error_;
  bool awaiting_sent_ = false;
  std::optional<std::string> sent_;  // empty text: sent; otherwise why not
  std::deque<FeedMessage> messages_;
  std::optional<fp::EndReport> end_;
  bool protocol_broken_ = false;
  bool read_pending_ = false;
  bool output_ended_ = false;
  bool input_closed_ = false;
  bool writing_ = false;
  bool draining_ = false;
  std::string failure_;
  Kind failure_kind_ = Kind::failed;
};

}  // namespace

std::shared_ptr<ProcessWebSocketClient> make_process_websocket_client(FeedProcessOptions options) {
  return std::make_shared<ProcessClient>(std::move(options));
}

}  // namespace quaymark
