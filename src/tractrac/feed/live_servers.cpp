#include "tractrac/feed/live_servers.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <initializer_list>
#include <optional>
#include <span>

#include "text/ascii.hpp"
#include "text/link.hpp"
#include "tractrac/document/json_util.hpp"

namespace quaymark {

namespace {

namespace json = boost::json;

constexpr std::string_view WS_SCHEME_PREFIX = "ws://";
constexpr std::string_view LIVE_QUERY = "snapping=false&liveTime=";
constexpr std::uint32_t MAX_PORT = 65535;
constexpr std::uint32_t STAGING_PORT_FIRST = 20891;
constexpr std::uint32_t STAGING_PORT_LAST = 20899;

bool all_digits(std::string_view digits) {
  return !digits.empty() && std::all_of(digits.begin(), digits.end(), text::is_ascii_digit);
}

// Joins texts in one allocation (GCC 12 also warns falsely about literal + std::string).
std::string concat(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (std::string_view part : parts) size += part.size();
  std::string result;
  result.reserve(size);
  for (std::string_view part : parts) result.append(part);
  return result;
}

// A decimal text as a port number; nothing when it holds anything else or exceeds 65535.
std::optional<std::uint32_t> port_value(std::string_view digits) {
  if (!all_digits(digits)) return std::nullopt;
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  if (digits.size() > 5) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : digits) value = value * 10 + static_cast<std::uint32_t>(c - '0');
  if (value > MAX_PORT) return std::nullopt;
  return value;
}

// The parts of one address that the rules below look at, as written in the address.
struct AddressParts {
  std::string host;                   // lower case; "" when there is none
  std::optional<std::uint32_t> port;  // unset when there is none (an empty port counts as none)
  std::string_view path;              // with its ";params"
  std::string_view query;             // without "?"
  std::string_view fragment;          // without "#"
};

// The address split as browsers and Python do (text/link.hpp), with this file's rules on top.
// Nothing when a bracket of the host is unmatched or the port is not a number from 0 to 65535.
std::optional<AddressParts> split_address(std::string_view address) {
  const text::LinkParts link = text::split_link(address);
  AddressParts parts;
  parts.path = link.path;
  parts.query = link.query;
  parts.fragment = link.fragment;
  if (!link.has_authority) return parts;
  const std::size_t open = link.host_port.find('[');
  const std::size_t close = link.host_port.find(']');
  const bool unmatched =
      (open == std::string_view::npos) != (close == std::string_view::npos) || close < open;
  if (unmatched) return std::nullopt;
  // A bracketed host keeps its brackets: the TLS address is rebuilt from it.
  parts.host = text::lower_ascii(link.bracketed_host ? concat({"[", link.host, "]"}) : link.host);
  if (!link.port.empty()) {
    parts.port = port_value(link.port);
    if (!parts.port) return std::nullopt;
  }
  return parts;
}

// The path without the ";params" of its last segment.
std::string_view path_without_params(std::string_view path) {
  const std::size_t last_slash = path.rfind('/');
  const std::size_t semicolon = path.find(';', last_slash == std::string_view::npos ? 0 : last_slash);
  return path.substr(0, semicolon);
}

// A dotted IPv4 host: four groups of one to three digits; the values are not tested.
bool is_ipv4_host(std::string_view host) {
  int groups = 0;
  while (true) {
    const std::size_t dot = host.find('.');
    const std::string_view group = host.substr(0, dot);
    if (group.empty() || group.size() > 3 || !all_digits(group)) return false;
    ++groups;
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  return groups == 4;
}

bool is_staging_host(std::string_view host) {
  return std::find(STAGING_HOSTS.begin(), STAGING_HOSTS.end(), host) != STAGING_HOSTS.end();
}

// The TLS port: "1" written before the published port's digits (8891 gives 18891).
std::string tls_port(std::uint32_t port) {
  return concat({"1", std::to_string(port)});
}

// The TLS form, or nothing when the address has to be split and cannot be.
std::optional<std::string> convert_to_wss(std::string_view uri) {
  if (!uri.starts_with(WS_SCHEME_PREFIX)) return std::string(uri);
  if (uri.starts_with(STAGING_WS_PREFIX)) return std::string(uri);
  const std::optional<AddressParts> parts = split_address(uri);
  if (!parts) return std::nullopt;
  if (parts->host == "localhost" || is_ipv4_host(parts->host) || is_staging_host(parts->host)) {
    return std::string(uri);
  }
  if (parts->port && *parts->port >= STAGING_PORT_FIRST && *parts->port <= STAGING_PORT_LAST) {
    return std::string(uri);
  }
  if (!parts->port) return concat({"wss://", uri.substr(WS_SCHEME_PREFIX.size())});
  const bool query = !parts->query.empty();
  const bool fragment = !parts->fragment.empty();
  return concat({"wss://", parts->host, ":", tls_port(*parts->port), parts->path, query ? "?" : "",
                 parts->query, fragment ? "#" : "", parts->fragment});
}

// The pieces every address of one call shares: the optional last segment and the live query.
struct Finisher {
  std::string segment;  // "/" + eventType, or ""
  std::string query;    // "?snapping=false&liveTime=<ms>"

  std::string operator()(std::string address) const {
    while (!address.empty() && address.back() == '/') address.pop_back();
    return concat({address, segment, query});
  }
};

void append_distinct(std::vector<std::string>& list, std::string address) {
  if (std::find(list.begin(), list.end(), address) == list.end()) list.push_back(std::move(address));
}

// The address a data-server entry stands for when the race has a ws-uri; "" to skip the entry.
std::string entry_address_with_ws_uri(const json::value& entry, const std::string& ws_host) {
  switch (entry.kind()) {
    case json::kind::object: {
      const json::value* uri = member(entry, "uri");
      return uri != nullptr && uri->is_string() ? std::string(uri->get_string()) : std::string();
    }
    case json::kind::int64:
      if (entry.get_int64() < 0) return {};
      return concat({"ws://", ws_host, ":", std::to_string(entry.get_int64())});
    case json::kind::uint64:
      return concat({"ws://", ws_host, ":", std::to_string(entry.get_uint64())});
    case json::kind::double_: {
      const double number = std::trunc(entry.get_double());
      // Beyond any port, and beyond what converts exactly: such an entry names no server.
      if (!(number >= 0.0 && number <= MAX_PORT)) return {};
      return concat({"ws://", ws_host, ":", std::to_string(static_cast<std::uint32_t>(number))});
    }
    case json::kind::string: {
      const std::string_view text = entry.get_string();
      if (all_digits(text)) {
        const std::optional<std::uint32_t> port = port_value(text);
        return port ? concat({"ws://", ws_host, ":", std::to_string(*port)}) : std::string();
      }
      return text.starts_with("ws") ? std::string(text) : std::string();
    }
    default:
      return {};
  }
}

// The address a data-server entry stands for when the race has no ws-uri, before the "ws" test.
std::string entry_address_without_ws_uri(const json::value& entry) {
  if (entry.is_object()) {
    const json::value* uri = member(entry, "uri");
    return uri != nullptr && uri->is_string() ? std::string(uri->get_string()) : std::string();
  }
  return as_text(&entry);
}

std::uint64_t now_in_ms() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

}  // namespace

std::string _to_wss_uri(std::string_view uri) {
  std::optional<std::string> converted = convert_to_wss(uri);
  return converted ? std::move(*converted) : std::string(uri);
}

std::size_t cap_dataservers(std::vector<std::string>& addresses, std::size_t cap) {
  const std::size_t total = addresses.size();
  if (total > cap) addresses.resize(cap);
  return total;
}

std::string dataservers_cap_status(std::size_t cap, std::size_t total) {
  return concat({"Using the first ", std::to_string(cap), " of ", std::to_string(total), " data servers."});
}

std::vector<std::string> get_dataservers(const json::value& race_data) {
  return get_dataservers(race_data, now_in_ms());
}

std::vector<std::string> get_dataservers(const json::value& race_data, std::uint64_t now_ms) {
  std::vector<std::string> list;

  const json::value* parameters = member(race_data, "parameters");
  std::string ws_uri;
  if (is_filled(parameters)) {
    const json::value* value = filled_else(*parameters, "ws-uri", "ws_uri");
    if (is_filled(value) && value->is_string()) ws_uri = std::string(value->get_string());
  }

  Finisher finish;
  if (const json::value* event_type = member(race_data, "eventType"); is_filled(event_type)) {
    finish.segment = concat({"/", as_text(event_type)});
  }
  finish.query = concat({"?", LIVE_QUERY, std::to_string(now_ms)});

  const json::value* servers = member(race_data, "dataservers");
  std::span<const json::value> entries;
  if (servers != nullptr && servers->is_array())
    entries = {servers->get_array().data(), servers->get_array().size()};

  // A ws-uri that cannot be split names no server and no host for the entries: it counts as none.
  const std::optional<AddressParts> ws_parts = ws_uri.empty() ? std::nullopt : split_address(ws_uri);
  const std::optional<std::string> first = ws_parts ? convert_to_wss(ws_uri) : std::nullopt;

  if (ws_parts && first) {
    list.push_back(finish(*first));
    const std::string kept_path(path_without_params(ws_parts->path));
    for (const json::value& entry : entries) {
      const std::string address = entry_address_with_ws_uri(entry, ws_parts->host);
      if (address.empty()) continue;
      const std::optional<AddressParts> parts = split_address(address);
      if (!parts || !parts->port) continue;
      append_distinct(list, finish(concat({"wss://", parts->host, ":", tls_port(*parts->port), kept_path})));
    }
    return list;
  }

  for (const json::value& entry : entries) {
    const std::string address = entry_address_without_ws_uri(entry);
    if (!address.starts_with("ws")) continue;
    const std::optional<std::string> converted = convert_to_wss(address);
    if (!converted) continue;
    append_distinct(list, finish(*converted));
  }
  return list;
}

}  // namespace quaymark
