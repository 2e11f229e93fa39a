/*
 * Tests the scripted server by driving it with a small libcurl client that reuses one easy handle,
 * as a forwarder would. Each request goes through Prepare, which resets the shared Reply and
 * points the callbacks at it, then Perform, which runs the transfer and returns a copy of that
 * Reply. Each test scripts answers, sets a default or a handler, sends requests, and checks what
 * the client saw against what the server recorded through Requests, RequestCount, FrameCounts and
 * ClientPorts.
 */
#include "support/test_http_server.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <strings.h>

#include <chrono>
#include <string>

#include "support/cli_runner.h"

namespace tervalis::test {
namespace {

// code is libcurl's result for the whole transfer; status is the HTTP code libcurl reports, which
// stays 0 when no response arrived. retry_after and link keep the last value seen for those
// headers.
struct Reply {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::string retry_after;
  std::string link;
};

/// A libcurl client with one handle, so that it keeps its connection between requests as the
/// forwarder does. It never goes through a proxy: every request stays on 127.0.0.1.
class Client {
 public:
  // One easy handle for the client's whole life; reusing it for every Post and Get is what lets
  // libcurl keep one connection, which ClientPorts checks.
  Client() : curl_(curl_easy_init()) {}
  ~Client() { curl_easy_cleanup(curl_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  /// Posts a form body (already encoded); an empty ca_file leaves the system's authorities.
  Reply Post(const std::string& url, const std::string& form, long timeout_ms = 5000,
             const std::string& ca_file = {}) {
    Prepare(url, timeout_ms, ca_file);
    // libcurl does not copy POSTFIELDS, so form must outlive the transfer; it does, since Perform
    // runs within this call.
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, form.c_str());
    // An explicit size, so the body is not measured with strlen.
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE, static_cast<long>(form.size()));
    return Perform();
  }

  Reply Get(const std::string& url, long timeout_ms = 5000) {
    Prepare(url, timeout_ms, {});
    // Options stay on the handle, so a Get after a Post must switch the method back to GET
    // explicitly.
    curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
    return Perform();
  }

 private:
  void Prepare(const std::string& url, long timeout_ms, const std::string& ca_file) {
    // Cleared so that a body or header from the previous transfer does not show up in this reply.
    reply_ = Reply{};
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    // "*" bypasses any proxy named in the environment for every host.
    curl_easy_setopt(curl_, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS, timeout_ms);
    // Set on every request because options persist on the handle: the authority from an earlier
    // HTTPS request would otherwise remain.
    curl_easy_setopt(curl_, CURLOPT_CAINFO, ca_file.empty() ? nullptr : ca_file.c_str());
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &Client::OnBody);
    // reply_ is a member, so the pointer given to both callbacks stays valid for the whole
    // transfer.
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &reply_);
    curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, &Client::OnHeader);
    curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &reply_);
  }

  Reply Perform() {
    reply_.code = curl_easy_perform(curl_);
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &reply_.status);
    // Returned by copy, so the caller's reply survives the next Prepare resetting reply_.
    return reply_;
  }

  static size_t OnBody(char* data, size_t size, size_t count, void* user) {
    // Returning fewer bytes than given would make libcurl abort the transfer, so every byte is
    // taken.
    static_cast<Reply*>(user)->body.append(data, size * count);
    return size * count;
  }

  // Called once per header line, including the status line and the blank line that ends the
  // headers; lines without ": " are skipped. Example: "Retry-After: 7\r\n" is trimmed to
  // "Retry-After: 7", the name matches case-insensitively and retry_after becomes "7".
  static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* reply = static_cast<Reply*>(user);
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    const size_t colon = line.find(": ");
    if (colon != std::string::npos) {
      const std::string name = line.substr(0, colon);
      if (strcasecmp(name.c_str(), "Retry-After") == 0) reply->retry_after = line.substr(colon + 2);
      if (strcasecmp(name.c_str(), "Link") == 0) reply->link = line.substr(colon + 2);
    }
    return size * count;
  }

  CURL* curl_;
  Reply reply_;
};

