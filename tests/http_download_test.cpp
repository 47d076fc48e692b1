// Downloading the race document from a real local HTTP(S) server: headers, statuses, redirects,
// time-outs, bad bodies and certificate checks.
#include <atomic>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "platform/quiet_includes_begin.hpp"

#include <boost/asio.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include "platform/quiet_includes_end.hpp"

#include "platform/threads.hpp"
#include "support/http_server.hpp"
#include "tractrac/document/http_client.hpp"
#include "tractrac/document/race_document.hpp"

namespace quaymark {
namespace {

using test::ScriptedResponse;
using test::TestHttpServer;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The trickle test below also relies on the length of this text, 38 bytes, to work out the size of
// its pieces.
const std::string kDocument = R"({"raceName":"Test race","mapItems":[]})";

// The text of the FetchError that `call` throws, or "(no failure)".
template <class Call>
std::string failure_of(Call&& call) {
  // A success gives a text that no expected failure equals, so a download that wrongly succeeds
  // shows up as a mismatch.
  try {
    call();
  } catch (const FetchError& error) {
    return error.what();
  }
  return "(no failure)";
}

// GoogleTest builds a new fixture object for each test, so routes and recorded requests do not
// carry over from one test to the next.
class HttpDownloadTest : public ::testing::Test {
 protected:
  TestHttpServer server;
};

TEST_F(HttpDownloadTest, SendsExactlyTheBrowserHeadersAndParsesTheBody) {
  server.route("/race.json", test::respond(200, kDocument));

  boost::json::value document = fetch_race_json(server.url("/race.json"));

  EXPECT_EQ(document.at("raceName").as_string(), "Test race");
  std::vector<test::RecordedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/race.json");
  EXPECT_EQ(requests[0].version, "HTTP/1.1");
  // Comparing whole vectors checks names, values and order together, so an extra, missing or moved
  // header fails the test.
  std::vector<std::pair<std::string, std::string>> expected = {
      {"Host", "127.0.0.1:" + std::to_string(server.port())},
      {"User-Agent", std::string(BROWSER_USER_AGENT)},
      {"Accept", "application/json, */*"},
      {"Origin", "https://live.tractrac.com"},
      {"Referer", "https://live.tractrac.com/"},
      {"Accept-Encoding", "identity"},
  };
  EXPECT_EQ(requests[0].headers, expected);
}

// The request names a single header, so Host before it and Accept-Encoding after it must come from
// http_get itself. The Accept header of the race download therefore belongs to fetch_race_json.
TEST_F(HttpDownloadTest, HttpGetAddsNoAcceptOfItsOwn) {
  server.route("/plain", test::respond(200, "x"));

  HttpRequest request;
  request.url = server.url("/plain");
  request.headers = {{"X-Probe", "1"}};
  HttpResponse response = http_get(request);

  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.reason, "OK");
  EXPECT_EQ(response.body, "x");
  std::vector<std::pair<std::string, std::string>> expected = {
      {"Host", "127.0.0.1:" + std::to_string(server.port())},
      {"X-Probe", "1"},
      {"Accept-Encoding", "identity"}};
  EXPECT_EQ(server.requests().at(0).headers, expected);
}

// The 401 and 403 texts are fixed and carry the link, while the other statuses quote the code and
// the reason phrase as received. Status 300 is in the redirect range but has no target here, so it
// is treated as the final answer.
TEST_F(HttpDownloadTest, FailedStatusesGiveTheirTexts) {
  struct Case {
    const char* shows;
    int status;
    std::string reason;
    std::string expected;  // "{url}" stands for the document link
  };
  const std::vector<Case> cases = {
      {"401 names the protection and the link", 401, "Unauthorized",
       "Server returned 401 Unauthorized.\nThis race may be password-protected or the event may have "
       "expired.\n"
       "URL: {url}"},
      {"401 text does not depend on the reason phrase", 401, "Go Away",
       "Server returned 401 Unauthorized.\nThis race may be password-protected or the event may have "
       "expired.\n"
       "URL: {url}"},
      {"403 has an em dash and the link", 403, "Forbidden",
       "Server returned 403 Forbidden \u2014 access denied.\nURL: {url}"},
      {"404 quotes code and reason", 404, "Not Found", "HTTP 404 Not Found fetching race JSON."},
      {"500 quotes code and reason", 500, "Internal Server Error",
       "HTTP 500 Internal Server Error fetching race JSON."},
      {"an unusual reason phrase is quoted as sent", 503, "Back Soon, Sailing",
       "HTTP 503 Back Soon, Sailing fetching race JSON."},
      {"a redirect status without Location is final", 300, "Multiple Choices",
       "HTTP 300 Multiple Choices fetching race JSON."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shows);
    // The same path is routed again on each pass, so it has to answer with the status of the
    // current case.
    server.route("/race.json", test::respond(c.status, "{}", c.reason));
    std::string url = server.url("/race.json");
    std::string expected = c.expected;
    // The port is known only at run time, so the link is filled in here; 5 is the length of
    // "{url}". Texts without the placeholder stay as they are.
    if (std::size_t at = expected.find("{url}"); at != std::string::npos) expected.replace(at, 5, url);

    EXPECT_EQ(failure_of([&] { fetch_race_json(url); }), expected);
  }
}

// The chain mixes both forms of target: /hop leads to an absolute link to /moved, which leads to
// the relative /race.json. That makes three requests for one download.
TEST_F(HttpDownloadTest, FollowsRedirectsAndReportsTheFinalAnswer) {
  server.route("/race.json", test::respond(200, kDocument));
  server.route("/moved", test::redirect_to("/race.json", 301));
  server.route("/hop", test::redirect_to(server.url("/moved")));
  // No route exists for /nowhere, so the chain ends in the server's 404 answer.
  server.route("/to-missing", test::redirect_to("/nowhere"));

  boost::json::value document = fetch_race_json(server.url("/hop"));
  EXPECT_EQ(document.at("raceName").as_string(), "Test race");
  std::vector<test::RecordedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].target, "/race.json");
  // The headers set for the first request have to be sent again on the requests that follow
  // redirects.
  EXPECT_EQ(requests[2].header("Referer"), "https://live.tractrac.com/");

  // The reason phrase is the final answer's, not the redirect's "Found".
  EXPECT_EQ(failure_of([&] { fetch_race_json(server.url("/to-missing")); }),
            "HTTP 404 Not Found fetching race JSON.");
}

