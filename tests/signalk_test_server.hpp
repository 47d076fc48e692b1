// A real Signal K server (the npm package, see scripts/install-deps) on 127.0.0.1 for tests, with
// a fresh config folder of its own. It listens on every interface, so tests start it only inside a
// loopback-only network namespace. It takes seconds to start: one per test program.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "outputs/signalk/signalk_http.hpp"

#include "platform/quiet_includes_begin.hpp"

#include <boost/asio.hpp>

namespace quaymark::test {

// A port nothing listens on right now.
inline unsigned short free_tcp_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

}  // namespace quaymark::test

#include "platform/quiet_includes_end.hpp"

namespace quaymark::test {

inline std::string signalk_server_program() {
  if (const char* path = std::getenv("QUAYMARK_SIGNALK_SERVER")) return path;
  return "/opt/signalk-server/bin/signalk-server";
}

class SignalkTestServer {
 public:
  // The admin of a secured server; the hash is bcrypt's of ADMIN_PASSWORD.
  static constexpr const char* ADMIN_USER = "admin";
  static constexpr const char* ADMIN_PASSWORD = "admin-secret";
  static constexpr const char* ADMIN_PASSWORD_BCRYPT =
      "$2a$10$XIHiv94GWCRTl5odJrWSpejybq5GeB8nOIc128PhE.QZA5f0TY15y";

  enum class Security { off, on };

  // Where the server's own vessel is, from an NMEA 0183 data connection of its own (a file of one
  // RMC sentence, played once: the server keeps the position, and a file played round and round
  // would keep it busy): the Course API steers from it.
  struct VesselAt {
    double lat = 0.0;
    double lon = 0.0;
  };

  // With security on: token security, the admin above, device access requests allowed.
  // `settings_members` are more members of the server's settings file (`"pipedProviders": […]`),
  // for a server without a vessel position of its own.
  explicit SignalkTestServer(Security security = Security::off, std::optional<VesselAt> vessel = std::nullopt,
                             const std::string& settings_members = {}) {
    const std::string more = settings_members.empty() ? std::string() : ", " + settings_members;
    std::random_device random;
    folder_ = std::filesystem::temp_directory_path() / ("quaymark-signalk-" + std::to_string(random()));
    std::filesystem::create_directories(folder_);
    port_ = free_tcp_port();
    std::vector<std::string> env = {"SIGNALK_NODE_CONFIG_DIR=" + folder_.string(),
                                    "SIGNALK_DISABLE_SERVER_UPDATES=1", "PORT=" + std::to_string(port_),
                                    "HOME=" + folder_.string()};
    if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
    if (security == Security::on) {
      std::ofstream(folder_ / "settings.json")
          << R"({"mdns": false, "security": {"strategy": "@signalk/sk-simple-token-security"})" << more
          << "}";
      // A key of its own: without one the server cannot sign the tokens it grants devices.
      // A key of its own (without one the server cannot sign the tokens it grants devices) and
      // the admin as the server keeps users: its password as a bcrypt hash.
      std::ofstream(folder_ / "security.json")
          << R"({"secretKey": ")" << std::to_string(random()) << std::to_string(random())
          << R"(", "users": [{"username": ")" << ADMIN_USER << R"(", "type": "admin", "password": ")"
          << ADMIN_PASSWORD_BCRYPT << R"("}], "devices": [], "allowDeviceAccessRequests": true})";
    } else if (vessel) {
      std::ofstream(folder_ / "position.nmea") << rmc_sentence(vessel->lat, vessel->lon);
      std::ofstream(folder_ / "settings.json")
          << R"({"mdns": false, "pipedProviders": [{"id": "position", "enabled": true, "pipeElements": [)"
          << R"({"type": "providers/simple", "options": {"logging": false, "type": "FileStream",)"
          << R"( "subOptions": {"dataType": "NMEA0183", "keepRunning": false, "filename": ")"
          << (folder_ / "position.nmea").string() << R"("}}}]}]})";
    } else {
      std::ofstream(folder_ / "settings.json") << R"({"mdns": false)" << more << "}";
    }
    const std::string program = signalk_server_program();
    if (!std::filesystem::exists(program)) {
      error_ = program + " is missing: run scripts/install-deps";
      return;
    }
    const std::string log = (folder_ / "server.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), nullptr};
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      pid_ = -1;
      error_ = "cannot start " + program;
      return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      // Up, and with the vessel's position when it is given one.
      if (signalk::exchange({"GET",
                             url(vessel ? "/signalk/v1/api/vessels/self/navigation/position" : "/signalk"),
                             "", "", std::chrono::milliseconds(500), std::chrono::milliseconds(2000)})
              .status == 200) {
        return;
      }
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        error_ = "the Signal K server ended at start; see " + log;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    error_ = "the Signal K server did not answer in time; see " + log;
  }

  // An RMC sentence at `lat`, `lon` (north and east), its checksum right.
  static std::string rmc_sentence(double lat, double lon) {
    char body[128];
    std::snprintf(body, sizeof body, "GPRMC,120000.00,A,%02d%07.4f,N,%03d%07.4f,E,0.0,0.0,010125,,,A",
                  static_cast<int>(lat), (lat - static_cast<int>(lat)) * 60.0, static_cast<int>(lon),
                  (lon - static_cast<int>(lon)) * 60.0);
    unsigned checksum = 0;
    for (const char* c = body; *c != '\0'; ++c) checksum ^= static_cast<unsigned char>(*c);
    char line[160];
    std::snprintf(line, sizeof line, "$%s*%02X\r\n", body, checksum);
    return line;
  }

  ~SignalkTestServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      for (int i = 0; i < 50 && waitpid(pid_, &status, WNOHANG) != pid_; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (i == 49) {
          kill(pid_, SIGKILL);
          waitpid(pid_, &status, 0);
        }
      }
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  SignalkTestServer(const SignalkTestServer&) = delete;
  SignalkTestServer& operator=(const SignalkTestServer&) = delete;

  // Empty when the server answers; else why not.
  const std::string& error() const { return error_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& path) const { return base() + path; }

  // What the admin does in the server's admin page to the access request of `client_id`:
  // "approved" or "denied". Empty when done; else what went wrong.
  std::string answer_request(const std::string& client_id, const std::string& verdict) const {
    const auto login = signalk::exchange(
        {"POST", url("/signalk/v1/auth/login"),
         std::string(R"({"username": ")") + ADMIN_USER + R"(", "password": ")" + ADMIN_PASSWORD + R"("})",
         ""});
    if (login.status != 200) return "admin login: " + std::to_string(login.status) + " " + login.body;
    // The login answers {"token":"…", …}, compact as the server writes it.
    const std::string key = "\"token\":\"";
    const auto at = login.body.find(key);
    if (at == std::string::npos) return "admin login gave no token: " + login.body;
    const auto end = login.body.find('"', at + key.size());
    const std::string admin_token = login.body.substr(at + key.size(), end - at - key.size());
    const auto answered =
        signalk::exchange({"PUT", url("/skServer/security/access/requests/" + client_id + "/" + verdict),
                           R"({"permissions": "readwrite", "expiration": "1y"})", admin_token});
    if (answered.status != 200) return "answer: " + std::to_string(answered.status) + " " + answered.body;
    return {};
  }

 private:
  std::filesystem::path folder_;
  unsigned short port_ = 0;
  pid_t pid_ = -1;
  std::string error_;
};

}  // namespace quaymark::test
