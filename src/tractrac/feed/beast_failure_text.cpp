#include "tractrac/feed/beast_failure_text.hpp"

#include <string>
#include <utility>

#include "platform/quiet_includes_begin.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/error.hpp>

#include "platform/quiet_includes_end.hpp"

namespace quaymark {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using Kind = ReceiveResult::Kind;

std::string plain_reason(const beast::error_code& ec) {
  namespace error = asio::error;
  if (ec == error::host_not_found) return "not a known host name";
  if (ec == error::host_not_found_try_again) return "no answer from the name server";
  if (ec == error::no_data) return "the host name has no address";
  if (ec == error::no_recovery) return "the name lookup failed";
  if (ec == error::service_not_found) return "not a port number";
  if (ec == error::connection_refused) return "the server refused the connection";
  if (ec == error::connection_reset) return "the server dropped the connection";
  if (ec == error::network_unreachable || ec == error::host_unreachable)
    return "no network route to the server";
  if (ec == error::timed_out) return "the connection timed out";
  if (ec == error::eof || ec == beast::http::error::end_of_stream ||
      ec == asio::ssl::error::stream_truncated) {
    return "the server closed the connection";
  }
  if (ec == websocket::error::upgrade_declined) return "the server refused the live feed";
  return ec.message();
}

std::string step_failure_text(const beast::error_code& ec, std::string_view verify_failure,
                              const websocket::response_type* response) {
  std::string text = plain_reason(ec);
  // The libraries name a failed verification differently ("certificate verify failed",
  // "CERTIFICATE_VERIFY_FAILED"): one text for both, with the verifier's reason.
  if (!verify_failure.empty()) text = "certificate verify failed (" + std::string(verify_failure) + ")";
  if (response != nullptr && ec == websocket::error::upgrade_declined) {
    text += " (HTTP " + std::to_string(response->result_int()) + " " + std::string(response->reason()) + ")";
  }
  return text;
}

ReceiveResult read_end_result(const ReadEnd& end) {
  const beast::error_code& ec = end.error;
  if (end.closed_here) return ReceiveResult::ended(Kind::closed, "connection closed");
  if (ec == websocket::error::closed || (end.close_cut_short && end.close_received)) {
    std::string text = "connection closed by the server";
    const websocket::close_reason& reason = end.server_reason;
    if (reason.code != websocket::close_code::none) {
      text += " (code " + std::to_string(reason.code) +
              (reason.reason.empty() ? "" : ": " + std::string(reason.reason.data(), reason.reason.size())) +
              ")";
    }
    return ReceiveResult::ended(Kind::closed, std::move(text));
  }
  if (end.close_cut_short) {
    return ReceiveResult::ended(Kind::failed, "receive failed: protocol error, close not answered within " +
                                                  duration_text(end.close_timeout));
  }
  if (ec == beast::error::timeout) {
    return ReceiveResult::ended(Kind::failed, "receive failed: nothing received for " +
                                                  duration_text(end.idle_timeout) + ", pings unanswered");
  }
  if (ec == asio::error::operation_aborted) return ReceiveResult::ended(Kind::closed, "connection closed");
  return ReceiveResult::ended(Kind::failed, "receive failed: " + plain_reason(ec));
}

}  // namespace quaymark