TEST_F(HttpDownloadTest, RedirectLoopEndsWithATooManyRedirectsFailure) {
  // The path redirects to itself, so only the client's own limit can end the download.
  server.route("/loop", test::redirect_to("/loop"));

  std::string text = failure_of([&] { fetch_race_json(server.url("/loop")); });

  EXPECT_THAT(text, StartsWith("Too many redirects: "));
  // The first request and ten redirects followed, then it stops.
  EXPECT_EQ(server.request_count(), 11u);
}

// A link's scheme is checked both at the start and after a redirect. A refusal after a redirect
// puts "Redirected to" and the target before the same message, so the reader can tell where the
// bad link came from.
TEST_F(HttpDownloadTest, OnlyHttpAndHttpsLinksAreDownloaded) {
  server.route("/to-file", test::redirect_to("file:///etc/passwd"));
  server.route("/to-ftp", test::redirect_to("ftp://127.0.0.1/race.json"));
  struct Case {
    const char* shows;
    std::string url;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a redirect to a file link is refused", server.url("/to-file"),
       "Redirected to file:///etc/passwd: Unsupported link scheme 'file': only http and https links can be "
       "downloaded."},
      {"a redirect to an ftp link is refused", server.url("/to-ftp"),
       "Redirected to ftp://127.0.0.1/race.json: Unsupported link scheme 'ftp': only http and https links "
       "can be "
       "downloaded."},
      {"a file link is refused before any request", "file:///etc/passwd",
       "Unsupported link scheme 'file': only http and https links can be downloaded."},
      {"scheme letter case does not matter for the refusal", "FTP://example.invalid/race.json",
       "Unsupported link scheme 'ftp': only http and https links can be downloaded."},
      {"a link without a scheme is refused", "race.json",
       "Unsupported link 'race.json': only http and https links can be downloaded."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shows);
    EXPECT_EQ(failure_of([&] { fetch_race_json(c.url); }), c.expected);
  }
  // The two redirecting paths account for one request each; the three links refused at the start
  // must not reach the server.
  EXPECT_EQ(server.request_count(), 2u);
}

TEST_F(HttpDownloadTest, UpperCaseHttpSchemeIsDownloaded) {
  server.route("/race.json", test::respond(200, kDocument));
  std::string url = "HTTP" + server.url("/race.json").substr(4);

  EXPECT_EQ(fetch_race_json(url).at("raceName").as_string(), "Test race");
}

TEST_F(HttpDownloadTest, StalledBodyTimesOut) {
  // Headers and part of the body, then silence much longer than the client waits.
  ScriptedResponse slow = test::respond(200, kDocument);
  // The stall is thirty times the 1 s given to the client below, so the client's limit is reached
  // long before the server goes on.
  slow.stall = std::chrono::seconds(30);
  // Five bytes do arrive, so the time-out must also work after the body has begun, not just while
  // waiting for the answer.
  slow.bytes_before_stall = 5;
  server.route("/slow", slow);

  std::string text = failure_of([&] { fetch_race_json(server.url("/slow"), 1.0); });

  EXPECT_EQ(text, "Timed out: no data from the server for 1 s.");
}

TEST_F(HttpDownloadTest, TimeOutBoundsEachWaitNotTheWholeDownload) {
  // Four pieces 700 ms apart: each wait is well under the 2 s time-out, the whole is longer.
  ScriptedResponse trickle = test::respond(200, kDocument);
  trickle.bytes_before_stall = 0;
  // Adding 3 before dividing rounds up: (38 + 3) / 4 = 10, which gives pieces of 10, 10, 10 and 8
  // bytes. Rounding down to 9 would leave a fifth piece.
  trickle.trickle_bytes = (kDocument.size() + 3) / 4;
  trickle.trickle_pause = std::chrono::milliseconds(700);
  server.route("/trickle", trickle);

  // Three pauses between four pieces last 2.1 s, already beyond the 2 s limit, so a limit on the
  // whole download would fail here.
  EXPECT_EQ(fetch_race_json(server.url("/trickle"), 2.0).at("raceName").as_string(), "Test race");
}

