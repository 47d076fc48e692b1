#include "tractrac/document/download.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "text/ascii.hpp"
#include "text/outside.hpp"

#include "tractrac/document/document_parse.hpp"
#include "tractrac/document/http_client.hpp"
#include "tractrac/document/json_util.hpp"
#include "tractrac/document/race_document.hpp"

namespace quaymark {

namespace json = boost::json;

std::string download_race_body(const std::string& race_json_url, const DownloadLimits& limits) {
  HttpRequest request;
  request.url = race_json_url;
  request.timeout_s = limits.timeout_s;
  request.max_body_bytes = limits.max_bytes;
  request.deadline_s = limits.deadline_s;
  request.headers = {
      {"User-Agent", std::string(BROWSER_USER_AGENT)},
      {"Accept", "application/json, */*"},
      {"Origin", std::string(VIEWER_ORIGIN)},
      {"Referer", std::string(VIEWER_ORIGIN) + "/"},
  };
  HttpResponse response = http_get(request);
  if (response.status == 401) {
    throw FetchError(
        "Server returned 401 Unauthorized.\n"
        "This race may be password-protected or the event may have expired.\n"
        "URL: " +
        race_json_url);
  }
  if (response.status == 403) {
    throw FetchError("Server returned 403 Forbidden \u2014 access denied.\nURL: " + race_json_url);
  }
  if (response.status < 200 || response.status > 299) {
    throw FetchError("HTTP " + std::to_string(response.status) + " " + response.reason +
                     " fetching race JSON.");
  }
  // Asked for "identity", a server may still compress: say so rather than fail on the bytes.
  if (std::string_view coding = trim_space(response.content_encoding);
      !coding.empty() && text::lower_ascii(coding) != "identity") {
    throw FetchError("The server sent a compressed body (" + text::shown(coding) +
                     ") although none was asked for.");
  }
  return std::move(response.body);
}

RaceDocument download_race_document(const std::string& race_json_url, const DownloadLimits& limits) {
  return RaceDocument::parse(download_race_body(race_json_url, limits));
}

json::value fetch_race_json(const std::string& race_json_url, const DownloadLimits& limits) {
  return parse_race_json(download_race_body(race_json_url, limits));
}

json::value fetch_race_json(const std::string& race_json_url, double timeout) {
  return fetch_race_json(race_json_url, DownloadLimits{.timeout_s = timeout});
}

std::shared_ptr<const json::value> fetch_race_document(const std::string& race_json_url,
                                                       const DownloadLimits& limits) {
  return parse_race_document(download_race_body(race_json_url, limits));
}

std::shared_ptr<const json::value> fetch_race_document(const std::string& race_json_url, double timeout) {
  return fetch_race_document(race_json_url, DownloadLimits{.timeout_s = timeout});
}

}  // namespace quaymark
