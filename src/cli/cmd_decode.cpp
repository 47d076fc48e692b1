// `quaymark-cli decode FILE`: one feed frame in, one JSON line per decoded callback out.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "cli/cli_common.hpp"
#include "cli/commands.hpp"
#include "tractrac/document/json_util.hpp"
#include "tractrac/feed/record_decoder.hpp"

namespace quaymark::cli {

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Reads the whole stream as bytes; false (with errno's reason in `error`) when reading fails.
bool read_all(std::FILE* file, std::string& bytes, std::string& error) {
  char buffer[1 << 16];
  std::size_t count = 0;
  while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, count);
  if (std::ferror(file) != 0) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

bool read_frame(const std::string& path, std::string& bytes, std::string& error) {
  if (path == "-") {
#ifdef _WIN32
    // Standard input is opened in text mode on Windows, which would turn CR LF bytes into LF.
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    return read_all(stdin, bytes, error);
  }
  const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    error = std::strerror(errno);
    return false;
  }
  return read_all(file.get(), bytes, error);
}

}  // namespace

int run_decode(const Args& args, const ToolOutput& output) {
  if (args.size() != 1 || (args[0].size() > 1 && args[0].front() == '-')) {
    output.err_line("quaymark-cli decode: expected exactly one FILE ('-' for standard input)");
    output.err_line("");
    output.err_text(usage_text());
    return EXIT_USAGE;
  }
  std::string frame;
  std::string error;
  if (!read_frame(args[0], frame, error)) {
    output.err_line("quaymark-cli decode: cannot read " + args[0] + ": " + error);
    return EXIT_FAILED;
  }

  // Every line is the command's work: a slow reader slows the decoding rather than losing lines.
  std::string line;
  const PositionCallback on_position = [&](std::string_view id, double lat, double lon,
                                           std::optional<std::uint64_t> timestamp_ms) {
    // The id is 36 hexadecimal digits and hyphens: nothing in it needs escaping.
    line.assign(R"({"position": {"id": ")").append(id).append(R"(", "lat": )").append(shortest_real(lat));
    line.append(R"(, "lon": )").append(shortest_real(lon)).append(R"(, "timestamp_ms": )");
    line.append(timestamp_ms ? std::to_string(*timestamp_ms) : std::string("null")).append("}}");
    output.out_line_waiting(line);
  };
  const HistoryCallback on_history = [&](int seq_type) {
    output.out_line_waiting(R"({"history": )" + std::to_string(seq_type) + "}");
  };
  _handle_binary_message(frame, on_position, on_history);
  output.drain_fully();
  return output.out_ok() ? EXIT_LOADED : EXIT_FAILED;
}

int run_decode(const Args& args) {
  return with_own_output(run_decode, args);
}

}  // namespace quaymark::cli
