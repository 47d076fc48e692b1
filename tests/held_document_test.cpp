// The race document held with its own memory, and the insertion-ordered map behind the readers.
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/threads.hpp"
#include "support/http_server.hpp"
#include "tractrac/document/ordered_map.hpp"
#include "tractrac/document/race_document.hpp"

namespace quaymark {
namespace {

namespace json = boost::json;

// The failure text of `call`, or "" when it succeeds.
template <class Call>
std::string failure_of(Call&& call) {
  // Just FetchError is caught; an exception of another type leaves the helper and fails the test
  // under GoogleTest.
  try {
    call();
  } catch (const FetchError& error) {
    return error.what();
  }
  return "";
}

// A document whose tree needs many times its own size: tiny members, each a value, a key and a
// slot of its own.
std::string tiny_members(int count) {
  // The first element goes in without a comma because JSON allows none before or after a list. A
  // count of 2 gives {"list":[{},{}],"members":{"0":0,"1":0}}, with distinct keys because each is
  // the loop index.
  std::string text = "{\"list\":[";
  for (int i = 0; i < count; ++i) text += i == 0 ? "{}" : ",{}";
  text += "],\"members\":{";
  for (int i = 0; i < count; ++i) {
    text += i == 0 ? "\"" : ",\"";
    text += std::to_string(i);
    text += "\":0";
  }
  text += "}}";
  return text;
}

// ---------------------------------------------------------------------------------------------
// The held document

TEST(ParseRaceDocument, SameValueAndSameFailuresAsTheValueForm) {
  // The value form is the reference: both forms parse the same body, their failure texts are
  // compared first, and then either the two trees or the absence of a document is checked.
  struct Case {
    const char* shows;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"a race with marks", R"({"raceName":"Race","mapItems":[{"name":"Start","positionedItems":[)"
                            R"({"uuid":"a","positions":[{"x":5.1,"y":60.2}]},{"uuid":"b","lat":"60.3"}]}]})"},
      {"texts beyond the inline size and escapes",
       R"({"d":"a text long enough to be stored apart \u00e9\n"})"},
      {"a duplicate key keeps the last value", R"({"k":1,"k":"two"})"},
      {"a top level that is not an object", "[1,2.5,null,true]"},
      {"a tree many times the size of its text", tiny_members(5000)},
      {"ill-formed UTF-8", "{\"n\":\"\xc0\x80\"}"},
      {"a JSON fault", R"({"a":1,})"},
      {"nothing but blanks", " \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shows);
    json::value by_value;
    // On failure by_value stays null, so the text returned here, not the value, decides which
    // branch below applies.
    std::string value_failure = failure_of([&] { by_value = parse_race_json(c.body); });
    std::shared_ptr<const json::value> held;
    std::string held_failure = failure_of([&] { held = parse_race_document(c.body); });
    // An empty text stands for success, so this one comparison also catches a body that one form
    // accepts and the other refuses.
    EXPECT_EQ(held_failure, value_failure);
    if (value_failure.empty()) {
      // ASSERT leaves the test at once, which keeps the dereferences below from meeting a null
      // pointer.
      ASSERT_NE(held, nullptr);
      EXPECT_EQ(*held, by_value);
      // A plain Boost.JSON parse is a second reference, so a mistake shared by both forms would
      // still show.
      EXPECT_EQ(*held, json::parse(c.body));
    } else {
      EXPECT_EQ(held, nullptr);
    }
  }
}

// The expected numbers come from the body: p1 and p2 share the item name "Gate" and are told apart
// by a number, and p1 counts as a mark although it has no coordinates.
TEST(ParseRaceDocument, ReadersGiveTheSameAsOnTheValueForm) {
  const std::string body =
      R"({"mapItems":[{"name":"Gate","positionedItems":[{"uuid":"p1"},{"uuid":"p2","x":"5.5","y":"60.5"}]}],)"
      R"("competitors":{"k1":{"uuid":"c1"},"k2":{"uuid":"c2"},"k3":{"uuid":"c1"}},)"
      R"("classes":[{"UUID":"class-0001","Name":"  "}]})";
  std::shared_ptr<const json::value> held = parse_race_document(body);
  MarkMap marks = extract_marks(*held);
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_EQ(marks.entries()[0].second->display_name, "Gate 1");
  EXPECT_EQ(marks.entries()[1].second->display_name, "Gate 2");
  // The coordinate is the text "60.5" in the body, so the reader has to turn it into a number.
  EXPECT_EQ(marks.entries()[1].second->lat, 60.5);
  // Three competitors give two boats because k1 and k3 carry the same uuid, c1.
  EXPECT_EQ(extract_boats(*held).size(), 2u);
  ClassMap classes = extract_classes(*held);
  ASSERT_EQ(classes.size(), 1u);
  // The class name holds nothing but blanks, so the first eight characters of the UUID
  // "class-0001" take its place.
  EXPECT_EQ(classes.entries()[0].second, "class-00");
}

TEST(ParseRaceDocument, PartsLiveAsLongAsAnyHolderOfThePointer) {
  std::shared_ptr<const json::value> items;
  {
    std::shared_ptr<const json::value> race =
        parse_race_document(R"({"mapItems":[{"uuid":"a map item id long enough to be stored apart"}]})");
    // The aliasing constructor shares ownership of the whole document while pointing at one
    // element. When race leaves the block, items is the last owner and keeps the memory alive.
    items = std::shared_ptr<const json::value>(race, &race->at("mapItems"));
    // No reference count per element: the parts refer to the document's memory plainly.
    EXPECT_FALSE(items->storage().is_shared());
    // A trivial deallocate means the values need not hand back their pieces one by one; the memory
    // goes away with its resource.
    EXPECT_TRUE(items->storage().is_deallocate_trivial());
  }
  EXPECT_EQ(json::serialize(*items), R"([{"uuid":"a map item id long enough to be stored apart"}])");
  // A part copied onto a storage of its own outlives the document.
  json::value own(*items, json::storage_ptr());
  // This drops the last owner of the document, so the check that follows reads nothing but the
  // copy's own memory.
  items.reset();
  EXPECT_EQ(own.at(0).at("uuid").as_string(), "a map item id long enough to be stored apart");
}

// Four threads copy and extend parts of one document at the same time. The copies draw on the
// document's memory, so its allocation has to withstand concurrent use.
TEST(ParseRaceDocument, CopiesOfPartsOnSeveralThreadsAtOnce) {
  std::string body = R"({"competitors":[)";
  for (int i = 0; i < 300; ++i) {
    body += i == 0 ? "" : ",";
    body += R"({"uuid":"competitor-)";
    body += std::to_string(i);
    body += R"(-0000-0000-0000-000000000000","description":"free text that needs memory of its own"})";
  }
  body += "]}";
  const std::shared_ptr<const json::value> race = parse_race_document(body);
  // Taken before the threads start, this text later shows whether their work altered the shared
  // document.
  const std::string expected = json::serialize(*race);
  std::atomic<int> equal{0};
  std::vector<BackgroundThread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.push_back(BackgroundThread::start("HeldCopy" + std::to_string(t), [&] {
      bool all = true;
      for (int i = 0; i < 50; ++i) {
        json::value copy = race->at("competitors");  // allocates from the document's memory
        copy.as_array().emplace_back("another text that needs memory of its own");
        // The copy has 300 competitors plus the one appended text, hence 301. Element 7 is
        // compared with the original to reveal memory handed out twice.
        all = all && copy.as_array().size() == 301 && copy.at(7) == race->at("competitors").at(7);
      }
      if (all) ++equal;
    }));
  }
  // The counter is read after the waits, since a thread adds to it just once, at the end of its 50
  // rounds.
  for (const BackgroundThread& thread : threads) ASSERT_TRUE(thread.wait_for(std::chrono::seconds(60)));
  EXPECT_EQ(equal.load(), 4);
  EXPECT_EQ(json::serialize(*race), expected);
}

