// AIS sentences read back by Debian's gpsdecode (gpsd-clients), a decoder no one here wrote: one
// JSON object per message it could decode, positions unscaled (1/10 000 minute).
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json.hpp>

namespace quaymark::test {

// gpsdecode is the Linux host's program, which a Windows program (under wine) cannot start.
#ifdef _WIN32
inline constexpr bool GPSDECODE_RUNS = false;
#else
inline constexpr bool GPSDECODE_RUNS = true;
#endif
inline constexpr const char* NO_GPSDECODE =
    "gpsdecode is the Linux host's program, which a Windows program cannot start";

// The messages gpsdecode reads from `sentences` (framed, in order); a sentence with a wrong
// checksum, or a part that does not belong, gives nothing.
inline std::vector<boost::json::object> gpsdecode(const std::vector<std::string>& sentences) {
  // One file per call, so parallel runs never share one.
  const auto file =
      std::filesystem::temp_directory_path() /
      ("qm_ais_" + std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id())) + "_" +
       std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".nmea");
  {
    std::ofstream out(file, std::ios::binary);
    for (const auto& sentence : sentences) out << sentence;
  }
  const std::string command = "gpsdecode -u < '" + file.string() + "' 2>&1";
  std::vector<boost::json::object> messages;
  FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  if (pipe == nullptr) return messages;
  std::string text;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
  EXPECT_EQ(pclose(pipe), 0) << text;
  std::filesystem::remove(file);
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    boost::system::error_code ec;
    boost::json::value value = boost::json::parse(line, ec);
    EXPECT_FALSE(ec) << "gpsdecode said: " << line;
    if (!ec && value.is_object()) messages.push_back(value.as_object());
  }
  return messages;
}

}  // namespace quaymark::test
