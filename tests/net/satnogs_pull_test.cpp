/*
 * Drives PullFrames against a local HTTP test server that serves pages of telemetry results, then
 * checks what lands in a writable SQLite archive and what the PullReport and a recording listener
 * saw. Each fixture test opens a fresh archive, sets the server's handler, script or default
 * answer, and then pulls. The listener replaces sleeping, so busy and network retries run at once
 * while their waits are recorded. The tests cover paging by cursor, pulling twice, frames our own
 * station already archived, malformed results, refusals, unsafe next links, retry bounds and a
 * full disk. They also check the URL and time helpers.
 */
#include "net/satnogs_pull.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive.h"
#include "archive/importer.h"
#include "archive/satnogs_csv.h"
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

constexpr int64_t kNorad = 43017;

// Records the waits instead of sleeping; runs during, when set, at each wait.
class RecordingListener : public PullListener {
 public:
  void Wait(std::chrono::seconds wait, std::string_view why) override {
    // Waits are kept in whole seconds, in call order, so tests can compare them against exact
    // sequences.
    waits.push_back(wait.count());
    reasons.emplace_back(why);
    // during gets the number of waits so far, 1 at the first, which lets a test act at a chosen
    // wait (for example restart the server) before the pull tries again.
    if (during) during(waits.size());
  }
  // This records the running import.frames total after each page, so pages of 2, 1 and 2 frames
  // give 2, 3, 5.
  void OnPage(const PullReport& report) override { pages.push_back(report.import.frames); }

  std::vector<int64_t> waits;
  std::vector<std::string> reasons;
  std::vector<int64_t> pages;
  // It is empty unless a test sets it, so Wait then only records.
  std::function<void(size_t)> during;
};

// A TLMI-1 frame of its own for each on-board time.
std::string Frame(uint32_t obc_time) {
  // Only the on-board time differs between frames; the channel words are the same ramp every time.
  return test::Tlm1Frame(obc_time, test::RampWords(kTlm1Channels));
}

class SatnogsPullTest : public ::testing::Test {
 protected:
  // Every test starts with an empty archive in the fixture's folder; the refusal and full-disk
  // tests open archives of their own.
  void SetUp() override { ASSERT_TRUE(archive_.Open(folder_ / "archive.sqlite", Writable()).ok()); }

  static ArchiveOpenOptions Writable() {
    ArchiveOpenOptions o;
    o.writable = true;
    return o;
  }

  PullOptions Options() const {
    PullOptions o;
    o.url = server_.Url("/api/telemetry/");
    o.norad = kNorad;
    o.token = "abc123";
    // This caps the HTTP timeout at five seconds, so a hung request fails the test instead of
    // stalling it.
    o.http.total_timeout_ms = 5000;
    return o;
  }

  // Serves pages by their cursor: none for the first, then "2", "3", ...; each page links to
  // the next, the last to none. A page of first is answered that way the first time it is asked.
  void ServePages(std::vector<std::vector<nlohmann::json>> pages,
                  std::map<size_t, test::HttpAnswer> first = {}) {
    // Shared pointers let every copy of the handler lambda use one map of one-time answers, and
    // the mutex guards that map against handler calls made at the same time.
    auto once = std::make_shared<std::map<size_t, test::HttpAnswer>>(std::move(first));
    auto mutex = std::make_shared<std::mutex>();
    server_.SetHandler([this, pages, once, mutex](const test::HttpRequest& r) {
      const auto cursor = r.params.find("cursor");
      // No cursor means page index 0, and cursor "2" means index 1, because NextUrl numbers pages
      // from 2.
      const size_t page = cursor == r.params.end() ? 0 : std::stoul(cursor->second) - 1;
      {
        std::lock_guard lock(*mutex);
        // A one-time answer is erased once it has been served, so the retried request for the same
        // page gets the real page. For example, {1, 429} answers busy once and then serves index
        // 1.
        if (auto it = once->find(page); it != once->end()) {
          test::HttpAnswer a = it->second;
          once->erase(it);
          return a;
        }
      }
      // Asking beyond the last page gets a 404 with a not-found detail.
      if (page >= pages.size()) return test::HttpAnswer::Status(404, "{\"detail\":\"Not found.\"}");
      // Index p links to cursor p+2, which is index p+1. The last page links to nothing, which
      // ends the pull.
      const std::string next = page + 1 < pages.size() ? NextUrl(page + 2) : std::string();
      test::HttpAnswer a = test::HttpAnswer::Status(200, TelemetryPage(pages[page], next));
      a.content_type = "application/json";
      return a;
    });
  }