TEST(FetchRaceDocument, SameDocumentAndFailuresAsTheValueForm) {
  test::TestHttpServer server;
  const std::string document = R"({"raceName":"Test race","mapItems":[]})";
  server.route("/race.json", test::respond(200, document));
  server.route("/gone.json", test::respond(404, "", "Not Found"));
  server.route("/broken.json", test::respond(200, "{\"raceName\":"));

  std::shared_ptr<const json::value> held = fetch_race_document(server.url("/race.json"));
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(*held, json::parse(document));
  // One path fails by its status and the other by its cut-off body, so both kinds of failure are
  // compared.
  for (const char* path : {"/gone.json", "/broken.json"}) {
    SCOPED_TRACE(path);
    std::string by_value = failure_of([&] { fetch_race_json(server.url(path)); });
    // Without this check, two calls that both succeed would compare equal as empty texts.
    EXPECT_FALSE(by_value.empty());
    EXPECT_EQ(failure_of([&] { fetch_race_document(server.url(path)); }), by_value);
  }
}

// ---------------------------------------------------------------------------------------------
// The insertion-ordered map

// The value stored under `key`, or nothing.
template <class Value>
std::optional<Value> value_of(const InsertionOrderedMap<Value>& map, std::string_view key) {
  // Returning an optional copy lets a test compare with a plain value while an absent key stays
  // distinct from a stored 0 or "".
  const Value* found = map.find(key);
  if (found == nullptr) return std::nullopt;
  return *found;
}

