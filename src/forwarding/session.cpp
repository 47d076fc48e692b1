/*
 * Loads a race, pushes its marks over UDP, forwards live moves and watches the document for course
 * changes. load_race publishes a new RaceTables; start_live then runs a feed whose positions reach
 * _on_live_position, where sends stay off until the mark history is in or its wait has run out.
 * That moment triggers a push through _ensure_marks_history_loaded. Meanwhile a chain of one-shot
 * timers runs _poll_course, which refetches the document and sends a changed course under a new
 * name. Feed, timer and caller threads share State: tables are swapped whole, while mark records
 * are edited in place under position_lock.
 */
#include "forwarding/session.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <thread>
#include <utility>

#include "tractrac/document/json_util.hpp"
#include "tractrac/feed/live_servers.hpp"

namespace quaymark {

namespace json = boost::json;

namespace {

using MapItemIndex = std::unordered_map<std::string, std::vector<std::string>>;
using IdSet = std::unordered_set<std::string>;

// Everything a load, a class switch or a course change replaces. A published value is never
// edited: writers build a new one and swap it in, so readers always see one whole race.
struct RaceTables {
  std::uint64_t generation = 0;  // counts successful loads
  std::optional<std::string> race_json_url;
  std::shared_ptr<const json::value> race_data;
  std::string race_name;
  std::shared_ptr<const MarkMap> marks = std::make_shared<const MarkMap>();
  std::shared_ptr<const ClassMap> classes = std::make_shared<const ClassMap>();
  std::optional<std::string> selected_class_id;
  bool is_historical = false;
  std::size_t boats = 0;
  std::shared_ptr<const TracTracSession::MarkList> course =
      std::make_shared<const TracTracSession::MarkList>();
  // The ids of the marks in course, for quick lookup; when empty, live moves are not filtered by
  // course.
  std::shared_ptr<const IdSet> course_uuids = std::make_shared<const IdSet>();
  std::shared_ptr<const std::vector<json::value>> control_points =
      std::make_shared<const std::vector<json::value>>();
  std::shared_ptr<const MapItemIndex> mapitem_index = std::make_shared<const MapItemIndex>();
};

double wall_clock_seconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// The values of an object, or the elements of an array; nothing for anything else.
std::vector<const json::value*> values_of(const json::value* container) {
  std::vector<const json::value*> out;
  if (container == nullptr) return out;
  if (const auto* obj = container->if_object()) {
    for (const auto& entry : *obj) out.push_back(&entry.value());
  } else if (const auto* arr = container->if_array()) {
    for (const auto& element : *arr) out.push_back(&element);
  }
  return out;
}

// Maps a map item's id to the ids of its positioned items, so that one control point can stand for
// several marks. Items without an id are skipped, and a missing or non-array mapItems gives an
// empty index.
MapItemIndex build_mapitem_index(const json::value& document) {
  MapItemIndex index;
  const json::value* items = member(document, "mapItems");
  const json::array* arr = items ? items->if_array() : nullptr;
  if (arr == nullptr) return index;
  for (const auto& item : *arr) {
    const json::value* uuid = member(item, "uuid");
    if (uuid == nullptr) continue;
    std::string id = as_text(uuid);
    if (id.empty()) continue;
    std::vector<std::string> ids;
    const json::value* pis = member(item, "positionedItems");
    if (const json::array* pi_arr = pis ? pis->if_array() : nullptr) {
      for (const auto& pi : *pi_arr) {
        const json::value* pi_uuid = member(pi, "uuid");
        if (is_filled(pi_uuid)) ids.push_back(as_text(pi_uuid));
      }
    }
    // An item with no positioned items is entered with an empty list, and build_course then takes
    // no mark for it. If an id occurs twice, the later item replaces the earlier one.
    index[id] = std::move(ids);
  }
  return index;
}

// Looks for a competitor of the class that names a route, and falls back to the race's default
// route. With no class chosen the search is skipped. A competitor of the class without a route
// does not end the search, as a later one may have it.
std::string route_uuid_for_class(const json::value& document, const std::optional<std::string>& class_id) {
  if (class_id && !class_id->empty()) {
    for (const json::value* competitor : values_of(member(document, "competitors"))) {
      if (!competitor->is_object()) continue;
      const json::value* cls = member(*competitor, "classId");
      std::string cls_text = is_filled(cls) ? as_text(cls) : std::string();
      if (cls_text != *class_id) continue;
      const json::value* route = member(*competitor, "routeUUID");
      if (is_filled(route)) return as_text(route);
    }
  }
  const json::value* fallback = member(document, "raceDefaultRouteUUID");
  return is_filled(fallback) ? as_text(fallback) : std::string();
}

// The control points of the class's route, as they stand in the document. A "routes" that is not
// an object, and a route that is not an object, give none.
std::vector<json::value> route_cps(const json::value& document, const std::optional<std::string>& class_id) {
  const json::value* routes = member(document, "routes");
  if (!is_filled(routes) || !routes->is_object()) return {};
  const json::object& table = routes->get_object();
  const json::value* route = table.if_contains(route_uuid_for_class(document, class_id));
  // An unknown or unfilled route gives way to the first one in the table, so a race with routes
  // can still get a course.
  if (!is_filled(route)) route = &table.begin()->value();
  const json::value* cps = member(*route, "control_points");
  const json::array* arr = cps ? cps->if_array() : nullptr;
  if (arr == nullptr) return {};
  return {arr->begin(), arr->end()};
}

// Turns control points into marks in route order, each mark once. A control point found in the
// index stands for its positioned items; otherwise its text is tried as a mark id itself. With
// known marks, A indexed as [m1, m2] and m3 not indexed, the route A, m3, A gives m1, m2, m3.
void build_course(const std::vector<json::value>& cps, const MapItemIndex& index, const MarkMap& marks,
                  TracTracSession::MarkList& course, IdSet& ids) {
  auto take = [&](const std::string& id) {
    const auto* mark = marks.find(id);
    // The mark is looked up before its id is inserted, so ids holds exactly the marks in course
    // and an unknown id leaves no trace.
    if (mark != nullptr && ids.insert(id).second) course.push_back(*mark);
  };
  for (const auto& cp : cps) {
    std::string text = as_text(&cp);
    auto found = index.find(text);
    if (found == index.end()) {
      take(text);
    } else {
      for (const auto& id : found->second) take(id);
    }
  }
}

// Fills the course, course-id set and control points of `tables` for its selected class.
void rebuild_course(RaceTables& tables) {
  std::vector<json::value> cps;
  if (tables.race_data) cps = route_cps(*tables.race_data, tables.selected_class_id);
  auto course = std::make_shared<TracTracSession::MarkList>();
  auto ids = std::make_shared<IdSet>();
  build_course(cps, *tables.mapitem_index, *tables.marks, *course, *ids);
  tables.course = std::move(course);
  tables.course_uuids = std::move(ids);
  tables.control_points = std::make_shared<const std::vector<json::value>>(std::move(cps));
}

std::string race_name_of(const json::value& document) {
  const json::value* name = filled_else(document, "raceName", "eventName");
  return is_filled(name) ? as_text(name) : std::string("TracTrac Race");
}

// Keeps the current choice if the race still has that class. Otherwise a race with at most one
// class needs no choice, and among several the entry with the smallest mapped value wins; on a tie
// the first one stays, because the comparison is strict.
std::optional<std::string> select_class(const std::optional<std::string>& current, const ClassMap& classes) {
  if (current && classes.contains(*current)) return current;
  if (classes.size() <= 1) return std::nullopt;
  const ClassMap::Entry* best = nullptr;
  for (const auto& entry : classes) {
    if (best == nullptr || entry.second < best->second) best = &entry;
  }
  return best->first;
}

TracTracSession::MarkList sorted_marks(const MarkMap& marks) {
  TracTracSession::MarkList list;
  list.reserve(marks.size());
  for (const auto& entry : marks) list.push_back(entry.second);
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
    if (a->parent_name != b->parent_name) return a->parent_name < b->parent_name;
    return a->display_name < b->display_name;
  });
  return list;
}

