// What the Beast client says when a step fails or a connection ends, in the words of someone
// reading the status line: the libraries' own messages ("Host not found (non-authoritative), try
// again later", "end of stream") name internal causes.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/quiet_includes_begin.hpp"

#include <boost/beast/core/error.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "platform/quiet_includes_end.hpp"

#include "tractrac/feed/ws_client.hpp"

namespace quaymark {

// The cause of a failure; codes not listed keep the system's message.
std::string plain_reason(const boost::beast::error_code& ec);

// Why a step of the opening or a send failed: the cause, a failed certificate verification with the
// verifier's reason (`verify_failure`, empty when it passed), a refused upgrade with the reply's
// status (`response`, when the step was the upgrade).
std::string step_failure_text(const boost::beast::error_code& ec, std::string_view verify_failure,
                              const boost::beast::websocket::response_type* response);

// How a pending read ended, as the client saw it.
struct ReadEnd {
  boost::beast::error_code error;
  bool closed_here = false;     // close() on this side
  bool close_received = false;  // the server's close frame came in
  // A close handshake under the read (after the server's close frame, or after a frame that broke
  // the protocol) was cut short, by our limit or the library's.
  bool close_cut_short = false;
  boost::beast::websocket::close_reason server_reason;
  std::chrono::milliseconds idle_timeout{0};
  std::chrono::milliseconds close_timeout{0};
};

// The end that this and every later receive() reports.
ReceiveResult read_end_result(const ReadEnd& end);

}  // namespace quaymark
