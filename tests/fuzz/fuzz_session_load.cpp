// The forwarder loading arbitrary document bodies from a local HTTP server, then switching through
// its classes: the load step as the window runs it, routes and class choice included.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "forwarding/forwarder.hpp"
#include "fuzz/fuzz_checks.hpp"
#include "support/http_server.hpp"
#include "tractrac/document/race_document.hpp"

namespace {

using quaymark::fuzz::require;

// The body the server answers with; the fuzzer sets it before each load.
struct Served {
  std::mutex lock;
  std::string body;
};

Served& served() {
  static Served instance;
  return instance;
}

// The server keeps every request it answered, so a long run replaces it now and then to keep its
// memory bounded. The last one lives until the process ends.
quaymark::test::TestHttpServer& server() {
  constexpr int LOADS_PER_SERVER = 2000;
  static std::unique_ptr<quaymark::test::TestHttpServer> instance;
  static int uses = 0;
  if (!instance || ++uses >= LOADS_PER_SERVER) {
    uses = 0;
    instance = std::make_unique<quaymark::test::TestHttpServer>();
    instance->route("/race.json", [](const quaymark::test::RecordedRequest&) {
      std::lock_guard guard(served().lock);
      return quaymark::test::respond(200, served().body);
    });
  }
  return *instance;
}

void check_course(const quaymark::RaceStore& race) {
  const auto marks = race.marks();
  std::set<const quaymark::TracTracMark*> seen;
  for (const auto& mark : race.course_marks()) {
    require(mark != nullptr, "a course mark is a mark");
    const auto* filed = marks->find(mark->uuid);
    require(filed != nullptr && filed->get() == mark.get(), "the course holds the mark table's own records");
    require(seen.insert(mark.get()).second, "every mark stands once in the course");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  const std::string link = server().url("/race.json");
  {
    std::lock_guard guard(served().lock);
    served().body = body;
  }

  // Reported on the forwarder's thread; copied here once the load has returned.
  std::mutex reported_lock;
  std::vector<std::string> reported;
  quaymark::ForwarderEvents events;
  events.on_status = [&](const std::string& message) {
    std::lock_guard guard(reported_lock);
    reported.push_back(message);
  };
  // No outputs: a load sends nothing.
  quaymark::Forwarder forwarder(std::move(events), {});
  const quaymark::RaceStore& race = forwarder.race();
  const bool loaded = forwarder.load_race(link);
  const std::vector<std::string> messages = [&] {
    std::lock_guard guard(reported_lock);
    return reported;
  }();

  bool parses = false;
  try {
    parses = quaymark::parse_race_json(body).is_object();
  } catch (const quaymark::FetchError&) {
  }
  require(loaded == parses, "a race loads exactly when its body is a JSON object");
  require(!messages.empty(), "a load always reports");
  for (const std::string& message : messages)
    require(quaymark::fuzz::is_valid_utf8(message), "reports are UTF-8");
  if (!loaded) {
    require(messages.back().starts_with("Failed to fetch race JSON: "), "a failed load says so");
    require(race.race_data() == nullptr && race.marks()->empty(), "a failed load changes nothing");
    return 0;
  }
  // The load line comes after the fetch line; only lines about the race's own faults follow it.
  require(messages.size() >= 2 && messages[1].starts_with("Loaded: "), "a load reports the race");
  for (std::size_t i = 2; i < messages.size(); ++i) {
    require(messages[i].starts_with("Marks ") || messages[i].find(" more mark") != std::string::npos ||
                messages[i].starts_with("Course: "),
            "after the load line only duplicate ids and course faults are reported");
  }
  require(race.race_json_url() == link, "the loaded link is kept");

  const auto classes = race.classes();
  const auto selected = race.selected_class_id();
  if (classes->size() <= 1) {
    require(!selected, "with one class or none no class is selected");
  } else {
    require(selected && classes->contains(*selected), "with several classes one of them is selected");
  }
  require(race.marks_list().size() == race.marks()->size(), "the sorted list holds every mark");
  check_course(race);

  // Every class, then none: the course is rebuilt from the same document each time.
  for (const auto& entry : *classes) {
    forwarder.set_selected_class(entry.first);
    require(race.selected_class_id() == entry.first, "the chosen class is selected");
    check_course(race);
  }
  forwarder.set_selected_class(std::nullopt);
  check_course(race);

  // Loading the same body again keeps the selection.
  forwarder.set_selected_class(selected);
  require(forwarder.load_race(link), "the same body loads again");
  require(race.selected_class_id() == selected, "reloading the race keeps its class");
  return 0;
}