// The first `count` characters of a UTF-8 text, never splitting a character.
std::string utf8_prefix(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t taken = 0; pos < text.size() && taken < count; ++taken) {
    // One step over the lead byte, then over its continuation bytes (10xxxxxx). For é, stored as
    // C3 A9, pos moves by 2 while taken grows by 1.
    ++pos;
    while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
  }
  return std::string(text.substr(0, pos));
}

// A name quoted the way the status line has always shown it: single quotes, or double quotes
// when the name holds a single quote and no double quote; backslash and controls escaped.
std::string quote_like_repr(std::string_view name) {
  bool has_single = name.find('\'') != std::string_view::npos;
  bool has_double = name.find('"') != std::string_view::npos;
  // The name Tom's is put in double quotes with nothing escaped, while a name with both kinds is
  // put in single quotes and its single quotes are escaped.
  char quote = (has_single && !has_double) ? '"' : '\'';
  static constexpr char hex[] = "0123456789abcdef";
  auto hex_escape = [](std::string& out, unsigned value) {
    out += "\\x";
    out += hex[(value >> 4) & 0xF];
    out += hex[value & 0xF];
  };
  std::string out(1, quote);
  for (std::size_t i = 0; i < name.size(); ++i) {
    auto c = static_cast<unsigned char>(name[i]);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == static_cast<unsigned char>(quote)) {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      hex_escape(out, c);
    } else if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
      hex_escape(out, static_cast<unsigned char>(name[i + 1]));  // C1 controls U+0080..U+009F
      // The escape stands for both bytes of the character, so the second must not be copied as
      // well.
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += quote;
  return out;
}

}  // namespace

