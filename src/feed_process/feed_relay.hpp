// The feed process's work: one WebSocket connection, relayed over standard input and output in
// the frames of tractrac/feed/feed_protocol.hpp.
#pragma once

namespace quaymark {

// Runs until the connection ends, the program asks for a close or its input ends; the exit
// status of the process: 0, or 2 when the program's frames could not be read.
int run_feed_relay();

}  // namespace quaymark
