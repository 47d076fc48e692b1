// Compact JSON written straight into one text, value by value, without a tree: the tool's large
// output (`inspect`) in the form write_json gives a tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json.hpp>

namespace quaymark::cli {

// Compact JSON of a tree, as JsonWriter writes it value by value.
std::string write_json(const boost::json::value& value);

// Texts come out fit for a terminal (bad UTF-8 replaced; C0, DEL and C1 controls as \u escapes),
// reals as the shortest digits that read back to the same 64-bit value (null when not finite).
// Commas are placed by the writer; a member is a key() followed by one value or container.
class JsonWriter {
 public:
  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);

  void text(std::string_view value);
  void boolean(bool value);
  void count(std::uint64_t value);
  void real(std::optional<double> value);  // null when unset
  void null();

  void reserve(std::size_t bytes) { out_.reserve(bytes); }
  const std::string& result() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void write_text(std::string_view value);

  std::string out_;
  std::vector<bool> empty_;  // per open container: nothing written in it yet
  bool after_key_ = false;
};

}  // namespace quaymark::cli