// What the caller, feed and timer threads share. Where locks nest, writer_mutex is taken before
// mark_id_mutex or tables_mutex, and live_mutex before live_ptr_mutex or timers_mutex; keep that
// order to avoid deadlock. The calls to report and marks_changed stand outside the locked blocks,
// so that a callback can call back into the session.
struct TracTracSession::State {
  StatusCallback on_status;
  MarksChangedCallback on_marks_changed;
  SessionTimings timings;

  // Guards the pointer alone: a sender copies it through link() and sends on the copy, so set_udp
  // can swap the link during a send without destroying it.
  mutable std::mutex udp_mutex;
  std::shared_ptr<ExpeditionUDP> udp;

  // Writers (load, class switch, course change) build a new RaceTables under writer_mutex and
  // publish it under tables_mutex, which guards only the pointer.
  std::mutex writer_mutex;
  mutable std::mutex tables_mutex;
  std::shared_ptr<const RaceTables> tables = std::make_shared<const RaceTables>();

  // Guards the position, feed-time and last-sent fields of the mark records. Those records are
  // shared by successive tables, so tables_mutex does not cover them.
  mutable std::mutex position_lock;

  std::atomic<bool> course_created{false};
  std::mutex mark_id_mutex;
  std::unordered_map<std::string, int> mark_udp_id;

  // While false, live positions are stored but not sent.
  std::atomic<bool> marks_history_loaded{false};
  std::atomic<int> course_change_count{0};

  mutable std::mutex timers_mutex;
  std::shared_ptr<OneShotTimer> marks_loaded_timer;
  std::shared_ptr<OneShotTimer> course_poll_timer;
  std::uint64_t course_poll_seq = 0;  // tells a firing poll whether it is still the pending one
  // Bumped by every cancel: a poll that was under way then does not start a new chain.
  std::uint64_t course_poll_epoch = 0;

  // Starts and stops run one at a time; live_ptr_mutex guards only the pointer, so is_live never
  // waits for a stop in progress.
  std::mutex live_mutex;
  mutable std::mutex live_ptr_mutex;
  std::shared_ptr<TracTracLiveUpdater> live;

  std::shared_ptr<const RaceTables> snapshot() const {
    std::lock_guard lock(tables_mutex);
    return tables;
  }
  void publish(std::shared_ptr<const RaceTables> next) {
    std::lock_guard lock(tables_mutex);
    tables = std::move(next);
  }
  std::shared_ptr<ExpeditionUDP> link() const {
    std::lock_guard lock(udp_mutex);
    return udp;
  }
  void report(const std::string& text) const { on_status(text); }
  void marks_changed() const { on_marks_changed(); }
  void pause() const { std::this_thread::sleep_for(timings.pace); }

  // Sends through the link as it stands now; the error text when nothing could go out.
  std::optional<std::string> send_course(const std::string& name) const {
    auto l = link();
    if (!l) return "no Expedition link is set";
    if (!l->send_create_course(name)) return "the Expedition link is closed";
    return std::nullopt;
  }
  std::optional<std::string> send_mark(int id, const std::string& name, double lat, double lon) const {
    auto l = link();
    if (!l) return "no Expedition link is set";
    if (!l->send_mark(id, name, lat, lon)) return "the Expedition link is closed";
    return std::nullopt;
  }
};

std::shared_ptr<TracTracSession> TracTracSession::create(StatusCallback on_status,
                                                         MarksChangedCallback on_marks_changed,
                                                         SessionTimings timings) {
  return std::shared_ptr<TracTracSession>(
      new TracTracSession(std::move(on_status), std::move(on_marks_changed), std::move(timings)));
}