  // The link points at the same test server, so the pull treats it as the same host. It repeats
  // the satellite parameter but not start.
  std::string NextUrl(size_t cursor) const {
    return server_.Url("/api/telemetry/?cursor=" + std::to_string(cursor) +
                       "&satellite=" + std::to_string(kNorad));
  }

  // Runs the pull into the fixture's archive, with the recording listener.
  Status Pull(const PullOptions& options, PullReport& report) {
    return PullFrames(archive_, options, listener_, report);
  }

  ArchiveStats Stats() {
    ArchiveStats st;
    EXPECT_TRUE(archive_.Stats(st).ok());
    return st;
  }

  // Totals the stored frames across all kinds.
  static int64_t AllFrames(const ArchiveStats& st) {
    int64_t n = 0;
    for (int64_t k : st.frames_per_kind) n += k;
    return n;
  }

  test::TestFolder folder_;
  test::TestHttpServer server_;
  Archive archive_;
  RecordingListener listener_;
};

TEST_F(SatnogsPullTest, ThreePagesWithABusyAnswerBetweenImportEveryFrameOnce) {
  // The second page is first answered "busy, come back in 7 s".
  ServePages(
      {
          {TelemetryResult(Frame(1), "2026-12-13T02:15:07Z", "DL1ABC-JO62qm"),
           TelemetryResult(Frame(2), "2026-12-13T02:15:17.250Z", "DL1ABC-JO62qm")},
          {TelemetryResult(Frame(3), "2026-12-13T02:16:07+00:00", "G4XYZ-IO91")},
          {TelemetryResult(Frame(4), "2026-12-13T02:17:07.5+00:00", "G4XYZ-IO91"),
           TelemetryResult(Frame(5), "2026-12-13T02:18:07", "VK5ABC")},
      },
      {{1, test::HttpAnswer::RetryAfter(429, "7")}});
  PullOptions options = Options();
  options.since = 1797120000;  // 2026-12-13T00:00:00Z
  PullReport r;
  // ok() only says the pull ran; how it ended is in outcome.
  ASSERT_TRUE(Pull(options, r).ok()) << r.error;
  EXPECT_EQ(r.outcome, PullOutcome::kDone) << r.error;
  EXPECT_EQ(r.pages, 3);
  EXPECT_EQ(r.import.frames, 5);
  EXPECT_EQ(r.import.new_frames, 5);
  EXPECT_EQ(r.import.frames_per_kind[static_cast<size_t>(ArchiveKind::kTlm1)], 5);
  EXPECT_EQ(r.import.bad_line_count, 0);
  // Only the busy answer caused a wait, and it lasted the 7 s the server asked for.
  EXPECT_EQ(listener_.waits, std::vector<int64_t>({7}));
  EXPECT_EQ(listener_.pages, std::vector<int64_t>({2, 3, 5}));
  EXPECT_EQ(r.retries, 1);

  const std::vector<test::HttpRequest> requests = server_.Requests();
  // Four requests: page 1, page 2 answered 429, page 2 again, then page 3.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].path, "/api/telemetry/");
  EXPECT_EQ(requests[0].params.at("satellite"), "43017");
  // The first request is built from the options, with since written as a UTC start; later requests
  // follow the pages' next links as given.
  EXPECT_EQ(requests[0].params.at("start"), "2026-12-13T00:00:00Z");
  EXPECT_EQ(requests[1].params.at("cursor"), "2");
  EXPECT_EQ(requests[2].params.at("cursor"), "2");
  EXPECT_EQ(requests[3].params.at("cursor"), "3");
  for (const test::HttpRequest& q : requests) {
    EXPECT_EQ(q.method, "GET");
    // Every request, the retried one included, carries the token.
    EXPECT_EQ(q.Header("Authorization"), "Token abc123");
  }

  const ArchiveStats st = Stats();
  EXPECT_EQ(AllFrames(st), 5);
  EXPECT_EQ(st.receptions, 5);
  // The whole pull leaves one import record, with the pull's URL as its path, not one record per
  // page.
  ASSERT_EQ(st.imports.size(), 1u);
  EXPECT_EQ(st.imports[0].type, kPullImportType);
  EXPECT_EQ(st.imports[0].path, r.url);
  EXPECT_EQ(st.imports[0].new_frames, 5);
  std::map<std::string, int64_t> stations;
  for (const auto& c : st.per_station) stations[c.name] = c.frames;
  EXPECT_EQ(stations, (std::map<std::string, int64_t>{
                          {"DL1ABC-JO62qm", 2}, {"G4XYZ-IO91", 2}, {"VK5ABC", 1}}));
  ASSERT_EQ(st.per_source.size(), 1u);
  // All pulled receptions count under a single source.
  EXPECT_EQ(st.per_source[0].name, kPulledSource);

  // The reception times, fractions dropped and offsets applied.
  TrendQuery q;
  q.slots = {1};
  TrendResult t;
  ASSERT_TRUE(archive_.Query(q, t).ok());
  ASSERT_EQ(t.Rows(), 5u);
  // Row 1 is frame 2, received at 02:15:17.250, stored as the base plus 2 h 15 min 17 s with the
  // fraction dropped. Row 3 is frame 4, sent as 02:17:07.5+00:00, which becomes 02:17:07.
  EXPECT_EQ(t.received[1], 1797120000 + 2 * 3600 + 15 * 60 + 17);
  EXPECT_EQ(t.received[3], 1797120000 + 2 * 3600 + 17 * 60 + 7);
}