// Four scripted answers are used in order by the first four posts; the fifth post finds the script
// used up and gets the default 202 "later".
TEST(TestHttpServer, AnswersTheScriptInOrderThenTheDefault) {
  struct Case {
    HttpAnswer answer;
    long status;
    std::string body;
    std::string retry_after;
  };
  const Case cases[] = {
      {HttpAnswer::Status(201), 201, "", ""},
      {HttpAnswer::Status(400, "frame is not hex"), 400, "frame is not hex", ""},
      {HttpAnswer::RetryAfter(429, "7"), 429, "", "7"},
      {HttpAnswer::Status(500, "database down"), 500, "database down", ""},
  };
  TestHttpServer server;
  std::vector<HttpAnswer> script;
  for (const auto& c : cases) script.push_back(c.answer);
  server.Script(script);
  server.SetDefault(HttpAnswer::Status(202, "later"));

  Client client;
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    // Each post carries its case index as the frame, so each recorded request can be matched to
    // its case.
    const Reply reply = client.Post(server.Url(), "frame=" + std::to_string(i));
    ASSERT_EQ(reply.code, CURLE_OK);
    EXPECT_EQ(reply.status, cases[i].status);
    EXPECT_EQ(reply.body, cases[i].body);
    EXPECT_EQ(reply.retry_after, cases[i].retry_after);
  }
  const Reply after = client.Post(server.Url(), "frame=after");
  EXPECT_EQ(after.status, 202);
  EXPECT_EQ(after.body, "later");

  const auto requests = server.Requests();
  // One more request than cases: the "after" post answered by the default.
  ASSERT_EQ(requests.size(), std::size(cases) + 1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(requests[i].method, "POST");
    EXPECT_EQ(requests[i].path, "/api/telemetry/");
    EXPECT_EQ(requests[i].form.at("frame"), std::to_string(i));
  }
  // Asked in mixed case, while the server stores header names lower-cased.
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/x-www-form-urlencoded");
  // One handle, one kept-alive connection for every request.
  EXPECT_EQ(server.ClientPorts(), 1u);
}

// The same encoded text is sent as the frame form field of a POST and as the cursor parameter of a
// GET. Cases cover '+' as space, escaped reserved characters, lower and upper case hex, and
// malformed escapes ("100%", "%4", "%zz1") that must come through unchanged.
TEST(TestHttpServer, DecodesFormFieldsAndQueryParameters) {
  struct Case {
    std::string encoded;
    std::string decoded;
  };
  const Case cases[] = {
      {"C0A000FF", "C0A000FF"},
      {"two+words", "two words"},
      {"a%2Bb%3Dc%26d", "a+b=c&d"},
      {"%c3%a9t%C3%A9", "\xc3\xa9t\xc3\xa9"},
      {"100%", "100%"},
      {"%4", "%4"},
      {"%zz1", "%zz1"},
      {"", ""},
  };
  TestHttpServer server;
  Client client;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoded);
    ASSERT_EQ(client.Post(server.Url(), "noradID=43017&frame=" + c.encoded + "&source=X").code,
              CURLE_OK);
    ASSERT_EQ(client.Get(server.Url("/api/telemetry/?cursor=" + c.encoded + "&satellite=1")).code,
              CURLE_OK);
  }
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2 * std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].encoded);
    // Posts and gets alternate, so requests[2 * i] is the post and requests[2 * i + 1] the get.
    const HttpRequest& post = requests[2 * i];
    EXPECT_EQ(post.form.at("frame"), cases[i].decoded);
    EXPECT_EQ(post.form.at("noradID"), "43017");
    EXPECT_EQ(post.form.at("source"), "X");
    // The post's URL has no query, so it has no parameters.
    EXPECT_TRUE(post.params.empty());
    const HttpRequest& get = requests[2 * i + 1];
    EXPECT_EQ(get.method, "GET");
    EXPECT_EQ(get.path, "/api/telemetry/");
    EXPECT_EQ(get.query, "cursor=" + cases[i].encoded + "&satellite=1");
    EXPECT_EQ(get.params.at("cursor"), cases[i].decoded);
    // A GET has no form body, so its form is the query parameters.
    EXPECT_EQ(get.form, get.params);
  }
}