TracTracSession::TracTracSession(StatusCallback on_status, MarksChangedCallback on_marks_changed,
                                 SessionTimings timings)
    : state_(std::make_unique<State>()) {
  // The feed is handed on_status as it is, so a missing callback becomes one that does nothing.
  state_->on_status = on_status ? std::move(on_status) : [](const std::string&) {};
  state_->on_marks_changed = on_marks_changed ? std::move(on_marks_changed) : [] {};
  state_->timings = std::move(timings);
}

// The last owner is gone here, so the weak pointers in pending callbacks no longer lock and no new
// work starts on the session. Timers are cancelled first, and the feed is stopped outside
// live_ptr_mutex, as in _stop_feed_locked.
TracTracSession::~TracTracSession() {
  _cancel_marks_loaded_timer();
  _cancel_course_poll();
  std::shared_ptr<TracTracLiveUpdater> live;
  {
    std::lock_guard lock(state_->live_ptr_mutex);
    live = std::move(state_->live);
  }
  if (live) live->stop();
}

std::shared_ptr<ExpeditionUDP> TracTracSession::udp() const { return state_->link(); }

void TracTracSession::set_udp(std::shared_ptr<ExpeditionUDP> link) {
  std::lock_guard lock(state_->udp_mutex);
  state_->udp = std::move(link);
}

// ---------------------------------------------------------------------------------------------
// Loading and classes

bool TracTracSession::load_race(const std::string& url) {
  // Everything up to the writer lock fills tables that no other thread sees, and no lock is held
  // during the download. A bad URL, failed fetch or unusable document therefore returns false with
  // the current race, its feed and its timers untouched.
  State& s = *state_;
  std::optional<std::string> link = parse_tractrac_url(url);
  if (!link) {
    s.report("Could not extract a race JSON URL from the provided URL.");
    return false;
  }
  s.report("Fetching race data…");

  auto next = std::make_shared<RaceTables>();
  std::size_t static_with_position = 0;
  std::size_t dynamic = 0;
  std::size_t with_position = 0;
  try {
    json::value document = fetch_race_json(*link, s.timings.document_timeout_s);
    if (!document.is_object()) throw FetchError("The race document is not a JSON object.");
    auto data = std::make_shared<const json::value>(std::move(document));
    next->race_json_url = link;
    next->race_data = data;
    next->race_name = race_name_of(*data);
    next->marks = std::make_shared<const MarkMap>(extract_marks(*data));
    next->boats = extract_boats(*data).size();
    next->classes = std::make_shared<const ClassMap>(extract_classes(*data));
    next->is_historical = is_historical_race(*data, *link);
    next->mapitem_index = std::make_shared<const MapItemIndex>(build_mapitem_index(*data));
  } catch (const std::exception& error) {
    s.report(std::string("Failed to fetch race JSON: ") + error.what());
    return false;
  }
  // The records are not shared yet, so they are read without the position lock.
  for (const auto& entry : *next->marks) {
    const TracTracMark& mark = *entry.second;
    if (mark.is_static && mark.has_position()) ++static_with_position;
    if (!mark.is_static) ++dynamic;
    if (mark.has_position()) ++with_position;
  }

  {
    std::lock_guard writer(s.writer_mutex);
    auto current = s.snapshot();
    // A higher generation tells a course poll still downloading that its race has been replaced.
    next->generation = current->generation + 1;
    next->selected_class_id = select_class(current->selected_class_id, *next->classes);
    rebuild_course(*next);
    {
      std::lock_guard ids(s.mark_id_mutex);
      s.mark_udp_id.clear();
    }
    // These resets come before publish, so a thread that gets the new tables does not read values
    // left by the previous race.
    s.course_created.store(false);
    s.course_change_count.store(0);
    s.marks_history_loaded.store(false);
    s.publish(next);
  }
  // Cancelling does not interrupt a poll already under way; the changed generation and epoch end
  // it. The history wait is armed again by the next start_live.
  _cancel_course_poll();
  _cancel_marks_loaded_timer();

  const std::string marks_count = std::to_string(next->marks->size());
  const std::string boats = std::to_string(next->boats);
  if (next->is_historical) {
    s.report("Loaded: " + next->race_name + " — " + marks_count + " marks, " + boats +
             " boats (historical race: " + std::to_string(with_position) + " marks have positions; " +
             std::to_string(dynamic) +
             " dynamic marks need a live WebSocket feed which is no longer available for this archived event)");
  } else {
    s.report("Loaded: " + next->race_name + " — " + marks_count + " marks (" +
             std::to_string(static_with_position) + " static, " + std::to_string(dynamic) +
             " need live feed), " + boats + " boats");
  }
  s.marks_changed();
  return true;
}