TEST_F(SatnogsPullTest, PullingTwiceAddsNothingNew) {
  ServePages({{TelemetryResult(Frame(1), "2026-12-13T02:15:07Z", "DL1ABC-JO62qm")},
              {TelemetryResult(Frame(2), "2026-12-13T02:15:17Z", "G4XYZ-IO91")}});
  PullReport first;
  ASSERT_TRUE(Pull(Options(), first).ok());
  PullReport second;
  // The second pull walks the same pages again.
  ASSERT_TRUE(Pull(Options(), second).ok());
  EXPECT_EQ(second.outcome, PullOutcome::kDone);
  EXPECT_EQ(second.import.frames, 2);
  EXPECT_EQ(second.import.new_frames, 0);
  EXPECT_EQ(second.import.duplicates, 0);
  // Results that match stored receptions count as known receptions, not as duplicates, and add
  // nothing.
  EXPECT_EQ(second.import.known_receptions, 2);
  const ArchiveStats st = Stats();
  EXPECT_EQ(AllFrames(st), 2);
  EXPECT_EQ(st.receptions, 2);
  // Each pull still records an import, even when nothing new came in.
  EXPECT_EQ(st.imports.size(), 2u);
}

TEST_F(SatnogsPullTest, AFrameWeReceivedComesBackAsOneMoreReception) {
  // Our own station archived the frame from its capture first.
  const std::string ours = Frame(77);
  {
    // This archives the frame as received by our own station, from a capture file, before any
    // pull.
    Importer importer(archive_, "DL9OWN");
    FileImportReport report;
    ASSERT_TRUE(
        importer
            .ImportBytes("pass.kss",
                         test::Capture({test::TimestampRecord("2026-12-13 02:15:06"),
                                        test::Tlm1Record(77, test::RampWords(kTlm1Channels))}),
                         report)
            .ok());
    ASSERT_EQ(report.new_frames, 1);
  }
  // The server gives it back in lower case, with a frame of its own.
  nlohmann::json back = TelemetryResult(ours, "2026-12-13T02:15:07Z", "DL1ABC-JO62qm");
  std::string hex = back["frame"];
  // Lower-casing the hex checks that a pulled frame is matched against stored ones whatever its
  // hex case.
  for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  back["frame"] = hex;
  ServePages({{back, TelemetryResult(Frame(78), "2026-12-13T02:15:37Z", "DL1ABC-JO62qm")}});
  PullReport r;
  ASSERT_TRUE(Pull(Options(), r).ok());
  EXPECT_EQ(r.import.frames, 2);
  EXPECT_EQ(r.import.new_frames, 1);
  // The frame already stored counts as a duplicate, but the other station's reception of it is
  // still added: 2 frames, 3 receptions.
  EXPECT_EQ(r.import.duplicates, 1);
  const ArchiveStats st = Stats();
  EXPECT_EQ(AllFrames(st), 2);
  EXPECT_EQ(st.receptions, 3);
  std::map<std::string, int64_t> stations;
  for (const auto& c : st.per_station) stations[c.name] = c.frames;
  EXPECT_EQ(stations, (std::map<std::string, int64_t>{{"DL1ABC-JO62qm", 2}, {"DL9OWN", 1}}));
}

