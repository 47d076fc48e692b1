#include "tractrac/feed/detached_lookup.hpp"

#include <utility>

#include "platform/quiet_includes_begin.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

#include "platform/quiet_includes_end.hpp"

#include "platform/threads.hpp"

namespace quaymark {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

std::shared_ptr<DetachedLookup> DetachedLookup::start(asio::io_context& ioc, std::string host,
                                                      std::string port, Done done) {
  auto lookup = std::shared_ptr<DetachedLookup>(new DetachedLookup(ioc, std::move(done)));
  BackgroundThread::start("TracTracDNS", [lookup, host = std::move(host), port = std::move(port)] {
    asio::io_context own;
    tcp::resolver resolver(own);
    boost::system::error_code ec;
    auto results = resolver.resolve(host, port, ec);
    lookup->finish(ec, results);
  });
  return lookup;
}

void DetachedLookup::abandon() {
  finish(asio::error::operation_aborted, {});
}

void DetachedLookup::finish(const boost::system::error_code& ec, const Results& results) {
  std::lock_guard lock(mutex_);
  if (ioc_ == nullptr) return;  // answered or given up already
  asio::post(*ioc_, [done = std::move(done_), ec, results] { done(ec, results); });
  ioc_ = nullptr;
}

}  // namespace quaymark