void TracTracSession::set_selected_class(std::optional<std::string> class_id) {
  State& s = *state_;
  {
    std::lock_guard writer(s.writer_mutex);
    auto current = s.snapshot();
    if (current->selected_class_id == class_id) return;
    auto next = std::make_shared<RaceTables>(*current);
    next->selected_class_id = std::move(class_id);
    if (next->race_data) rebuild_course(*next);
    s.publish(std::move(next));
    // The next push has to announce the course again, since its marks are now those of another
    // class.
    s.course_created.store(false);
  }
  s.marks_changed();
}

TracTracSession::MarkList TracTracSession::marks_list() const { return sorted_marks(*marks()); }

std::shared_ptr<const MarkMap> TracTracSession::marks() const { return state_->snapshot()->marks; }
std::shared_ptr<const ClassMap> TracTracSession::classes() const { return state_->snapshot()->classes; }
std::shared_ptr<const json::value> TracTracSession::race_data() const { return state_->snapshot()->race_data; }
std::optional<std::string> TracTracSession::race_json_url() const { return state_->snapshot()->race_json_url; }
std::optional<std::string> TracTracSession::selected_class_id() const {
  return state_->snapshot()->selected_class_id;
}
std::string TracTracSession::race_name() const { return state_->snapshot()->race_name; }
bool TracTracSession::is_historical() const { return state_->snapshot()->is_historical; }
std::size_t TracTracSession::boat_count() const { return state_->snapshot()->boats; }
TracTracSession::MarkList TracTracSession::course_marks() const { return *state_->snapshot()->course; }

std::vector<std::string> TracTracSession::course_control_points() const {
  auto tables = state_->snapshot();
  std::vector<std::string> out;
  out.reserve(tables->control_points->size());
  for (const auto& cp : *tables->control_points) out.push_back(as_text(&cp));
  return out;
}

MarkPosition TracTracSession::position_of(const TracTracMark& mark) const {
  std::lock_guard lock(state_->position_lock);
  return MarkPosition{mark.lat, mark.lon, mark.last_update};
}

// ---------------------------------------------------------------------------------------------
// Pushing to Expedition

std::string TracTracSession::_mark_name(const TracTracMark& mark) {
  // The prefix counts towards the 50 characters, which leaves 47 for the display name.
  return utf8_prefix("TT " + mark.display_name, 50);
}

std::string TracTracSession::_quoted_name(std::string_view name) { return quote_like_repr(name); }

int TracTracSession::_get_udp_mark_id(const std::string& mark_id) {
  std::lock_guard lock(state_->mark_id_mutex);
  // size() is evaluated before the insertion, so numbers run 0, 1, 2 in order of first use; a
  // known mark gets its old number back and the map does not grow.
  auto [it, inserted] = state_->mark_udp_id.try_emplace(mark_id, static_cast<int>(state_->mark_udp_id.size()));
  return it->second;
}

// Sends the marks in the given order with a pause after each success, and returns how many went
// out. Marks without a position are passed over and use up no number. A failed send is reported
// and the loop goes on.
int TracTracSession::_send_marks(const MarkList& marks) {
  State& s = *state_;
  int sent = 0;
  for (const auto& mark : marks) {
    const MarkPosition pos = position_of(*mark);
    if (!pos.has_position()) continue;
    const int id = _get_udp_mark_id(mark->uuid);
    if (auto error = s.send_mark(id, _mark_name(*mark), *pos.lat, *pos.lon)) {
      s.report("UDP error sending mark " + _quoted_name(mark->display_name) + ": " + *error);
      continue;
    }
    {
      // Stores the position that was sent, not the mark's present one, which may have changed
      // since it was copied; _on_live_position measures movement from here. last_sent_time stays
      // as it was, so a push does not hold back the next live move.
      std::lock_guard lock(s.position_lock);
      mark->last_sent_lat = pos.lat;
      mark->last_sent_lon = pos.lon;
    }
    ++sent;
    s.pause();
  }
  return sent;
}

// Sends the selected class's course, or all marks with a position when the course is empty.
// Without a link it returns before touching course_created, so the announcement is still due once
// a link is set.
int TracTracSession::push_marks_to_expedition() {
  State& s = *state_;
  auto tables = s.snapshot();
  const bool from_course = !tables->course->empty();
  if (!s.link()) {
    s.report("UDP not configured – open Settings to connect to Expedition.");
    return 0;
  }
  // Only the first of overlapping pushes announces the course.
  if (!s.course_created.exchange(true)) {
    if (auto error = s.send_course("TT")) {
      s.report("UDP error sending CREATECOURSE: " + *error);
    } else {
      s.pause();
    }
  }
  const int sent = _send_marks(from_course ? *tables->course : sorted_marks(*tables->marks));
  s.report(std::string("Sent ") + std::to_string(sent) +
           (from_course ? " course mark(s) to Expedition via UDP." : " mark(s) to Expedition via UDP."));
  return sent;
}