// After each broken answer the same client posts again and must get a normal 201: the server keeps
// serving and the client opens a fresh connection.
TEST(TestHttpServer, BrokenAnswersGiveClientErrorsAndTheServerCarriesOn) {
  struct Case {
    const char* name;
    std::vector<HttpAnswer> answers;
    long timeout_ms;
    CURLcode code;
  };
  // libcurl sends a request once more on a fresh connection when a kept one closes without an
  // answer, so a client with a kept connection sees an error only after two drops.
  const Case cases[] = {
      {"drop", {HttpAnswer::Drop(), HttpAnswer::Drop()}, 5000, CURLE_GOT_NOTHING},
      {"cut", {HttpAnswer::Cut(201)}, 5000, CURLE_PARTIAL_FILE},
      {"slow", {HttpAnswer::Slow(1500)}, 1000, CURLE_OPERATION_TIMEDOUT},
  };
  TestHttpServer server;
  Client client;
  ASSERT_EQ(client.Post(server.Url(), "frame=00").code, CURLE_OK);
  // Counts the first post. Each case adds its scripted answers (two drops stand for the request
  // and libcurl's retry) plus the BB post: 1 + 3 + 2 + 2 = 8.
  size_t sent = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.Script(c.answers);
    EXPECT_EQ(client.Post(server.Url(), "frame=AA", c.timeout_ms).code, c.code);
    const Reply next = client.Post(server.Url(), "frame=BB");
    EXPECT_EQ(next.code, CURLE_OK);
    EXPECT_EQ(next.status, 201);
    sent += c.answers.size() + 1;
  }
  EXPECT_EQ(server.RequestCount(), sent);
  // Only frames answered in full with a 2xx status count as delivered.
  EXPECT_EQ(server.FrameCounts(), (std::map<std::string, int>{{"00", 1}, {"BB", 3}}));
}

