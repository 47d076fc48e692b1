// ExpeditionSink: the forwarder's output to Expedition, through an ExpeditionUDP link.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "forwarding/mark_sink.hpp"
#include "outputs/expedition/udp_sender.hpp"

namespace quaymark {

class ExpeditionSink : public MarkSink {
 public:
  ExpeditionSink();

  // The link to send through; nullptr = none. Any thread may swap it (the window's UI thread
  // does, while the forwarder sends).
  void set_link(std::shared_ptr<ExpeditionUDP> link);
  std::shared_ptr<ExpeditionUDP> link() const;

  // Expedition's whole-number id of a mark: dense from 0, in order of first use; emptied by
  // race_loaded(). The forwarder's thread only.
  int mark_number(const std::string& mark_id);
  // "TT " followed by the display name, the whole cut to its first 50 characters.
  static std::string mark_name(std::string_view display_name);

  bool available() const override;
  std::string unavailable_text() const override;
  void race_loaded(std::string_view race_key) override;
  SinkError begin_course(const SinkCourse& course, bool announce) override;
  SinkError send_mark(const SinkMark& mark) override;
  std::string summary_text(int sent, PushKind kind, std::string_view course_name) const override;
  void heartbeat() override;

 private:
  mutable std::mutex link_mutex_;
  std::shared_ptr<ExpeditionUDP> link_;

  std::unordered_map<std::string, int> numbers_;
};

}  // namespace quaymark