TEST(InsertionOrderedMap, KeepsFirstInsertionOrderThroughGrowth) {
  InsertionOrderedMap<int> map;
  EXPECT_EQ(map.find("absent"), nullptr);  // before any table exists
  EXPECT_EQ(map.find(""), nullptr);
  const int count = 5000;  // many times the first table, so it is rebuilt again and again
  for (int i = 0; i < count; ++i) map.put("key-" + std::to_string(i), i);
  map.put("key-17", -17);  // replaced in place
  // put_new refuses a key that is present and keeps its value, so the loop below still expects 18
  // for key-18.
  EXPECT_FALSE(map.put_new("key-18", -18));
  EXPECT_TRUE(map.put_new("", 99));

  ASSERT_EQ(map.size(), static_cast<std::size_t>(count) + 1);
  for (int i = 0; i < count; ++i) {
    // Position i must still hold key-i, including position 17, whose value was replaced after the
    // later keys had been added.
    ASSERT_EQ(map.entries()[static_cast<std::size_t>(i)].first, "key-" + std::to_string(i));
    EXPECT_EQ(value_of(map, "key-" + std::to_string(i)), i == 17 ? -17 : i);
  }
  EXPECT_EQ(map.entries().back().first, "");
  EXPECT_EQ(value_of(map, ""), 99);
  // The indexes end at 4999, so this is the first unused one; the next check shows that a mere
  // prefix of stored keys does not match.
  EXPECT_FALSE(map.contains("key-5000"));
  EXPECT_FALSE(map.contains("key-"));
}

TEST(InsertionOrderedMap, ReservedAndCopiedMapsStayIndependent) {
  InsertionOrderedMap<std::string> map;
  map.reserve(3);
  map.put("a", "1");
  map.put("b", "2");
  // The copy is made while the map has two entries and room reserved for a third, so adding "c"
  // must not reach the original through shared storage.
  InsertionOrderedMap<std::string> copy = map;
  copy.put("c", "3");
  copy.put("a", "one");
  for (int i = 100; i < 200; ++i) {  // the copy alone grows
    std::string key = "x";
    key += std::to_string(i);
    copy.put_new(key, "x");
  }

  EXPECT_EQ(map.size(), 2u);
  EXPECT_EQ(value_of(map, "a"), "1");
  EXPECT_FALSE(map.contains("c"));
  // The sum is a, b and c plus x100 to x199: 3 + 100 = 103. Replacing the value of "a" adds
  // nothing and leaves it at position 0.
  EXPECT_EQ(copy.size(), 103u);
  EXPECT_EQ(copy.entries()[0].first, "a");
  EXPECT_EQ(value_of(copy, "a"), "one");
  EXPECT_EQ(value_of(copy, "x199"), "x");
}

}  // namespace
}  // namespace quaymark
