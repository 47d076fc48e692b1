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
    _setmode(_fileno(stdin), O_BINARY);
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

// Whether the frame begins with a whole record that the decoder knows. Only the decoder knows how
// long each record is, so it is asked: the frame's first code, a body of zero bytes and an
// end-of-history record make it report that end only when the body has exactly the record's
// length (a shorter body leaves it reading the code 0, which is no record; a longer one swallows
// the end).
bool starts_with_record(std::string_view frame) {
  constexpr std::size_t code_size = 4;
  constexpr std::size_t longest_body = 256;
  constexpr int probe_seq = 0x5A5A;
  constexpr char end_record[8] = {0, 0, 0, static_cast<char>(TT_END_STORED_DATA), 0, 0, 0x5A, 0x5A};
  if (frame.size() < code_size) return false;
  const PositionCallback ignore_position = [](std::string_view, double, double,
                                              std::optional<std::uint64_t>) {};
  std::string probe;
  for (std::size_t body = 0; body <= longest_body && code_size + body <= frame.size(); ++body) {
    probe.assign(frame.substr(0, code_size)).append(body, '\0').append(end_record, sizeof end_record);
    std::optional<int> last_end;
    _handle_binary_message(probe, ignore_position, [&](int seq_type) { last_end = seq_type; });
    if (last_end == probe_seq) return true;
  }
  return false;
}

}  // namespace

int run_decode(const Args& args, const ToolOutput& output) {
  if (asks_for_help(args)) return print_help(output, "decode");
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
  // An empty frame is a frame without records; bytes that do not begin with one are no frame.
  if (!frame.empty() && !starts_with_record(frame)) {
    const bool standard_input = args[0] == "-";
    output.err_line("quaymark-cli decode: " + (standard_input ? std::string("standard input") : args[0]) +
                    ": no feed record at the start of the " + (standard_input ? "input." : "file."));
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