// ---------------------------------------------------------------------------------------------
// Live feed

bool TracTracSession::start_live() {
  State& s = *state_;
  auto tables = s.snapshot();
  if (!tables->race_data) {
    s.report("No race loaded.");
    return false;
  }
  std::vector<std::string> servers = get_dataservers(*tables->race_data);
  if (servers.empty()) {
    s.report("No WebSocket data servers found in race data.");
    return false;
  }
  if (tables->is_historical) {
    s.report(
        "Warning: this appears to be a historical/archived race. The live WebSocket feed is no longer "
        "available. Only marks with baked-in static positions can be used.");
  }

  // The session owns the feed; a shared pointer in its callbacks would form a cycle and keep both
  // alive.
  std::weak_ptr<TracTracSession> weak = weak_from_this();
  auto on_position = [weak](std::string_view id, double lat, double lon, std::optional<std::uint64_t> ts) {
    if (auto self = weak.lock()) self->_on_live_position(id, lat, lon, ts);
  };
  auto on_history = [weak](int seq_type) {
    if (auto self = weak.lock()) self->_on_sequence_history_loaded(seq_type);
  };
  {
    std::lock_guard serial(s.live_mutex);
    // A renewal and a Load may overlap: never leave an earlier feed running unheld.
    _stop_feed_locked();
    auto feed = TracTracLiveUpdater::create(std::move(servers), on_position, s.on_status, on_history,
                                            s.timings.feed);
    {
      std::lock_guard lock(s.live_ptr_mutex);
      // Stored before start, so is_live and a later stop can find the feed from its first moment.
      s.live = feed;
    }
    feed->start();
    // A pending wait or poll keeps its schedule across a renewal; only a missing one is armed.
    _arm_marks_loaded_timer();
    if (!tables->is_historical) _schedule_course_poll(false);
  }
  return true;
}

// The caller holds live_mutex. The pointer is taken out under live_ptr_mutex and the feed stopped
// after that lock is released, so is_live answers false at once instead of waiting for the stop.
void TracTracSession::_stop_feed_locked() {
  std::shared_ptr<TracTracLiveUpdater> feed;
  {
    std::lock_guard lock(state_->live_ptr_mutex);
    feed.swap(state_->live);
  }
  if (feed) feed->stop();
}

void TracTracSession::stop_live(bool silent) {
  State& s = *state_;
  {
    std::lock_guard serial(s.live_mutex);
    // A silent stop is the first half of a renewal: the timers keep running across it.
    if (!silent) {
      _cancel_marks_loaded_timer();
      _cancel_course_poll();
    }
    _stop_feed_locked();
  }
  // Reported after live_mutex is released, so a status callback may start or stop the feed without
  // locking it twice.
  if (!silent) s.report("Live updates stopped.");
}

bool TracTracSession::is_live() const {
  std::shared_ptr<TracTracLiveUpdater> feed;
  {
    std::lock_guard lock(state_->live_ptr_mutex);
    feed = state_->live;
  }
  return feed && feed->is_running();
}

// Starts the fallback for a feed that sends no history message: after history_wait the marks are
// pushed anyway. A wait already pending is left alone, so repeated renewals cannot postpone it.
void TracTracSession::_arm_marks_loaded_timer() {
  State& s = *state_;
  std::lock_guard lock(s.timers_mutex);
  if (s.marks_loaded_timer && s.marks_loaded_timer->pending()) return;
  if (s.marks_history_loaded.load()) return;  // the wait is over for this load
  std::weak_ptr<TracTracSession> weak = weak_from_this();
  s.marks_loaded_timer = OneShotTimer::start("MarksHistoryTimer", s.timings.history_wait, [weak] {
    if (auto self = weak.lock()) self->_ensure_marks_history_loaded();
  });
}

// The timer is cancelled after timers_mutex is released, because its callback takes the same mutex
// through _ensure_marks_history_loaded.
void TracTracSession::_cancel_marks_loaded_timer() {
  std::shared_ptr<OneShotTimer> timer;
  {
    std::lock_guard lock(state_->timers_mutex);
    timer.swap(state_->marks_loaded_timer);
  }
  if (timer) timer->cancel();
}

