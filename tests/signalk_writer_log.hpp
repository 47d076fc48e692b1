// What a Signal K writer told through its callbacks, as the window would show and keep it: its
// status texts, the tokens it handed over and its answered exchanges ("PUT waypoints/… 200").
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "outputs/signalk/signalk_writer.hpp"

namespace quaymark::test {

class WriterLog {
 public:
  signalk::WriterCallbacks callbacks() {
    return {[this](const OutputStatus& told) { add(texts_, told.text); },
            [this](const std::string& token) { add(tokens_, token); },
            [this](const std::string& method, const std::string& path, long status) {
              add(exchanges_, method + " " + path + " " + std::to_string(status));
            }};
  }
  std::vector<std::string> texts() const { return copy(texts_); }
  std::vector<std::string> tokens() const { return copy(tokens_); }
  std::vector<std::string> exchanges() const { return copy(exchanges_); }
  bool has(const std::string& text) const {
    const auto all = texts();
    return std::find(all.begin(), all.end(), text) != all.end();
  }
  bool asked_for_approval() const {
    const auto all = texts();
    return std::any_of(all.begin(), all.end(), [](const std::string& text) {
      return text.ends_with(" \u2014 approve the access request in the server's admin page");
    });
  }

 private:
  void add(std::vector<std::string>& list, std::string item) {
    std::lock_guard lock(mutex_);
    list.push_back(std::move(item));
  }
  std::vector<std::string> copy(const std::vector<std::string>& list) const {
    std::lock_guard lock(mutex_);
    return list;
  }

  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
  std::vector<std::string> tokens_;
  std::vector<std::string> exchanges_;
};

}  // namespace quaymark::test
