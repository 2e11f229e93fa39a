// Runs the built tervalis-cli's archive pull against a scripted telemetry server on 127.0.0.1.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "model/channel_catalogue.h"
#include "support/capture_builders.h"
#include "support/cli_runner.h"
#include "support/telemetry_pages.h"
#include "support/test_http_server.h"

namespace tervalis {
namespace {

namespace fs = std::filesystem;
using test::TelemetryPage;
using test::TelemetryResult;

std::string Frame(uint32_t obc_time) {
  return test::Tlm1Frame(obc_time, test::RampWords(kTlm1Channels));
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class ArchivePullCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A user's conf.ini of this test's own.
    config_ = folder_ / "config";
    fs::create_directories(config_ / "tervalis");
    ::setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
    db_ = (folder_ / "archive.sqlite").string();
  }

  void ConfIni(const std::string& text) {
    std::ofstream(config_ / "tervalis" / "conf.ini") << text;
  }

  // Two pages: two frames, then one.
  void ServeTwoPages() {
    const std::string next = server_.Url("/api/telemetry/?cursor=2&satellite=43017");
    server_.SetHandler([next](const test::HttpRequest& r) {
      if (r.params.count("cursor") == 0) {
        return test::HttpAnswer::Status(
            200, TelemetryPage({TelemetryResult(Frame(1), "2026-12-13T02:15:07Z", "DL1ABC-JO62qm"),
                                TelemetryResult(Frame(2), "2026-12-13T02:15:17Z", "DL1ABC-JO62qm")},
                               next));
      }
      return test::HttpAnswer::Status(
          200, TelemetryPage({TelemetryResult(Frame(3), "2026-12-13T02:16:07Z", "G4XYZ-IO91")}));
    });
  }

  test::CliRun Pull(std::vector<std::string> more = {}) {
    std::vector<std::string> args{"archive", "pull",  "--db",  db_,
                                  "--norad", "43017", "--url", server_.Url()};
    args.insert(args.end(), more.begin(), more.end());
    return test::RunCli(folder_.path(), args);
  }