void TracTracSession::_on_sequence_history_loaded(int seq_type) {
  if (std::find(_MARK_SEQ_TYPES.begin(), _MARK_SEQ_TYPES.end(), seq_type) == _MARK_SEQ_TYPES.end()) return;
  if (state_->marks_history_loaded.load()) return;
  _ensure_marks_history_loaded();
}

void TracTracSession::_ensure_marks_history_loaded() {
  _cancel_marks_loaded_timer();
  // One step, so that the feed thread and the timer thread never both push.
  if (state_->marks_history_loaded.exchange(true)) return;
  push_marks_to_expedition();
}

// Stores a report and, if the mark may be sent and has moved far enough, forwards it. Reports for
// unknown marks or with an old feed time end without a callback; the rest end in marks_changed,
// sent or not. The position lock is held for the store and again for recording the send, not
// during the send itself.
void TracTracSession::_on_live_position(std::string_view uuid, double lat, double lon,
                                        std::optional<std::uint64_t> timestamp_ms) {
  State& s = *state_;
  auto tables = s.snapshot();
  const auto* found = tables->marks->find(uuid);
  if (found == nullptr) return;
  TracTracMark& mark = **found;

  bool moved = false;
  std::optional<double> last_sent_time;
  {
    std::lock_guard lock(s.position_lock);
    // An equal stamp counts as old: after 5000, a report of 5000 or 4000 is dropped and 5001
    // taken. If either side has no stamp, the test is skipped.
    if (timestamp_ms && mark.last_ts_ms && *timestamp_ms <= *mark.last_ts_ms) return;
    // Moved means: away from what Expedition last got, so a move held back by the one-second
    // limit still goes out at the mark's next report.
    moved = !mark.last_sent_lat || !mark.last_sent_lon ||
            std::fabs(lat - *mark.last_sent_lat) > _POSITION_THRESHOLD ||
            std::fabs(lon - *mark.last_sent_lon) > _POSITION_THRESHOLD;
    mark.lat = lat;
    mark.lon = lon;
    mark.last_update = wall_clock_seconds();
    if (timestamp_ms) mark.last_ts_ms = timestamp_ms;
    last_sent_time = mark.last_sent_time;
  }

  // The mark's new position is kept even when it may not be sent, so a later push uses it. An
  // empty course_uuids lets every mark through.
  if (!s.marks_history_loaded.load() ||
      (!tables->course_uuids->empty() && tables->course_uuids->count(mark.uuid) == 0)) {
    s.marks_changed();
    return;
  }

  const double now = wall_clock_seconds();
  // With a limit of 1 s and a last send at 100.0, a move at 100.4 waits and one at 101.0 goes out.
  // A mark without an earlier live send is not held back.
  if (moved && (!last_sent_time || now - *last_sent_time >= s.timings.min_live_send_interval_s)) {
    if (auto link = s.link()) {
      const int id = _get_udp_mark_id(mark.uuid);
      // A failed send records nothing, so the next move goes out without waiting.
      if (link->send_mark(id, _mark_name(mark), lat, lon)) {
        std::lock_guard lock(s.position_lock);
        mark.last_sent_lat = lat;
        mark.last_sent_lon = lon;
        mark.last_sent_time = now;
      }
    }
  }
  s.marks_changed();
}

bool TracTracSession::marks_history_loaded() const { return state_->marks_history_loaded.load(); }
int TracTracSession::course_change_count() const { return state_->course_change_count.load(); }

bool TracTracSession::marks_loaded_timer_pending() const {
  std::lock_guard lock(state_->timers_mutex);
  return state_->marks_loaded_timer && state_->marks_loaded_timer->pending();
}

bool TracTracSession::course_poll_pending() const {
  std::lock_guard lock(state_->timers_mutex);
  return state_->course_poll_timer && state_->course_poll_timer->pending();
}

// ---------------------------------------------------------------------------------------------
// Course change watch

