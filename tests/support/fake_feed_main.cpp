// A feed process that misbehaves on purpose, in the way its one argument names, so that tests can
// show what the program makes of a feed process that is broken, hung, old or crashing.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "platform/child_process.hpp"
#include "tractrac/feed/feed_protocol.hpp"

namespace {

namespace fp = quaymark::feed_protocol;

void put(std::string_view bytes) {
  quaymark::write_standard_output(bytes.data(), bytes.size());
}

void put(fp::Frame type, std::string_view payload) {
  put(fp::encode(type, payload));
}

// Reads the next frame the program sends; false at the end of the input.
bool next_frame(fp::FrameReader& reader) {
  char chunk[4096];
  for (;;) {
    if (reader.next()) return true;
    const long got = quaymark::read_standard_input(chunk, sizeof chunk);
    if (got <= 0) return false;
    reader.append(chunk, static_cast<std::size_t>(got));
  }
}

// Until the program closes the input, but never longer than a minute.
void wait_for_end_of_input() {
  char chunk[4096];
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < until && quaymark::read_standard_input(chunk, sizeof chunk) > 0) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  quaymark::prepare_binary_stdio();
  const std::string_view mode = argc > 1 ? argv[1] : "";
  fp::FrameReader reader(fp::MAX_TO_FEED);
  if (mode == "exit-at-once") return 3;
  if (mode == "garbage") {
    put("HTTP/1.1 200 OK\r\n\r\n");
    wait_for_end_of_input();
    return 0;
  }
  if (mode == "old-version") {
    put(fp::Frame::ready, "quaymark-feed 0");
    wait_for_end_of_input();
    return 0;
  }
  put(fp::Frame::ready, fp::ready_text());
  if (mode == "silent") {
    wait_for_end_of_input();
    return 0;
  }
  if (!next_frame(reader)) return 0;  // the open request
  if (mode == "oversized") {
    put(fp::encode_header(fp::Frame::binary, 0x7fffffff));
    wait_for_end_of_input();
    return 0;
  }
  if (mode == "unasked-answer") {
    put(fp::Frame::sent, "");
    wait_for_end_of_input();
    return 0;
  }
  put(fp::Frame::opened, "");
  if (mode == "crash-after-open") {
    put(fp::Frame::binary, "before the crash");
    std::abort();
  }
  if (mode == "deaf") {
    // Ignores the end of its input: only being ended ends it.
    std::this_thread::sleep_for(std::chrono::minutes(1));
    return 0;
  }
  wait_for_end_of_input();
  return 0;
}