// The client gives up after 300 ms, leaving the server waiting on a one-minute answer that Stop
// has to cut short.
TEST(TestHttpServer, StopDoesNotWaitForASlowAnswer) {
  TestHttpServer server;
  server.Script({HttpAnswer::Slow(60'000)});
  Client client;
  EXPECT_EQ(client.Post(server.Url(), "frame=AA", 300).code, CURLE_OPERATION_TIMEDOUT);
  const auto start = std::chrono::steady_clock::now();
  server.Stop();
  // A hang guard, far below the minute the answer would take.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(TestHttpServer, HttpsNeedsTheTestAuthority) {
  TestFolder folder;
  const auto server = TestHttpServer::Https(folder.path());
  EXPECT_TRUE(server->Url().starts_with("https://127.0.0.1:"));
  Client client;
  // Only this client trusts the test authority.
  const Reply trusted = client.Post(server->Url(), "frame=AA", 5000, server->CaFile().string());
  EXPECT_EQ(trusted.code, CURLE_OK);
  EXPECT_EQ(trusted.status, 201);
  Client stranger;
  // A client with the default authorities fails the TLS handshake, before any request is sent, so
  // the server records one request only.
  EXPECT_EQ(stranger.Post(server->Url(), "frame=BB").code, CURLE_PEER_FAILED_VERIFICATION);
  EXPECT_EQ(server->RequestCount(), 1u);
  // The certificates stay in the test's folder.
  for (const char* name : {"test-ca.pem", "test-server.pem", "test-server.key"}) {
    EXPECT_TRUE(std::filesystem::exists(folder / name)) << name;
  }
}

TEST(TestHttpServer, StopRefusesConnectionsAndRestartServesOnTheSamePort) {
  TestFolder folder;
  for (const bool https : {false, true}) {
    SCOPED_TRACE(https ? "https" : "http");
    std::unique_ptr<TestHttpServer> server =
        https ? TestHttpServer::Https(folder.path()) : std::make_unique<TestHttpServer>();
    // Empty for plain HTTP, and Post treats an empty ca_file as leaving the default authorities.
    const std::string ca = server->CaFile().string();
    const uint16_t port = server->Port();
    Client client;
    EXPECT_EQ(client.Post(server->Url(), "frame=1", 5000, ca).code, CURLE_OK);

    server->Stop();
    // After Stop the kept connection is closed and nothing listens, so the reconnect is refused.
    EXPECT_EQ(client.Post(server->Url(), "frame=2", 5000, ca).code, CURLE_COULDNT_CONNECT);

    server->Restart();
    EXPECT_EQ(server->Port(), port);
    const Reply again = client.Post(server->Url(), "frame=3", 5000, ca);
    EXPECT_EQ(again.code, CURLE_OK);
    EXPECT_EQ(again.status, 201);
    // Frame 2 never arrived; records from before Stop survive the Restart.
    EXPECT_EQ(server->FrameCounts(), (std::map<std::string, int>{{"1", 1}, {"3", 1}}));
  }
}

TEST(TestHttpServer, HandlerAnswersOnceTheScriptIsUsedUp) {
  TestHttpServer server;
  // Three pages of frames, each linking to the next by a cursor.
  server.SetHandler([&server](const HttpRequest& request) {
    const auto cursor = request.params.find("cursor");
    const int page = cursor == request.params.end() ? 0 : std::stoi(cursor->second);
    HttpAnswer answer = HttpAnswer::Status(200, "page " + std::to_string(page));
    if (page < 2) {
      answer.headers.emplace_back(
          "Link",
          "<" + server.Url("/api/telemetry/?cursor=" + std::to_string(page + 1)) + ">; rel=next");
    }
    return answer;
  });
  // The script comes before the handler, so the first GET gets 503 and later ones reach the
  // handler.
  server.Script({HttpAnswer::Status(503)});

  Client client;
  EXPECT_EQ(client.Get(server.Url()).status, 503);
  std::vector<std::string> pages;
  std::string url = server.Url();
  // The cap of five pages stops the loop if links never ended.
  while (!url.empty() && pages.size() < 5) {
    const Reply reply = client.Get(url);
    ASSERT_EQ(reply.code, CURLE_OK);
    pages.push_back(reply.body);
    url = reply.link.empty() ? "" : reply.link.substr(1, reply.link.find('>') - 1);
  }
  EXPECT_EQ(pages, (std::vector<std::string>{"page 0", "page 1", "page 2"}));
}

TEST(TestHttpServer, CountsFramesWithoutKeepingRequests) {
  TestHttpServer server;
  server.SetKeepRequests(false);
  // The drop comes on a kept connection: libcurl sends the frame again by itself, so the server
  // sees five requests for four posts, and AA is delivered once.
  server.Script({HttpAnswer::Status(500), HttpAnswer::Drop()});
  Client client;
  for (const char* frame : {"AA", "AA", "BB", "BB"}) {
    EXPECT_EQ(client.Post(server.Url(), std::string("frame=") + frame).code, CURLE_OK);
  }
  EXPECT_TRUE(server.WaitForRequests(5, std::chrono::seconds(1)));
  EXPECT_EQ(server.RequestCount(), 5u);
  // With keeping off nothing is stored, yet counts and frame counts still grow.
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_EQ(server.FrameCounts(), (std::map<std::string, int>{{"AA", 1}, {"BB", 2}}));
}

}  // namespace
}  // namespace tervalis::test
