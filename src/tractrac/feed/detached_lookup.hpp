// A name lookup that the WebSocket client can give up: the system's lookup cannot be interrupted.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/quiet_includes_begin.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "platform/quiet_includes_end.hpp"

namespace quaymark {

// A name lookup on a thread of its own ("TracTracDNS"). One that stalls (a DNS server that never
// answers) is given up instead: the waiter goes on at once, and the thread ends on its own later
// with its answer going nowhere.
class DetachedLookup {
 public:
  using Results = boost::asio::ip::tcp::resolver::results_type;
  using Done = std::function<void(const boost::system::error_code&, const Results&)>;

  // `done` runs on the thread that runs `ioc`, once: with the answer, or aborted by abandon().
  static std::shared_ptr<DetachedLookup> start(boost::asio::io_context& ioc, std::string host,
                                               std::string port, Done done);

  // Ends the wait now with operation_aborted, unless the answer is in already. Once it returns the
  // lookup thread no longer touches the io_context.
  void abandon();

 private:
  DetachedLookup(boost::asio::io_context& ioc, Done done) : ioc_(&ioc), done_(std::move(done)) {}

  void finish(const boost::system::error_code& ec, const Results& results);

  std::mutex mutex_;
  boost::asio::io_context* ioc_;  // null once the waiter has its answer; guarded by mutex_
  Done done_;
};

}  // namespace quaymark
