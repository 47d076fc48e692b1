// AisSink: the forwarder's AIS output: each mark as a virtual aid to navigation (message 21 in
// !AIVDM sentences) when it is sent or moves, and again every minute from the heartbeat, so that
// a display that joins late or drops quiet targets shows every mark.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "forwarding/mark_sink.hpp"
#include "outputs/ais/ais_message.hpp"
#include "outputs/ais/ais_mmsi.hpp"
#include "outputs/nmea/nmea_transport.hpp"

namespace quaymark {

struct AisOptions {
  int mid = ais::DEFAULT_MID;
  std::chrono::seconds interval{60};  // between re-sends of a mark that did not move
};

inline constexpr std::chrono::seconds MIN_AIS_INTERVAL{10};
inline constexpr std::chrono::seconds MAX_AIS_INTERVAL{3600};

// What is wrong with `options`, as a settings text; nothing when they can be used.
std::optional<std::string> ais_options_error(const AisOptions& options);

// Which marks of `course` are the ends of a line: its first two marks are the start line and its
// last two the finish line, when they are two different marks and (where the course tells its
// control points) the two ends of one control point. Every other mark of the route is a mark of
// the course; a push of every mark (a race without a course) has no roles.
std::unordered_map<std::string, ais::MarkRole> mark_roles(const SinkCourse& course);

class AisSink : public MarkSink {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // Throws std::invalid_argument with ais_options_error's text for options that cannot be used.
  explicit AisSink(AisOptions options = {}, Clock clock = {});

  // New options from now on; a new MID numbers every mark afresh. Throws as the constructor.
  void set_options(const AisOptions& options);
  AisOptions options() const;

  // The transport to send through; nullptr = none. Any thread may swap it while the forwarder sends.
  void set_transport(std::shared_ptr<NmeaTransport> transport);
  std::shared_ptr<NmeaTransport> transport() const;

  bool available() const override;
  std::string unavailable_text() const override;
  void race_loaded(std::string_view race_key) override;
  SinkError begin_course(const SinkCourse& course, bool announce) override;
  SinkError send_mark(const SinkMark& mark) override;
  std::string summary_text(int sent, PushKind kind, std::string_view course_name) const override;
  // Sends again each mark last sent an interval ago or more.
  void heartbeat() override;

 private:
  // What was last sent of a mark, to send again.
  struct Kept {
    SinkMark mark;
    std::chrono::steady_clock::time_point sent_at;
  };

  SinkError send_report(const SinkMark& mark);

  Clock clock_;
  mutable std::mutex options_mutex_;
  AisOptions options_;

  mutable std::mutex transport_mutex_;
  std::shared_ptr<NmeaTransport> transport_;

  ais::MmsiTable mmsis_;
  int numbered_mid_ = ais::DEFAULT_MID;
  std::unordered_map<std::string, ais::MarkRole> roles_;
  std::map<std::string, Kept> kept_;
  int sequence_ = 0;
  // The marks that went out since the course began, for its summary.
  std::unordered_set<std::string> sent_;
};

}  // namespace quaymark
