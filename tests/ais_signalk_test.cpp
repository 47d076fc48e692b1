// The AIS output read by a real Signal K server: our sentences on UDP as the server's NMEA 0183
// data connection, and the marks back from its REST API as aids to navigation, each under its
// MMSI with its name, position, type of aid and virtual flag.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "outputs/ais/ais_sink.hpp"
#include "outputs/nmea/nmea_udp.hpp"
#include "signalk_test_server.hpp"
#include "support/udp_listener.hpp"
#include "support/wait.hpp"

namespace quaymark {
namespace {

namespace json = boost::json;

// A UDP port nothing listens on right now.
unsigned short free_udp_port() {
  const test::UdpListener probe;
  return probe.port();
}

// The server's value of `path` below `node` ("navigation.position"), or nullptr.
const json::value* value_at(const json::object& node, std::initializer_list<std::string_view> path) {
  const json::object* at = &node;
  const json::value* found = nullptr;
  for (const auto key : path) {
    found = at->if_contains(key);
    if (found == nullptr || !found->is_object()) return nullptr;
    at = &found->get_object();
  }
  return at->if_contains("value");
}

TEST(AisSignalk, TheServerShowsEveryMarkAsAnAidToNavigation) {
  const unsigned short port = free_udp_port();
  const std::string provider =
      R"("pipedProviders": [{"id": "quaymark-ais", "enabled": true, "pipeElements": [{"type": )"
      R"("providers/simple", "options": {"logging": false, "type": "NMEA0183", "subOptions": )"
      R"({"type": "udp", "port": ")" +
      std::to_string(port) + R"("}}}]}])";
  const test::SignalkTestServer server(test::SignalkTestServer::Security::off, std::nullopt, provider);
  ASSERT_EQ(server.error(), "");

  AisSink sink;
  sink.set_transport(NmeaUdp::create("127.0.0.1", port));
  sink.race_loaded("https://example.org/race.json");
  SinkCourse course;
  course.route = {{"pin", "Start Pin", 50.7712, -1.2985},
                  {"boat", "Committee Boat End", 50.7702, -1.2901},
                  {"w1", "Windward Mark Number One East", 50.8, -1.25},
                  {"pin", "Start Pin", 50.7712, -1.2985},
                  {"boat", "Committee Boat End", 50.7702, -1.2901}};
  struct Expected {
    std::string name;
    int aid_type;
    double lat;
    double lon;
  };
  const std::vector<Expected> expected = {{"START PIN", 1, 50.7712, -1.2985},
                                          {"COMMITTEE BOAT END", 1, 50.7702, -1.2901},
                                          // The server's decoder reads the name field, not its
                                          // extension (gpsdecode reads both).
                                          {"WINDWARD MARK NUMBER", 30, 50.8, -1.25}};
  json::object atons;
  // UDP may reach the server before its data connection listens: each round sends the marks again,
  // as the heartbeat would.
  const bool all_shown = test::wait_until(
      [&] {
        EXPECT_EQ(sink.begin_course(course, true), std::nullopt);
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(sink.send_mark(course.route[i]), std::nullopt);
        const auto answer = signalk::exchange({"GET", server.url("/signalk/v1/api/atons"), "", ""});
        if (answer.status != 200) return false;
        boost::system::error_code ec;
        const json::value body = json::parse(answer.body, ec);
        if (ec || !body.is_object()) return false;
        atons = body.get_object();
        std::size_t named = 0;
        for (const auto& [urn, aton] : atons) named += aton.is_object() && aton.get_object().contains("name");
        return named >= expected.size();
      },
      std::chrono::seconds(30));
  ASSERT_TRUE(all_shown) << json::serialize(atons);
  ASSERT_EQ(atons.size(), expected.size()) << json::serialize(atons);

  for (const auto& mark : expected) {
    SCOPED_TRACE(mark.name);
    const json::object* found = nullptr;
    std::string urn;
    for (const auto& [key, aton] : atons) {
      const json::value* name = aton.as_object().if_contains("name");
      if (name != nullptr && name->is_string() && name->get_string() == mark.name) {
        found = &aton.as_object();
        urn = std::string(key);
      }
    }
    ASSERT_NE(found, nullptr) << json::serialize(atons);
    // urn:mrn:imo:mmsi:99 MID 6 xxx, with the default MID 200.
    EXPECT_EQ(urn.rfind("urn:mrn:imo:mmsi:992006", 0), 0u) << urn;
    EXPECT_EQ(urn.size(), std::string("urn:mrn:imo:mmsi:").size() + 9) << urn;
    const json::value* position = value_at(*found, {"navigation", "position"});
    ASSERT_NE(position, nullptr) << json::serialize(*found);
    EXPECT_NEAR(position->at("latitude").to_number<double>(), mark.lat, 1e-6);
    EXPECT_NEAR(position->at("longitude").to_number<double>(), mark.lon, 1e-6);
    const json::value* type = value_at(*found, {"atonType"});
    ASSERT_NE(type, nullptr) << json::serialize(*found);
    EXPECT_EQ(type->at("id").to_number<int>(), mark.aid_type);
    const json::value* virtual_flag = value_at(*found, {"virtual"});
    ASSERT_NE(virtual_flag, nullptr) << json::serialize(*found);
    EXPECT_TRUE(virtual_flag->as_bool());
  }
}

}  // namespace
}  // namespace quaymark
