#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/commands.hpp"
#include "support/frame_builder.hpp"
#include "tractrac/feed/record_decoder.hpp"

namespace quaymark::cli {
namespace {

using test::FrameBuilder;

// Runs the command with both standard streams redirected into strings.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

Outcome run(const Args& args) {
  std::ostringstream out;
  std::ostringstream err;
  std::streambuf* old_out = std::cout.rdbuf(out.rdbuf());
  std::streambuf* old_err = std::cerr.rdbuf(err.rdbuf());
  Outcome result;
  result.status = run_decode(args);
  std::cout.rdbuf(old_out);
  std::cerr.rdbuf(old_err);
  result.out = out.str();
  result.err = err.str();
  return result;
}

class CliDecode : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        std::filesystem::temp_directory_path() / ("qm_cli_decode_" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string write(const std::string& name, const std::string& bytes) {
    const std::filesystem::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  std::filesystem::path dir_;
};

TEST_F(CliDecode, PrintsOneLinePerCallbackInRecordOrder) {
  const std::string frame =
      FrameBuilder()
          .end_stored_data(26)
          .mark("00010203-0405-0607-0809-0a0b0c0d0e0f", 60.2, 5.1234567, 1'700'000'000'123)
          .mark("00010203-0405-0607-0809-0a0b0c0d0e0f", 95.0, 5.0, 1)  // out of range
          .competitor(TT_COMPETITOR_POS_RAW, "ffeeddcc-bbaa-9988-7766-554433221100", -0.1, -0.0000001,
                      18'446'744'073'709'551'615ULL)
          .code(35)
          .take();
  const Outcome result = run({write("frame.bin", frame)});
  EXPECT_EQ(result.status, EXIT_LOADED);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(
      result.out,
      "{\"history\": 26}\n"
      "{\"position\": {\"id\": \"00010203-0405-0607-0809-0a0b0c0d0e0f\", \"lat\": 60.2, \"lon\": 5.1234567, "
      "\"timestamp_ms\": 1700000000123}}\n"
      "{\"position\": {\"id\": \"ffeeddcc-bbaa-9988-7766-554433221100\", \"lat\": -0.1, \"lon\": -1e-07, "
      "\"timestamp_ms\": 18446744073709551615}}\n");
}

TEST_F(CliDecode, EmptyFramePrintsNothing) {
  const Outcome result = run({write("empty.bin", "")});
  EXPECT_EQ(result.status, EXIT_LOADED);
  EXPECT_EQ(result.out, "");
}

TEST_F(CliDecode, UnreadableFileFailsWithAMessage) {
  const std::string missing = (dir_ / "missing.bin").string();
  const Outcome result = run({missing});
  EXPECT_EQ(result.status, EXIT_FAILED);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find(missing), std::string::npos) << result.err;
}

TEST_F(CliDecode, BytesThatDoNotStartWithARecordAreRefused) {
  const std::string mark = FrameBuilder().mark("00010203-0405-0607-0809-0a0b0c0d0e0f", 60.2, 5.1, 1).take();
  struct Case {
    const char* shows;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"text", "hello, feed"},
      {"fewer bytes than a code", std::string("\0\0", 2)},
      {"an unknown code before a good record", FrameBuilder().code(35).take() + mark},
      {"a known record cut short", mark.substr(0, mark.size() - 1)},
      {"a record of no payload cut short", FrameBuilder().end_stored_data(26).take().substr(0, 6)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shows);
    const std::string path = write("bad.bin", c.bytes);
    const Outcome result = run({path});
    EXPECT_EQ(result.status, EXIT_FAILED);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "quaymark-cli decode: " + path + ": no feed record at the start of the file.\n");
  }
}

TEST_F(CliDecode, EveryKindOfRecordCountsAsAStart) {
  // Records that print nothing still make a frame: only what follows them is printed.
  const std::string after = FrameBuilder().end_stored_data(7).take();
  for (const std::string& first :
       {FrameBuilder().mark("00010203-0405-0607-0809-0a0b0c0d0e0f", 95.0, 5.0, 1).take(),
        FrameBuilder()
            .competitor(TT_COMPETITOR_POS_SNAPPED, "ffeeddcc-bbaa-9988-7766-554433221100", 1, 2, 3)
            .take(),
        FrameBuilder().end_stored_data(0x5A5A).take(), FrameBuilder().stepped_over(TT_SERVERTIME).take(),
        FrameBuilder().stepped_over(TT_STARTSTOPTIMES).take(),
        FrameBuilder().stepped_over(TT_SEQUENCE_INFO).take()}) {
    const Outcome result = run({write("frame.bin", first + after)});
    EXPECT_EQ(result.status, EXIT_LOADED) << result.err;
    EXPECT_NE(result.out.find("{\"history\": 7}"), std::string::npos) << result.out;
  }
}

TEST_F(CliDecode, WrongArgumentsAreUsageErrors) {
  for (const Args& args : {Args{}, Args{"a.bin", "b.bin"}, Args{"--verbose"}}) {
    const Outcome result = run(args);
    EXPECT_EQ(result.status, EXIT_USAGE) << ::testing::PrintToString(args);
    EXPECT_NE(result.err.find("decode FILE"), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
  }
}

}  // namespace
}  // namespace quaymark::cli
