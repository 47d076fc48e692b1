// Every output of the program at once, each writing to a local peer that records what arrives:
// Expedition and NMEA 0183 over UDP to listeners, Signal K to an HTTP server that takes every
// resource PUT. For tests that compare what each device was told.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "forwarding/mark_sink.hpp"
#include "outputs/expedition/expedition_sink.hpp"
#include "outputs/nmea/nmea_sink.hpp"
#include "outputs/nmea/nmea_udp.hpp"
#include "outputs/signalk/signalk_ids.hpp"
#include "outputs/signalk/signalk_sink.hpp"
#include "support/http_server.hpp"
#include "support/udp_listener.hpp"
#include "support/wait.hpp"

namespace quaymark::test {

inline const std::string EXPEDITION_HEARTBEAT = "#S,HEARTBEAT*04\r\n";

class AllOutputs {
 public:
  // `race_key`: the race's document link, from which the Signal K resource paths are drawn;
  // `mark_ids` and `course_names`: the resources the server is to take.
  AllOutputs(const std::string& race_key, const std::vector<std::string>& mark_ids,
             const std::vector<std::string>& course_names)
      : expedition_link(ExpeditionUDP::create("127.0.0.1", expedition.port())),
        nmea_link(NmeaUdp::create("127.0.0.1", nmea.port())),
        signalk_sink(std::make_shared<SignalkSink>(signalk::WriterOptions{signalk.url(""), "", ""},
                                                   signalk::WriterCallbacks{})) {
    expedition_sink->set_link(expedition_link);
    nmea_sink->set_transport(nmea_link);
    ScriptedResponse taken;
    taken.body = "{\"state\":\"COMPLETED\",\"statusCode\":200}";
    for (const auto& id : mark_ids)
      signalk.route("/signalk/v2/api/resources/waypoints/" + signalk::waypoint_id(race_key, id), taken);
    for (const auto& name : course_names)
      signalk.route("/signalk/v2/api/resources/routes/" + signalk::route_id(race_key, name), taken);
    for (const char* role : {"startBoat", "startPin", "finishBoat", "finishPin"})
      signalk.route("/signalk/v2/api/resources/waypoints/" + signalk::line_end_id(race_key, role), taken);
    ScriptedResponse raised;
    raised.body =
        "{\"state\":\"COMPLETED\",\"statusCode\":200,\"id\":\"5e000000-0000-4000-8000-000000000001\"}";
    signalk.route("/signalk/v2/api/notifications", raised);
  }

  std::vector<std::shared_ptr<MarkSink>> sinks() const { return {expedition_sink, nmea_sink, signalk_sink}; }

  // What Expedition got so far, without heartbeats.
  std::vector<std::string> expedition_lines() const {
    std::vector<std::string> out;
    for (const auto& d : expedition.datagrams()) {
      if (d.bytes != EXPEDITION_HEARTBEAT) out.push_back(d.bytes);
    }
    return out;
  }
  std::vector<std::string> nmea_lines() const {
    std::vector<std::string> out;
    for (const auto& d : nmea.datagrams()) out.push_back(d.bytes);
    return out;
  }
  // Every write the Signal K server took: "PUT waypoints/<id> <body>".
  std::vector<std::string> signalk_writes() const {
    static const std::string resources = "/signalk/v2/api/resources/";
    std::vector<std::string> out;
    for (const auto& r : signalk.requests()) {
      std::string path = r.target.rfind(resources, 0) == 0 ? r.target.substr(resources.size()) : r.target;
      out.push_back(r.method + " " + path + " " + r.body);
    }
    return out;
  }
  // Waits until the Signal K writer has nothing left to write.
  bool signalk_idle() const { return signalk_sink->writer()->wait_idle(WAIT); }

  UdpListener expedition;
  UdpListener nmea;
  TestHttpServer signalk;
  std::shared_ptr<ExpeditionUDP> expedition_link;
  std::shared_ptr<NmeaUdp> nmea_link;
  std::shared_ptr<ExpeditionSink> expedition_sink = std::make_shared<ExpeditionSink>();
  std::shared_ptr<NmeaSink> nmea_sink = std::make_shared<NmeaSink>();
  std::shared_ptr<SignalkSink> signalk_sink;
};

}  // namespace quaymark::test