TEST_F(SatnogsPullTest, MalformedResultsAreSkippedAndCounted) {
  std::vector<nlohmann::json> results;
  const auto add = [&](nlohmann::json result) { results.push_back(std::move(result)); };
  // The numbers in the trailing comments are each result's 1-based position, which is the line
  // bad_lines reports.
  add(TelemetryResult(Frame(1), "2026-12-13T02:15:07Z", "DL1ABC"));  // 1: good
  nlohmann::json r = TelemetryResult(Frame(2), "2026-12-13T02:15:07Z", "DL1ABC");
  // A non-hex prefix in front of a valid frame.
  r["frame"] = "ZZ" + r["frame"].get<std::string>();
  add(r);  // 2
  r["frame"] = "ABC";
  add(r);  // 3: odd length
  r["frame"] = "";
  add(r);  // 4
  r["frame"] = 42;
  add(r);   // 5
  // A bare number where a result object belongs.
  add(42);  // 6: no object at all
  r = TelemetryResult(Frame(3), "2026-12-13T02:15:07Z", "DL1ABC");
  r.erase("timestamp");
  add(r);  // 7
  r["timestamp"] = "13/12/2026 02:15";
  add(r);  // 8
  r["timestamp"] = "2026-12-13T02:15:07+01";
  add(r);  // 9: an offset cut short
  // A valid frame, but for another satellite id than the one pulled.
  add(TelemetryResult(Frame(4), "2026-12-13T02:15:07Z", "DL1ABC", 25544));  // 10
  // An over-long frame is skipped and counted in long_frames_skipped, not as a bad line; a frame
  // of exactly kMaxNetworkFrameBytes is kept.
  add(TelemetryResult(std::string(kMaxNetworkFrameBytes + 1, 'x'), "2026-12-13T02:15:07Z",
                      "DL1ABC"));  // 11: longer than the satellite sends
  add(TelemetryResult(std::string(kMaxNetworkFrameBytes, 'x'), "2026-12-13T02:15:07Z",
                      "DL1ABC"));  // 12: the longest it sends
  // With an empty station name, the reception is filed under the server's host and port, as the
  // station map below shows.
  r = TelemetryResult(Frame(5), "2026-12-13T02:15:07Z", "");
  add(r);  // 13: no station named: the server's
  ServePages({results});
  PullReport report;
  ASSERT_TRUE(Pull(Options(), report).ok());
  EXPECT_EQ(report.outcome, PullOutcome::kDone);
  EXPECT_EQ(report.results, 13);
  // Three frames are kept: results 1, 12 and 13.
  EXPECT_EQ(report.import.frames, 3);
  EXPECT_EQ(report.import.long_frames_skipped, 1);
  // Nine bad lines, results 2 to 10; result 11 counts only as a long frame.
  EXPECT_EQ(report.import.bad_line_count, 9);
  std::vector<std::pair<int64_t, std::string>> bad;
  for (const BadLine& b : report.import.bad_lines) bad.emplace_back(b.line, b.reason);
  EXPECT_EQ(bad, (std::vector<std::pair<int64_t, std::string>>{
                     {2, "the frame is not hexadecimal"},
                     {3, "the frame is not hexadecimal"},
                     {4, "the frame is empty"},
                     {5, "no frame"},
                     {6, "not an object"},
                     {7, "no timestamp"},
                     {8, "timestamp \"13/12/2026 02:15\" is not a UTC time"},
                     {9, "timestamp \"2026-12-13T02:15:07+01\" is not a UTC time"},
                     {10, "a frame of satellite 25544"},
                 }));
  std::map<std::string, int64_t> stations;
  for (const auto& c : Stats().per_station) stations[c.name] = c.frames;
  // DL1ABC holds results 1 and 12, and result 13 is named after the test server's host and port.
  EXPECT_EQ(stations, (std::map<std::string, int64_t>{
                          {"DL1ABC", 2}, {"127.0.0.1:" + std::to_string(server_.Port()), 1}}));
}