TEST_F(HttpDownloadTest, BodiesThatAreNotUtf8OrNotJsonFail) {
  struct Case {
    const char* shows;
    std::string body;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a malformed byte inside a text", "{\"name\":\"\xff\"}",
       "The race document is not valid UTF-8: byte 0xFF at line 1, column 10 (byte 9) cannot be decoded."},
      {"a Latin-1 byte on the second line", "{\n\"name\":\"Caf\xe9\"}",
       "The race document is not valid UTF-8: byte 0xE9 at line 2, column 12 (byte 13) cannot be decoded."},
      {"an encoded surrogate", "{\"name\":\"\xed\xa0\x80\"}",
       "The race document is not valid UTF-8: byte 0xED at line 1, column 10 (byte 9) cannot be decoded."},
      {"an HTML error page", "<html>busy</html>",
       "The race document is not valid JSON: syntax error at line 1, column 1 (byte 0)."},
      {"a cut-off document", "{\"mapItems\": [",
       "The race document is not valid JSON: incomplete JSON at line 1, column 15 (byte 14)."},
      {"an empty body", "", "The race document is empty."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shows);
    server.route("/race.json", test::respond(200, c.body));
    EXPECT_EQ(failure_of([&] { fetch_race_json(server.url("/race.json")); }), c.expected);
  }
}

// Fetching checks that the body is JSON, not that it has the shape of a race. A reader such as
// extract_marks has to cope with an array and finds no marks in it.
TEST_F(HttpDownloadTest, TopLevelThatIsNotAnObjectIsReturnedAsIs) {
  server.route("/race.json", test::respond(200, "[1, 2]"));

  boost::json::value document = fetch_race_json(server.url("/race.json"));

  EXPECT_TRUE(document.is_array());
  EXPECT_TRUE(extract_marks(document).empty());
}

TEST_F(HttpDownloadTest, RefusedConnectionNamesTheCause) {
  // A port that was just free: nothing listens there any more.
  boost::asio::io_context io;
  // Port 0 asks the system for a free port.
  boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  // The port has to be read before the close, because a closed acceptor no longer has a local
  // endpoint.
  std::string url = "http://127.0.0.1:" + std::to_string(probe.local_endpoint().port()) + "/race.json";
  probe.close();

  // Only the prefix is compared, as the rest depends on the system's own wording of the error.
  EXPECT_THAT(failure_of([&] { fetch_race_json(url); }), StartsWith("Connection failed: "));
}

// Six threads download through the same server at once, and a thread counts as good only when its
// own document has the expected name.
TEST_F(HttpDownloadTest, ConcurrentDownloadsEachGetTheirDocument) {
  server.route("/race.json", test::respond(200, kDocument));
  constexpr int kThreads = 6;
  std::atomic<int> good{0};
  std::vector<BackgroundThread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.push_back(BackgroundThread::start("Download" + std::to_string(i), [&] {
      // An exception that leaves a plain thread function ends the whole program in C++, so a
      // failure is kept inside and shows as a lower count.
      try {
        if (fetch_race_json(server.url("/race.json")).at("raceName").as_string() == "Test race") ++good;
      } catch (const std::exception&) {
        // Counted as not good.
      }
    }));
  }
  // The waits come before the count is read, and their limit turns a hanging download into a
  // failed test.
  for (const BackgroundThread& thread : threads) ASSERT_TRUE(thread.wait_for(std::chrono::seconds(30)));
  EXPECT_EQ(good.load(), kThreads);
}

class HttpsDownloadTest : public ::testing::Test {
 protected:
  // The server speaks TLS here, so server.url gives a link that makes the client check a
  // certificate before it sends its request.
  TestHttpServer server{TestHttpServer::Mode::tls};
};

TEST_F(HttpsDownloadTest, UntrustedCertificateIsReportedAsTlsFailure) {
  // The route would answer properly, so the failure below can come only from the certificate
  // check.
  server.route("/race.json", test::respond(200, kDocument));

  std::string text = failure_of([&] { fetch_race_json(server.url("/race.json")); });

  EXPECT_THAT(text, StartsWith("TLS failure: "));
  EXPECT_THAT(text, HasSubstr("certificate"));
  // The handshake failed, so no request ever reached the server.
  EXPECT_EQ(server.request_count(), 0u);
}

// This is the counterpart of the test above: the same kind of server and route, but the request
// names an authority to trust.
TEST_F(HttpsDownloadTest, TrustedTestAuthorityLetsTheDownloadThrough) {
  server.route("/race.json", test::respond(200, kDocument));

  HttpRequest request;
  request.url = server.url("/race.json");
  // The trust applies through this request's own field, which is why the test calls http_get
  // directly instead of fetch_race_json.
  request.ca_file = test::tls_file("ca.crt");
  HttpResponse response = http_get(request);

  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, kDocument);
}

}  // namespace
}  // namespace quaymark