  test::TestFolder folder_;
  test::TestHttpServer server_;
  fs::path config_;
  std::string db_;
};

TEST_F(ArchivePullCliTest, PullsEveryPageOnceAndForgetsThePullAgain) {
  ServeTwoPages();
  test::CliRun r = Pull({"--token", "abc123", "--since", "2026-12-13"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out,
                  "?satellite=43017&start=2026-12-13T00:00:00Z: 2 pages, 3 frames, 3 new, 0 "
                  "duplicates, 0 received before, 0 results that could not be read (import 1)\n"))
      << r.out;
  EXPECT_EQ(r.err, "");
  const std::vector<test::HttpRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].params.at("start"), "2026-12-13T00:00:00Z");
  EXPECT_EQ(requests[1].Header("authorization"), "Token abc123");

  r = Pull({"--token", "abc123"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "3 frames, 0 new, 0 duplicates, 3 received before")) << r.out;

  r = test::RunCli(folder_.path(), {"archive", "stats", "--db", db_});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "(3 in all, 3 receptions)")) << r.out;
  EXPECT_TRUE(Has(r.out, "  SatNOGS DB: 3\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "station SatNOGS DB, SatNOGS DB pull, imported ")) << r.out;

  r = test::RunCli(folder_.path(), {"archive", "forget", "--db", db_, "--import", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "removed 3 receptions, 3 frames no other reception holds")) << r.out;
}

TEST_F(ArchivePullCliTest, AFrameWeImportedComesBackWithOneMoreReception) {
  const fs::path capture = test::WriteFile(
      folder_ / "pass.kss", test::Capture({test::TimestampRecord("2026-12-13 02:15:06"),
                                           test::Tlm1Record(9, test::RampWords(kTlm1Channels))}));
  test::CliRun r = test::RunCli(
      folder_.path(), {"archive", "import", "--db", db_, "--station", "DL9OWN", capture.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  server_.SetDefault(test::HttpAnswer::Status(
      200, TelemetryPage({TelemetryResult(Frame(9), "2026-12-13T02:15:07Z", "DL1ABC-JO62qm")})));
  r = Pull({"--token", "abc123"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "1 frames, 0 new, 1 duplicates, 0 received before")) << r.out;
  r = test::RunCli(folder_.path(), {"archive", "stats", "--db", db_});
  EXPECT_TRUE(Has(r.out, "(1 in all, 2 receptions)")) << r.out;
  EXPECT_TRUE(Has(r.out, "  DL1ABC-JO62qm: 1\n  DL9OWN: 1\n") ||
              Has(r.out, "  DL9OWN: 1\n  DL1ABC-JO62qm: 1\n"))
      << r.out;
}

TEST_F(ArchivePullCliTest, TheTokenComesFromTheCommandLineElseConfIni) {
  server_.SetDefault(test::HttpAnswer::Status(200, "[]"));
  const struct {
    const char* name;
    const char* conf_ini;
    std::vector<std::string> args;
    int status;
    const char* sent;  // the header sent, or what stderr says
  } cases[] = {
      {"none", "", {}, 2, "no token: give --token TOKEN or set SATNOGS_TOKEN in conf.ini"},
      {"empty", "SATNOGS_TOKEN=\n", {}, 2, "no token"},
      {"conf.ini", "SATNOGS_TOKEN=fromconf\n", {}, 0, "Token fromconf"},
      {"--token wins", "SATNOGS_TOKEN=fromconf\n", {"--token", "given"}, 0, "Token given"},
      {"a line end", "", {"--token", "abc\r\nX-Evil: 1"}, 2, "the token holds control characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConfIni(c.conf_ini);
    db_ = (folder_ / (std::string(c.name) + ".sqlite")).string();
    const size_t before = server_.RequestCount();
    const test::CliRun r = Pull(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 0) {
      ASSERT_EQ(server_.RequestCount(), before + 1);
      EXPECT_EQ(server_.Requests().back().Header("Authorization"), c.sent);
    } else {
      EXPECT_TRUE(Has(r.err, c.sent)) << r.err;
      EXPECT_EQ(server_.RequestCount(), before);
      EXPECT_FALSE(fs::exists(db_));
    }
  }
}

TEST_F(ArchivePullCliTest, BadArgumentsAreRefused) {
  const struct {
    std::vector<std::string> args;
    const char* err;
  } cases[] = {
      {{"archive", "pull", "--token", "t", "--norad", "-1"}, "--norad -1: not a catalogue number"},
      {{"archive", "pull", "--token", "t"}, "no satellite: give --norad N or set NORAD_ID"},
      {{"archive", "pull", "--token", "t", "--norad", "1", "--since", "yesterday"},
       "--since yesterday: not an ISO date and time"},
      {{"archive", "pull", "--token", "t", "--norad", "1", "--url", "ftp://127.0.0.1/x"},
       "not an http:// or https:// URL"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--db", db_});
    const test::CliRun r = test::RunCli(folder_.path(), args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(Has(r.err, c.err)) << r.err;
  }
  EXPECT_EQ(server_.RequestCount(), 0u);
}

TEST_F(ArchivePullCliTest, MalformedResultsAreListedAndExitOne) {
  std::vector<nlohmann::json> results = {
      TelemetryResult(Frame(1), "2026-12-13T02:15:07Z", "DL1ABC"),
      TelemetryResult(Frame(2), "2026-12-13T02:15:07Z", "DL1ABC"),
      TelemetryResult(Frame(3), "2026-12-13T02:15:07Z", "DL1ABC")};
  results[1]["frame"] = "C0FFEG";
  results[2].erase("timestamp");
  server_.SetDefault(test::HttpAnswer::Status(200, TelemetryPage(results)));
  const test::CliRun r = Pull({"--token", "t"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(Has(r.out,
                  "1 frames, 1 new, 0 duplicates, 0 received before, 2 results that could "
                  "not be read (import 1)\n  result 2: the frame is not hexadecimal\n"
                  "  result 3: no timestamp\n"))
      << r.out;
  EXPECT_TRUE(Has(r.err, "some results could not be read; the rest was imported")) << r.err;
}

TEST_F(ArchivePullCliTest, ARefusalGivesTheServersTextAndKeepsWhatCameBefore) {
  const struct {
    std::vector<test::HttpAnswer> script;
    const char* err;
  } cases[] = {
      {{test::HttpAnswer::Status(401, "{\"detail\":\"Invalid token.\"}")},
       "archive pull: the server answered 401: Invalid token.; nothing was imported"},
      {{test::HttpAnswer::Status(
            200, TelemetryPage({TelemetryResult(Frame(1), "2026-12-13T02:15:07Z", "DL1ABC")},
                               server_.Url("/api/telemetry/?cursor=2"))),
        test::HttpAnswer::Status(403, "Forbidden for this satellite\nsecond line")},
       "archive pull: the server answered 403: Forbidden for this satellite; the page pulled "
       "before stays in the archive"},
  };
  for (const auto& c : cases) {
    server_.Script(c.script);
    const test::CliRun r = Pull({"--token", "t"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(Has(r.err, c.err)) << r.err;
  }
  const test::CliRun r = test::RunCli(folder_.path(), {"archive", "stats", "--db", db_});
  EXPECT_TRUE(Has(r.out, "(1 in all, 1 receptions)")) << r.out;
}

}  // namespace
}  // namespace tervalis