TEST_F(SatnogsPullTest, ABareListIsOnePage) {
  const std::vector<nlohmann::json> list = {
      TelemetryResult(Frame(1), "2026-12-13T02:15:07Z", "DL1ABC")};
  // A bare JSON array instead of an object with results is read as the only page; with no next
  // link, it takes a single request.
  server_.SetDefault(test::HttpAnswer::Status(200, nlohmann::json(list).dump()));
  PullReport r;
  ASSERT_TRUE(Pull(Options(), r).ok());
  EXPECT_EQ(r.outcome, PullOutcome::kDone);
  EXPECT_EQ(r.pages, 1);
  EXPECT_EQ(r.import.new_frames, 1);
  EXPECT_EQ(server_.RequestCount(), 1u);
}

TEST_F(SatnogsPullTest, ARefusalStopsThePullAndKeepsThePagesBefore) {
  const std::vector<nlohmann::json> page1 = {
      TelemetryResult(Frame(1), "2026-12-13T02:15:07Z", "DL1ABC")};
  const std::vector<nlohmann::json> page2 = {
      TelemetryResult(Frame(2), "2026-12-13T02:15:07Z", "DL1ABC")};
  const struct {
    const char* name;
    // The zero-based page that gets the one-time answer; it also equals the number of pages stored
    // before the refusal.
    size_t page;  // the page refused
    test::HttpAnswer answer;
    const char* error;
  } cases[] = {
      {"401 at once", 0, test::HttpAnswer::Status(401, "{\"detail\":\"Invalid token.\"}"),
       "the server answered 401: Invalid token."},
      {"403 later", 1, test::HttpAnswer::Status(403, "\nForbidden\x01 here\nmore"),
       "the server answered 403: Forbidden here"},
      {"not JSON", 1, test::HttpAnswer::Status(200, "<html>maintenance</html>"),
       "page 2 is no page of frames: not JSON"},
      {"no results", 0, test::HttpAnswer::Status(200, "{\"count\": 3}"),
       "page 1 is no page of frames: no list of results"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Archive archive;
    // Each case has its own archive, so the receptions and imports counts start from zero.
    ASSERT_TRUE(archive.Open(folder_ / (std::string(c.name) + ".sqlite"), Writable()).ok());
    // The handler is replaced for each case, with a fresh one-time answer.
    ServePages({page1, page2}, {{c.page, c.answer}});
    PullReport r;
    ASSERT_TRUE(PullFrames(archive, Options(), listener_, r).ok());
    EXPECT_EQ(r.outcome, PullOutcome::kRefused);
    EXPECT_EQ(r.error, c.error);
    // Pages committed before the refusal stay; the refused page is not counted.
    EXPECT_EQ(r.pages, static_cast<int64_t>(c.page));
    ArchiveStats st;
    ASSERT_TRUE(archive.Stats(st).ok());
    EXPECT_EQ(st.receptions, static_cast<int64_t>(c.page));
    // A pull refused at once leaves no import behind.
    EXPECT_EQ(st.imports.size(), c.page == 0 ? 0u : 1u);
  }
  // A refusal is never retried, so no case waited.
  EXPECT_TRUE(listener_.waits.empty());
}

TEST_F(SatnogsPullTest, ANextPageOnAnotherServerOrSeenBeforeIsNotFollowed) {
  const std::vector<nlohmann::json> results = {
      TelemetryResult(Frame(1), "2026-12-13T02:15:07Z", "DL1ABC")};
  const struct {
    const char* name;
    std::string next;
    const char* error;
  } cases[] = {
      // Another port is another server: the token never goes there.
      {"another server", "http://127.0.0.1:1/api/telemetry/?cursor=2",
       "the next page is on another server (http://127.0.0.1:1): not followed"},
      {"a circle", Options().url + "?satellite=43017",
       "the next page is one asked for before: the server goes round in a circle"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every request gets this same page, whose next link is the case's URL.
    server_.SetDefault(test::HttpAnswer::Status(200, TelemetryPage(results, c.next)));
    const size_t before = server_.RequestCount();
    PullReport r;
    ASSERT_TRUE(Pull(Options(), r).ok());
    EXPECT_EQ(r.outcome, PullOutcome::kRefused);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.pages, 1);
    // Exactly one request is made: the bad next link is refused before it is fetched.
    EXPECT_EQ(server_.RequestCount(), before + 1);
  }
}

TEST_F(SatnogsPullTest, BusyAnswersWaitAsAskedWithinBounds) {
  const std::vector<nlohmann::json> results = {
      TelemetryResult(Frame(1), "2026-12-13T02:15:07Z", "DL1ABC")};
  // Waits follow Retry-After clamped to between 1 s and 600 s; with no header they start at 1 s
  // and double.
  const struct {
    const char* name;
    std::vector<test::HttpAnswer> script;
    std::vector<int64_t> waits;
    PullOutcome outcome;
  } cases[] = {
      {"as asked",
       {test::HttpAnswer::RetryAfter(429, "3"), test::HttpAnswer::RetryAfter(503, "5")},
       {3, 5},
       PullOutcome::kDone},
      {"at most ten minutes",
       {test::HttpAnswer::RetryAfter(429, "86400")},
       {600},
       PullOutcome::kDone},
      {"at least a second", {test::HttpAnswer::RetryAfter(429, "0")}, {1}, PullOutcome::kDone},
      {"doubling without Retry-After",
       {test::HttpAnswer::Status(503), test::HttpAnswer::Status(429)},
       {1, 2},
       PullOutcome::kDone},
      {"five times busy: given up",
       std::vector<test::HttpAnswer>(5, test::HttpAnswer::RetryAfter(429, "2")),
       {2, 2, 2, 2},
       PullOutcome::kGaveUp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    listener_.waits.clear();
    // The scripted answers are given in order to the first requests; after that, the default page
    // answers.
    server_.Script(c.script);
    server_.SetDefault(test::HttpAnswer::Status(200, TelemetryPage(results)));
    PullOptions options = Options();
    // Four busy retries are allowed, so five busy answers in a row use them up after four waits
    // and the pull ends in kGaveUp.
    options.busy_retries = 4;
    PullReport r;
    ASSERT_TRUE(Pull(options, r).ok());
    EXPECT_EQ(r.outcome, c.outcome) << r.error;
    EXPECT_EQ(listener_.waits, c.waits);
  }
}

TEST_F(SatnogsPullTest, NetworkErrorsAreRetriedWithDoublingWaitsThenGivenUp) {
  const std::vector<nlohmann::json> results = {
      TelemetryResult(Frame(1), "2026-12-13T02:15:07Z", "DL1ABC")};
  server_.SetDefault(test::HttpAnswer::Status(200, TelemetryPage(results)));
  PullOptions options = Options();
  // With the server stopped, every connection fails: the pull waits 1, 2 and 4 s, then gives up
  // and names the retry count in the error.
  options.network_retries = 3;
  server_.Stop();
  PullReport r;
  ASSERT_TRUE(Pull(options, r).ok());
  EXPECT_EQ(r.outcome, PullOutcome::kGaveUp);
  EXPECT_NE(r.error.find("; given up after 3 retries"), std::string::npos) << r.error;
  EXPECT_EQ(listener_.waits, std::vector<int64_t>({1, 2, 4}));
  // Nothing was fetched, so no import record is left.
  EXPECT_TRUE(Stats().imports.empty());

  // A server that comes back during the waits is pulled from; so is one that answered 500 or 408.
  listener_.waits.clear();
  // Restarting at the second wait lets the third attempt succeed, so only two waits happen.
  listener_.during = [&](size_t waits) {
    if (waits == 2) server_.Restart();
  };
  ASSERT_TRUE(Pull(options, r).ok());
  EXPECT_EQ(r.outcome, PullOutcome::kDone) << r.error;
  EXPECT_EQ(listener_.waits, std::vector<int64_t>({1, 2}));
  listener_.during = nullptr;
  listener_.waits.clear();
  // 500 and 408 are retried like network errors, with the same 1 s and 2 s waits.
  server_.Script({test::HttpAnswer::Status(500, "oops"), test::HttpAnswer::Status(408)});
  ASSERT_TRUE(Pull(options, r).ok());
  EXPECT_EQ(r.outcome, PullOutcome::kDone) << r.error;
  EXPECT_EQ(listener_.waits, std::vector<int64_t>({1, 2}));
  ASSERT_GE(listener_.reasons.size(), 2u);
  // reasons is never cleared, so the wait for the 500 is counted from the end; it names the status
  // and the body.
  EXPECT_EQ(listener_.reasons[listener_.reasons.size() - 2], "the server answered 500: oops");
}

TEST_F(SatnogsPullTest, AFullDiskKeepsThePagesCommittedBefore) {
  // Page 1 fits; page 2's many frames do not.
  std::vector<nlohmann::json> big;
  // These 500 results make page 2 too big for the page limit set below.
  for (uint32_t t = 100; t < 600; ++t) {
    big.push_back(TelemetryResult(Frame(t), "2026-12-13T02:15:07Z", "DL1ABC"));
  }
  ServePages({{TelemetryResult(Frame(1), "2026-12-13T02:15:07Z", "DL1ABC")}, big});
  const fs::path path = folder_ / "small.sqlite";
  {
    // Opening the archive once creates the file, so its empty size can be measured.
    Archive probe;
    ASSERT_TRUE(probe.Open(path, Writable()).ok());
  }
  Archive archive;
  ArchiveOpenOptions o = Writable();
  // The empty file's size in 16384-byte pages, plus three pages of room: enough for page 1 but not
  // for page 2.
  o.max_pages = static_cast<int64_t>(fs::file_size(path) / 16384) + 3;
  ASSERT_TRUE(archive.Open(path, o).ok());
  PullReport r;
  const Status s = PullFrames(archive, Options(), listener_, r);
  // Unlike a refusal, which returns ok with an outcome, a failed write makes the status itself
  // fail.
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(r.outcome, PullOutcome::kCannotWrite);
  // Page 1 was committed before the failure and is kept.
  EXPECT_EQ(r.pages, 1);
  ArchiveStats st;
  ASSERT_TRUE(archive.Stats(st).ok());
  EXPECT_EQ(st.receptions, 1);
  ASSERT_EQ(st.imports.size(), 1u);
  EXPECT_EQ(st.imports[0].new_frames, 1);
}

TEST(SatnogsPullUrlTest, TheFirstPageAsksForTheSatelliteFromTheStart) {
  PullOptions o;
  o.norad = 43017;
  // With no URL set, the default API address is used, and the satellite goes in as a query
  // parameter.
  EXPECT_EQ(PullUrl(o), "https://db.satnogs.org/api/telemetry/?satellite=43017");
  o.since = 1797120000 + 3723;
  o.url = "http://127.0.0.1:8080/t?format=json";
  // An existing query is extended with "&". since becomes a UTC start, and 3723 s shows as
  // 01:02:03.
  EXPECT_EQ(PullUrl(o),
            "http://127.0.0.1:8080/t?format=json&satellite=43017&start=2026-12-13T01:02:03Z");
}

TEST(SatnogsPullTimeTest, ServerTimesAreReadInUtc) {
  const int64_t t = 1797120000 + 2 * 3600 + 15 * 60 + 7;  // 2026-12-13T02:15:07Z
  const struct {
    const char* text;
    std::optional<int64_t> time;
  } cases[] = {
      {"2026-12-13T02:15:07Z", t},
      {"2026-12-13T02:15:07", t},
      {"2026-12-13T02:15:07.250Z", t},
      {"2026-12-13T02:15:07.999999+00:00", t},
      {"2026-12-13T03:45:07+01:30", t},
      {"2026-12-12T21:15:07-05:00", t},
      {"2026-12-13 02:15:07", std::nullopt},
      {"2026-12-13", std::nullopt},
      {"2026-12-13T02:15:07.Z", std::nullopt},
      {"2026-12-13T02:15:07+0100", std::nullopt},
      {"2026-12-13T02:15:07+24:00", std::nullopt},
      {"2026-02-30T02:15:07Z", std::nullopt},
      {"2026-12-13T02:15:07ZZ", std::nullopt},
  };
  // Accepted: Z, no zone (read as UTC), fractions (dropped), and ±hh:mm offsets subtracted, so
  // 03:45:07+01:30 becomes 02:15:07. Rejected: a space separator, a date alone, a dot with no
  // digits, an offset without a colon, an offset of 24 h, a day the month lacks, and trailing
  // text.
  for (const auto& c : cases) EXPECT_EQ(ParseServerTime(c.text), c.time) << c.text;
}

}  // namespace
}  // namespace tervalis
