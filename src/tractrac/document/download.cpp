#include "tractrac/document/download.hpp"

#include <memory>
#include <string>
#include <utility>

#include "tractrac/document/document_parse.hpp"
#include "tractrac/document/http_client.hpp"
#include "tractrac/document/race_document.hpp"

namespace quaymark {

namespace json = boost::json;

namespace {

std::string download_body(const std::string& race_json_url, double timeout) {
  HttpRequest request;
  request.url = race_json_url;
  request.timeout_s = timeout;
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
  return std::move(response.body);
}

}  // namespace

json::value fetch_race_json(const std::string& race_json_url, double timeout) {
  return parse_race_json(download_body(race_json_url, timeout));
}

std::shared_ptr<const json::value> fetch_race_document(const std::string& race_json_url, double timeout) {
  return parse_race_document(download_body(race_json_url, timeout));
}

}  // namespace quaymark
