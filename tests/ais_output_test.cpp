// The AIS output's member of the settings file: its defaults, the values the Settings dialog
// refuses (each naming its field), and what Save writes, read back the same.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "outputs/ais/ais_output.hpp"

namespace quaymark {
namespace {

namespace json = boost::json;

TEST(AisOutput, AMissingOrBrokenMemberTakesTheDefaults) {
  const auto kind = ais_output();
  EXPECT_EQ(kind->name(), "ais");
  for (const json::object& config :
       {json::object{}, json::object{{"outputs", 3}}, json::object{{"outputs", json::object{{"ais", "on"}}}},
        json::object{{"outputs", json::object{{"ais", json::object{{"mid", "GB"}, {"interval", true}}}}}}}) {
    const SettingsForm form = kind->form(config);
    EXPECT_EQ(form.at("enabled"), "false");
    EXPECT_EQ(form.at("transport"), "udp");
    EXPECT_EQ(form.at("host"), "127.0.0.1");
    EXPECT_EQ(form.at("port"), "10110");
    EXPECT_EQ(form.at("mid"), "200");
    EXPECT_EQ(form.at("interval"), "60");
    EXPECT_EQ(kind->check(form), std::nullopt);
  }
}

TEST(AisOutput, TheDialogRefusesWhatCannotBeUsedNamingTheField) {
  const auto kind = ais_output();
  struct Case {
    std::string field;
    std::string value;
    std::string refused_field;  // empty: taken
    std::string text;
  };
  const std::vector<Case> cases = {
      {"mid", "199", "mid", "The MID must be a number from 200 to 799."},
      {"mid", "800", "mid", "The MID must be a number from 200 to 799."},
      {"mid", "GB", "mid", "'GB' is not a whole number."},
      {"mid", "235", "", ""},
      {"interval", "9", "interval", "The re-send interval must be from 10 to 3600 seconds."},
      {"interval", "3601", "interval", "The re-send interval must be from 10 to 3600 seconds."},
      {"interval", "", "interval", "'' is not a whole number."},
      {"interval", "10", "", ""},
      {"port", "0", "port", "'0' is not a valid port (1\u201365535)."},
      {"host", "boat laptop", "host", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field + "=" + c.value);
    SettingsForm form = kind->form({});
    form[c.field] = c.value;
    const auto refused = kind->check(form);
    if (c.refused_field.empty()) {
      EXPECT_EQ(refused, std::nullopt);
      continue;
    }
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->field, c.refused_field);
    if (!c.text.empty()) {
      EXPECT_EQ(refused->text, c.text);
    }
  }
  // With TCP the host is not asked for.
  SettingsForm tcp = kind->form({});
  tcp["transport"] = "tcp";
  tcp["host"] = "boat laptop";
  EXPECT_EQ(kind->check(tcp), std::nullopt);
}

TEST(AisOutput, SaveWritesTheMemberInTheFilesLayoutAndReadsItBack) {
  const auto kind = ais_output();
  json::object config{{"outputs", json::object{{"nmea", json::object{{"enabled", true}}},
                                               {"ais", json::object{{"keep", 1}, {"mid", 201}}}}}};
  SettingsForm form = kind->form(config);
  form["enabled"] = "true";
  form["transport"] = "tcp";
  form["port"] = "10111";
  form["mid"] = "235";
  form["interval"] = "+30";
  kind->store(form, config);
  const json::object& ais = config.at("outputs").at("ais").as_object();
  EXPECT_EQ(json::serialize(ais),
            R"({"keep":1,"mid":235,"enabled":true,"transport":"tcp","host":"127.0.0.1","port":10111,)"
            R"("broadcast":false,"interval":30})");
  EXPECT_TRUE(config.at("outputs").at("nmea").at("enabled").as_bool());  // the others untouched
  const AisOutputSettings read = read_ais_settings(config);
  EXPECT_TRUE(read.enabled);
  EXPECT_TRUE(read.tcp);
  EXPECT_EQ(read.port, 10111);
  EXPECT_EQ(read.mid, 235);
  EXPECT_EQ(read.interval, 30);
  const AisOptions options = ais_options_from(read);
  EXPECT_EQ(options.mid, 235);
  EXPECT_EQ(options.interval, std::chrono::seconds(30));
}

}  // namespace
}  // namespace quaymark