void TracTracSession::_schedule_course_poll(bool replace_pending, std::optional<std::uint64_t> epoch) {
  // With replace_pending false a pending poll keeps its schedule, which is what start_live relies
  // on; a finished poll passes true. A poll schedules its successor, and that makes the chain.
  State& s = *state_;
  std::shared_ptr<OneShotTimer> replaced;
  {
    std::lock_guard lock(s.timers_mutex);
    // A poll passes the epoch it began with. If it began at 2 and a cancel raised the epoch to 3,
    // its chain ends here.
    if (epoch && *epoch != s.course_poll_epoch) return;
    if (s.course_poll_timer && s.course_poll_timer->pending()) {
      if (!replace_pending) return;
      replaced = s.course_poll_timer;
    }
    const std::uint64_t seq = ++s.course_poll_seq;
    std::weak_ptr<TracTracSession> weak = weak_from_this();
    s.course_poll_timer = OneShotTimer::start("CoursePollTimer", s.timings.course_poll_interval, [weak, seq] {
      auto self = weak.lock();
      if (!self) return;
      {
        std::lock_guard fired(self->state_->timers_mutex);
        // Clears the pointer only if no newer timer has taken its place: callback 4 leaves the
        // timer of 5 alone.
        if (self->state_->course_poll_seq == seq) self->state_->course_poll_timer.reset();
      }
      self->_poll_course();
    });
  }
  if (replaced) replaced->cancel();
}

void TracTracSession::_cancel_course_poll() {
  std::shared_ptr<OneShotTimer> timer;
  {
    std::lock_guard lock(state_->timers_mutex);
    timer.swap(state_->course_poll_timer);
    // Raised under the same lock as the swap, so a poll either schedules before the cancel, and
    // its timer is taken here, or finds the epoch changed.
    ++state_->course_poll_epoch;
  }
  if (timer) timer->cancel();
}

void TracTracSession::_poll_course() {
  State& s = *state_;
  std::uint64_t epoch = 0;
  {
    std::lock_guard lock(s.timers_mutex);
    epoch = s.course_poll_epoch;
  }
  auto tables = s.snapshot();
  // Ends the chain: nothing is scheduled here, and a later start_live can arm a new poll.
  if (!tables->race_json_url || !is_live()) return;
  const std::uint64_t generation = tables->generation;

  json::value document;
  try {
    document = fetch_race_json(*tables->race_json_url, s.timings.document_timeout_s);
    if (!document.is_object()) throw FetchError("The race document is not a JSON object.");
  } catch (const std::exception& error) {
    // A poll that outlived its race reports nothing and ends its chain.
    if (s.snapshot()->generation != generation) return;
    s.report(std::string("Course poll failed: ") + error.what());
    _schedule_course_poll(true, epoch);
    return;
  }

  std::string course_name;
  std::shared_ptr<const RaceTables> changed;
  {
    std::lock_guard writer(s.writer_mutex);
    // Read again, because the class may have been switched during the download; the route is
    // chosen for the class selected now.
    auto current = s.snapshot();
    if (current->generation != generation) return;
    std::vector<json::value> cps = route_cps(document, current->selected_class_id);
    // A document without control points is not taken as a change, so the course stays. The
    // comparison covers order as well: A, B against B, A is a change.
    if (!cps.empty() && cps != *current->control_points) {
      // fetch_add returns the old count: 0 gives TTChange1, then 1 gives TTChange2. A load starts
      // the count afresh.
      course_name = "TTChange" + std::to_string(s.course_change_count.fetch_add(1) + 1);
      auto data = std::make_shared<const json::value>(std::move(document));
      auto next = std::make_shared<RaceTables>(*current);
      // Known marks keep their records, positions and numbers; only new ones join at the end.
      auto marks = std::make_shared<MarkMap>(*current->marks);
      for (const auto& entry : extract_marks(*data)) {
        if (!marks->contains(entry.first)) marks->put(entry.first, entry.second);
      }
      next->marks = std::move(marks);
      next->mapitem_index = std::make_shared<const MapItemIndex>(build_mapitem_index(*data));
      next->race_data = data;
      // Race name, classes, boats and generation stay those of the load; the course is rebuilt
      // from the new data and the merged marks.
      rebuild_course(*next);
      s.publish(next);
      changed = std::move(next);
    }
  }

  // Sending happens after writer_mutex is released, since the pauses between marks would otherwise
  // hold up loads and class switches.
  if (changed) {
    s.report("Course change detected → " + course_name);
    if (!s.link()) {
      s.marks_changed();
    } else {
      if (auto error = s.send_course(course_name)) {
        s.report("UDP error sending CREATECOURSE: " + *error);
      } else {
        s.pause();
      }
      // Uses the course published above rather than a new snapshot, so the marks match the
      // announced name even if the class is switched meanwhile.
      const int sent = _send_marks(*changed->course);
      s.report("Sent " + std::to_string(sent) + " course mark(s) for " + course_name + ".");
      s.marks_changed();
    }
  }
  _schedule_course_poll(true, epoch);
}

}  // namespace quaymark
