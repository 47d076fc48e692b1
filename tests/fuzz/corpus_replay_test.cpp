// Replays every seed and every kept finding of every fuzz target through that target's own body,
// without libFuzzer: a property that breaks aborts with the file's name on stderr.
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// The fuzz targets' entry points, renamed by the build so that all of them link into this test.
extern "C" {
int qm_fuzz_one_input_fuzz_decoder(const std::uint8_t* data, std::size_t size);
int qm_fuzz_one_input_fuzz_race_document(const std::uint8_t* data, std::size_t size);
int qm_fuzz_one_input_fuzz_parse_url(const std::uint8_t* data, std::size_t size);
int qm_fuzz_one_input_fuzz_dataservers(const std::uint8_t* data, std::size_t size);
int qm_fuzz_one_input_fuzz_udp_lines(const std::uint8_t* data, std::size_t size);
int qm_fuzz_one_input_fuzz_settings(const std::uint8_t* data, std::size_t size);
int qm_fuzz_one_input_fuzz_load_step(const std::uint8_t* data, std::size_t size);
int qm_fuzz_one_input_fuzz_session_load(const std::uint8_t* data, std::size_t size);
}

namespace {

namespace fs = std::filesystem;

using OneInput = int (*)(const std::uint8_t*, std::size_t);

struct Target {
  const char* name;
  OneInput one_input;
};

const Target TARGETS[] = {
    {"fuzz_decoder", qm_fuzz_one_input_fuzz_decoder},
    {"fuzz_race_document", qm_fuzz_one_input_fuzz_race_document},
    {"fuzz_parse_url", qm_fuzz_one_input_fuzz_parse_url},
    {"fuzz_dataservers", qm_fuzz_one_input_fuzz_dataservers},
    {"fuzz_udp_lines", qm_fuzz_one_input_fuzz_udp_lines},
    {"fuzz_settings", qm_fuzz_one_input_fuzz_settings},
    {"fuzz_load_step", qm_fuzz_one_input_fuzz_load_step},
    {"fuzz_session_load", qm_fuzz_one_input_fuzz_session_load},
};

// The input being replayed, named when a broken property aborts the test.
std::string current_input;

extern "C" void name_input_on_abort(int) {
  std::fputs(("while replaying " + current_input + "\n").c_str(), stderr);
  std::signal(SIGABRT, SIG_DFL);
  std::raise(SIGABRT);
}

std::vector<fs::path> inputs_of(const std::string& target) {
  std::vector<fs::path> files;
  for (const char* folder : {"corpus", "regressions"}) {
    const fs::path dir = fs::path(QM_FUZZ_DIR) / folder / target;
    if (!fs::is_directory(dir)) continue;
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
  }
  return files;
}

class CorpusReplay : public testing::TestWithParam<Target> {};

TEST_P(CorpusReplay, EveryKeptInputHoldsTheTargetsProperties) {
  const Target& target = GetParam();
  const std::vector<fs::path> files = inputs_of(target.name);
  ASSERT_FALSE(files.empty()) << "no seed corpus for " << target.name;
  std::signal(SIGABRT, name_input_on_abort);
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes(static_cast<std::size_t>(fs::file_size(file)));
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    current_input = file.string();
    target.one_input(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
  std::signal(SIGABRT, SIG_DFL);
}

// Every target also takes the inputs libFuzzer starts with: nothing, and one byte.
TEST_P(CorpusReplay, EmptyAndOneByteInputs) {
  const Target& target = GetParam();
  const std::uint8_t bytes[] = {0, 1, 0xFF};
  target.one_input(bytes, 0);
  for (const std::uint8_t& byte : bytes) target.one_input(&byte, 1);
}

INSTANTIATE_TEST_SUITE_P(FuzzTargets, CorpusReplay, testing::ValuesIn(TARGETS),
                         [](const testing::TestParamInfo<Target>& param_info) {
                           return std::string(param_info.param.name);
                         });

}  // namespace
