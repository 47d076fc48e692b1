// RaceStore: the one loaded race, its tables, the class switch and the course-change snapshots.
// Tables are immutable values published whole; any thread may read them at any time.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "forwarding/live_marks.hpp"
#include "tractrac/document/course_reader.hpp"
#include "tractrac/document/race_document.hpp"

namespace quaymark {

using MarkList = std::vector<std::shared_ptr<TracTracMark>>;

// Everything a load, a class switch or a course change replaces. A published value is never
// edited: writers build a new one and swap it in, so readers always see one whole race.
struct RaceTables {
  std::uint64_t generation = 0;  // counts successful loads
  std::optional<std::string> race_json_url;
  // What of the document is read after the load (kept_race_data): names, routes, data servers.
  std::shared_ptr<const boost::json::value> race_data;
  std::string race_name;
  std::shared_ptr<const MarkMap> marks = std::make_shared<const MarkMap>();
  std::shared_ptr<const ClassMap> classes = std::make_shared<const ClassMap>();
  std::optional<std::string> selected_class_id;
  bool is_historical = false;
  std::size_t boats = 0;
  std::shared_ptr<const MarkList> course = std::make_shared<const MarkList>();
  std::shared_ptr<const MarkIdSet> course_uuids = std::make_shared<const MarkIdSet>();
  std::shared_ptr<const std::vector<boost::json::value>> control_points =
      std::make_shared<const std::vector<boost::json::value>>();
  std::shared_ptr<const MapItemIndex> mapitem_index = std::make_shared<const MapItemIndex>();
  // The control points of the route that name no mark, and the ids that two marks share.
  std::vector<std::string> missing_control_points;
  std::vector<DuplicateMark> duplicate_marks;
  // The selected course's marks in route order, laps included: a mark rounded twice stands twice.
  std::shared_ptr<const std::vector<RouteMark>> route = std::make_shared<const std::vector<RouteMark>>();

  // A route whose control points all name nothing: its course is empty, not every mark.
  bool course_unresolved() const { return !control_points->empty() && course->empty(); }
  // Whether live moves of the mark are forwarded: a mark of the course, or any mark of a race
  // without a route.
  bool forwards(const std::string& uuid) const {
    return course_uuids->empty() ? !course_unresolved() : course_uuids->count(uuid) != 0;
  }
};

// The counts that the load message reports.
struct LoadCounts {
  std::size_t static_with_position = 0;
  std::size_t dynamic = 0;
  std::size_t with_position = 0;
};

class RaceStore {
 public:
  // --- Writers (the forwarder's thread) ---
  // Builds the tables of a downloaded document (not yet published); the document is not kept.
  // Throws FetchError for a document that is not an object.
  static std::shared_ptr<RaceTables> read_race(const RaceDocument& document,
                                               const std::string& race_json_url);
  // Publishes a new race with the positions its marks start from, in one step; the selected
  // class carries over when the new race has it (else the selection rule). Gives the counts of
  // the load message.
  LoadCounts publish_race(std::shared_ptr<RaceTables> next, std::shared_ptr<const PositionTable> positions);
  // Stores the class and rebuilds the course; false when it was already selected.
  bool select_class(std::optional<std::string> class_id);
  // Takes over a changed course from the tables read from the new document: known marks stay as
  // they are, new ones join at the end.
  std::shared_ptr<const RaceTables> take_course_change(const std::shared_ptr<const RaceTables>& fresh);

  // --- Readers (any thread) ---
  std::shared_ptr<const RaceTables> snapshot() const;
  std::shared_ptr<const MarkMap> marks() const { return snapshot()->marks; }
  std::shared_ptr<const ClassMap> classes() const { return snapshot()->classes; }
  std::shared_ptr<const boost::json::value> race_data() const { return snapshot()->race_data; }
  std::optional<std::string> race_json_url() const { return snapshot()->race_json_url; }
  std::optional<std::string> selected_class_id() const { return snapshot()->selected_class_id; }
  std::string race_name() const { return snapshot()->race_name; }
  bool is_historical() const { return snapshot()->is_historical; }
  std::size_t boat_count() const { return snapshot()->boats; }
  MarkList course_marks() const { return *snapshot()->course; }
  std::vector<std::string> course_control_points() const;  // text forms
  // All marks, sorted by parent name, then display name (code-point order), stable.
  MarkList marks_list() const;
  static MarkList sorted_marks(const MarkMap& marks);

  // Positions as the forwarder last published them (the loop, once per batch of live reports).
  void publish_positions(std::shared_ptr<const PositionTable> positions);
  std::shared_ptr<const PositionTable> positions() const;
  // The mark's position in the latest positions, else its document position.
  MarkPosition position_of(const TracTracMark& mark) const;
  static MarkPosition position_in(const PositionTable& positions, const TracTracMark& mark);

 private:
  void publish(std::shared_ptr<const RaceTables> next);

  mutable std::mutex tables_mutex_;  // guards only the two pointers
  std::shared_ptr<const RaceTables> tables_ = std::make_shared<const RaceTables>();
  std::shared_ptr<const PositionTable> positions_ = std::make_shared<const PositionTable>();
};

}  // namespace quaymark
