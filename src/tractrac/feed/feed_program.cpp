#include "tractrac/feed/feed_program.hpp"

#include <system_error>

#include "platform/child_process.hpp"
#include "tractrac/feed/feed_protocol.hpp"

namespace quaymark {

std::string feed_program_file_name() {
#ifdef _WIN32
  return std::string(feed_protocol::PROGRAM_NAME) + ".exe";
#else
  return std::string(feed_protocol::PROGRAM_NAME);
#endif
}

std::filesystem::path default_feed_program() {
  std::error_code ec;
  const std::filesystem::path self = current_executable_path();
  if (!self.empty()) {
    auto beside = self.parent_path() / feed_program_file_name();
    if (std::filesystem::is_regular_file(beside, ec)) return beside;
  }
#ifdef QUAYMARK_FEED_BUILD_PROGRAM
  const std::filesystem::path built(QUAYMARK_FEED_BUILD_PROGRAM);
  if (std::filesystem::is_regular_file(built, ec)) return built;
#endif
  return {};
}

}  // namespace quaymark
