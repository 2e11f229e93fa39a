// Forwarding against a real local HTTP server: the tool's exit statuses, what each request
// carries, a server that is down and comes back, a kill in the middle of a backlog, HTTPS with
// a certificate authority of the test's own, and a trial run that queues nothing.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive.h"
#include "archive/archive_store.h"
#include "archive/forward_queue.h"
#include "net/forwarder.h"
#include "support/capture_builders.h"
#include "support/cli_runner.h"
#include "support/pg_cluster.h"
#include "support/test_http_server.h"
#include "support/test_peers.h"

namespace tervalis {
namespace {

namespace fs = std::filesystem;
using test::HttpAnswer;
using test::TestHttpServer;

// A capture of n bulletins, each after a timestamp record a second apart (2026-12-13 02:15:nn).
std::string TimedCapture(int n, int first = 0) {
  // With first set, the bulletins and their stamps continue from that index, so a second capture
  // holds frames the first does not.
  std::string out;
  for (int i = first; i < first + n; ++i) {
    char stamp[32];
    // Minute 15 + i / 60 and second i % 60: i = 75 gives 02:16:15.
    std::snprintf(stamp, sizeof stamp, "2026-12-13 02:%02d:%02d", 15 + i / 60, i % 60);
    // The timestamp record ahead of each frame gives that frame its reception time.
    out += test::TimestampRecord(stamp);
    out += test::FrameRecord("LSTAT", "QTV7-1", "bulletin " + std::to_string(i));
  }
  return out;
}

class ForwardCliTest : public ::testing::Test {
 protected:
  // XDG_CONFIG_HOME is pointed into the test folder before anything runs, so the tool reads this
  // conf.ini and never the user's.
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    fs::create_directories(dir_ / "config" / "tervalis");
    WriteConf("");
  }
  void WriteConf(const std::string& extra) {
    // Each call truncates the file, so extra replaces the previous call's lines rather than adding
    // to them.
    std::ofstream(dir_ / "config" / "tervalis" / "conf.ini")
        << "CALLSIGN=DL1ABC\nLATITUDE=-33.8688\nLONGITUDE=151.2093\nNORAD_ID=43803\n"
        << extra;
  }
  test::CliRun Cli(std::vector<std::string> args) {
    // Every run gets forward and the test's own archive ahead of its own arguments.
    args.insert(args.begin(), {"forward", "--db", db_.string()});
    return test::RunCli(dir_.path(), args);
  }
  fs::path Capture(const std::string& name, int n, int first = 0) {
    return test::WriteFile(dir_ / name, TimedCapture(n, first));
  }

  test::TestFolder dir_;
  // Members are built in declaration order, so dir_ exists before db_ is derived from it.
  fs::path db_ = dir_ / "archive.sqlite";
};

TEST_F(ForwardCliTest, EveryFrameGoesOnceWithFieldsAServerAccepts) {
  TestHttpServer server;
  const fs::path capture = Capture("pass.kss", 5);
  test::CliRun run = Cli({capture.string(), "--to", server.Url()});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<test::HttpRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 5u);
  // ISO 8601 in UTC with exactly three digits of milliseconds.
  const std::regex timestamp(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)");
  for (size_t i = 0; i < requests.size(); ++i) {
    const auto& f = requests[i].form;
    EXPECT_EQ(requests[i].method, "POST");
    EXPECT_NE(requests[i].Header("content-type").find("application/x-www-form-urlencoded"),
              std::string::npos);
    EXPECT_EQ(f.at("noradID"), "43803");
    EXPECT_EQ(f.at("source"), "DL1ABC");
    EXPECT_TRUE(std::regex_match(f.at("timestamp"), timestamp)) << f.at("timestamp");
    EXPECT_TRUE(std::regex_match(f.at("frame"), std::regex("^([0-9A-F]{2})+$")));
    EXPECT_EQ(f.at("locator"), "longLat");
    // The signed coordinates of conf.ini are sent as magnitudes with a hemisphere letter: 151.2093
    // becomes 151.2093E and -33.8688 becomes 33.8688S.
    EXPECT_EQ(f.at("longitude"), "151.2093E");
    EXPECT_EQ(f.at("latitude"), "33.8688S");
  }
  EXPECT_EQ(requests[0].form.at("timestamp"), "2026-12-13T02:15:00.000Z");
  for (const auto& [frame, count] : server.FrameCounts()) EXPECT_EQ(count, 1) << frame;
  // One client port over five requests means every request reused the first connection.
  EXPECT_EQ(server.ClientPorts(), 1u);  // one connection, kept open

  // Forwarding the same file again sends nothing twice.
  run = Cli({capture.string(), "--to", server.Url()});
  EXPECT_EQ(run.status, 0) << run.err;
  // The archive already holds these five frames, so a second run of the same file queues nothing
  // new.
  EXPECT_EQ(server.RequestCount(), 5u);
  run = Cli({"--status"});
  EXPECT_NE(run.out.find("5 sent, 0 waiting, 0 held, 0 refused"), std::string::npos) << run.out;
}

// Exit status 1 means a frame was refused and 3 that frames still wait; --seconds 2 bounds how
// long each run keeps trying.
TEST_F(ForwardCliTest, ExitStatusSaysWhatBecameOfTheFrames) {
  const struct {
    const char* name;
    std::vector<HttpAnswer> script;
    int status;
    const char* status_line;  // in forward --status
  } cases[] = {
      {"refused", {HttpAnswer::Status(400, "Bad callsign\nmore")}, 1, "1 refused"},
      {"too many requests", {HttpAnswer::RetryAfter(429, "3600")}, 3, "1 waiting"},
      {"server error", {HttpAnswer::Status(503)}, 3, "last answer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestHttpServer server;
    server.Script(c.script);
    // Removing the archive gives each case an empty queue, so a frame left over from the previous
    // case cannot change the result.
    fs::remove(db_);
    const test::CliRun run =
        Cli({Capture("one.kss", 1).string(), "--to", server.Url(), "--seconds", "2"});
    EXPECT_EQ(run.status, c.status) << run.err;
    const test::CliRun status = Cli({"--status"});
    EXPECT_NE(status.out.find(c.status_line), std::string::npos) << status.out;
    // Only the first line of a refusing answer's body appears, after its status code.
    if (c.status == 1) {
      EXPECT_NE(status.out.find("400 Bad callsign"), std::string::npos);
    }
  }
}

TEST_F(ForwardCliTest, ForwardingRefusesToStartWithoutAStation) {
  TestHttpServer server;
  const struct {
    const char* conf;
    const char* message;
  } cases[] = {
      {"CALLSIGN=\n", "cannot forward: CALLSIGN is missing"},
      {"NORAD_ID=abc\n", "cannot forward: NORAD_ID: \"abc\" is not a catalogue number"},
      {"LATITUDE=\n", "cannot forward: LATITUDE is missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.conf);
    // Each case appends a line after the defaults; since the run fails naming that key, the later
    // line overrides the earlier one.
    WriteConf(c.conf);
    const test::CliRun run = Cli({Capture("one.kss", 1).string(), "--to", server.Url()});
    // Exit status 2 marks a configuration that cannot forward, and no request is made.
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
  EXPECT_EQ(server.RequestCount(), 0u);
  WriteConf("");
  // Without --to and with no server configured, there is nowhere to send.
  const test::CliRun none = Cli({Capture("one.kss", 1).string()});
  EXPECT_EQ(none.status, 2);
  EXPECT_NE(none.err.find("no server"), std::string::npos) << none.err;
}

TEST_F(ForwardCliTest, FramesWithoutAReceptionTimeAreNeverSent) {
  TestHttpServer server;
  const fs::path untimed = test::WriteFile(
      dir_ / "untimed.kss", test::Capture({test::FrameRecord("LSTAT", "QTV7-1", "no time")}));
  const test::CliRun run = Cli({untimed.string(), "--to", server.Url()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(server.RequestCount(), 0u);
  // Such a frame is counted apart rather than left waiting, and the run still succeeds.
  EXPECT_NE(Cli({"--status"}).out.find("1 never sent (no reception time)"), std::string::npos);
}

TEST_F(ForwardCliTest, ATrialRunPrintsTheRequestsAndQueuesNothing) {
  TestHttpServer server;
  const test::CliRun dry =
      Cli({Capture("pass.kss", 2).string(), "--to", server.Url(), "--dry-run"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_NE(dry.out.find("POST " + server.Url()), std::string::npos) << dry.out;
  // The form body is URL-encoded, so the colons of the timestamp appear as %3A.
  EXPECT_NE(dry.out.find("timestamp=2026-12-13T02%3A15%3A00.000Z"), std::string::npos);
  EXPECT_NE(dry.out.find("2 requests would be sent; nothing was sent"), std::string::npos);
  // A trial run does not even create the archive file.
  EXPECT_FALSE(fs::exists(db_));
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(ForwardCliTest, HttpsWorksWithTheCertificateAuthorityConfIniNames) {
  fs::create_directories(dir_ / "tls");
  std::unique_ptr<TestHttpServer> server = TestHttpServer::Https(dir_ / "tls");
  const fs::path capture = Capture("pass.kss", 2);
  // Without the authority the certificate is not trusted: nothing is accepted, all waits.
  test::CliRun run = Cli({capture.string(), "--to", server->Url(), "--seconds", "1"});
  EXPECT_EQ(run.status, 3) << run.err;
  EXPECT_EQ(server->FrameCounts().size(), 0u);
  // FORWARD_CA_FILE names the test's own authority, and the archive is removed so this run starts
  // from an empty one.
  WriteConf("FORWARD_CA_FILE=" + server->CaFile().string() + "\n");
  fs::remove(db_);
  run = Cli({capture.string(), "--to", server->Url()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(server->FrameCounts().size(), 2u);
}

TEST_F(ForwardCliTest, AKillInTheMiddleOfABacklogLosesNothingAndRepeatsAtMostOneFrame) {
  TestHttpServer server;
  // Slow answers keep the backlog in progress long enough to kill the tool in the middle of it.
  server.SetDefault(HttpAnswer::Slow(20));
  const fs::path capture = Capture("pass.kss", 120);
  test::ChildProcess child({test::CliPath(), "forward", "--db", db_.string(), capture.string(),
                            "--to", server.Url(), "--seconds", "60"},
                           dir_ / "killed.err", dir_ / "killed.out");
  ASSERT_TRUE(server.WaitForRequests(30, std::chrono::seconds(30)));
  // SIGKILL gives the tool no chance to clean up, so what survives is only what it had already
  // written to its archive.
  child.Kill(SIGKILL);
  child.Wait(std::chrono::seconds(10));
  const size_t before = server.RequestCount();
  EXPECT_LT(before, 120u);

  server.SetDefault(HttpAnswer::Status(201));
  // With no capture given, the run forwards only the backlog already queued in the archive.
  const test::CliRun run = Cli({"--to", server.Url()});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::map<std::string, int> counts = server.FrameCounts();
  EXPECT_EQ(counts.size(), 120u);
  int repeated = 0;
  for (const auto& [frame, count] : counts) repeated += count - 1;
  // count - 1 is each frame's extra copies; 120 distinct frames and a sum of at most 1 mean
  // nothing was lost and at most one frame was repeated.
  EXPECT_LE(repeated, 1);
}

// A clock of the test's own for one server's forwarder, moved on by hand.
struct ManualClock {
  // Milliseconds; 1797128100000 is the reception second QueueFrames gives its first frame, times
  // 1000.
  int64_t now = 1797128100000;
};

// An archive (a file or a database) with frames queued for url.
void QueueFrames(const std::string& location, const std::string& url, int frames) {
  ArchiveOpenOptions open;
  open.writable = true;
  Status s;
  // location may be a file path or a database name, as the two ServerForwarderTest stores pass.
  std::unique_ptr<ArchiveStore> archive = OpenArchiveStore(location, open, s);
  ASSERT_TRUE(s.ok()) << s.text;
  std::unique_ptr<ForwardQueue> queue = MakeForwardQueue(*archive);
  int64_t id = 0, source = 0;
  ASSERT_TRUE(queue->Open().ok());
  ASSERT_TRUE(queue->ServerId(url, id).ok());
  ASSERT_TRUE(archive->SourceId("", "pass.kss", source).ok());
  // The hook enqueues every frame the archive receives for the server id, so adding frames is what
  // fills the queue.
  archive->SetReceptionHook([&](int64_t frame, int64_t src, int64_t received) {
    return queue->Enqueue({id}, frame, src, received, false);
  });
  ASSERT_TRUE(archive->Begin().ok());
  for (int i = 0; i < frames; ++i) {
    AddResult r;
    const std::string f = test::Ax25Frame("LSTAT", "QTV7-1", "frame " + std::to_string(i));
    // Reception times start at 1797128100 and rise one second per frame.
    ASSERT_TRUE(archive->AddFrame({f, ArchiveKind::kOther, 1797128100 + i}, source, r).ok());
  }
  ASSERT_TRUE(archive->Commit().ok());
}

// One cluster for the whole run of this program; each test takes a database of its own.
test::PgCluster& Cluster() {
  // A function-local static starts the cluster on first use only, so runs that never reach a
  // PostgreSQL test never start it.
  static test::PgCluster cluster;
  return cluster;
}

// One server's forwarder on every store: an SQLite file and a PostgreSQL database.
class ServerForwarderTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (std::string(GetParam()) == "postgresql") {
      // An ASSERT in SetUp ends the test before its body runs.
      ASSERT_TRUE(Cluster().Started()) << Cluster().Problem();
      db = Cluster().NewDatabase();
      ASSERT_FALSE(db.empty()) << Cluster().Problem();
    } else {
      db = (dir / "archive.sqlite").string();
    }
  }

  test::TestFolder dir;
  std::string db;
};

// The name generator suffixes each test with its store's name.
INSTANTIATE_TEST_SUITE_P(Stores, ServerForwarderTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return std::string(info.param); });

ForwardOptions ClockedOptions(ManualClock& clock, const std::string& url) {
  ForwardOptions options;
  options.station.callsign = "DL1ABC";
  options.station.norad_id = 43803;
  options.station.servers = {url};
  // The lambda holds the clock by reference, so the clock must outlive both the options and any
  // forwarder built from them.
  options.now_ms = [&clock] { return clock.now; };
  return options;
}

// The four scripted failures come first; the counts at the end show every frame still arrives
// once.
TEST_P(ServerForwarderTest, AServerDownForItsFirstRequestsGetsEveryFrameExactlyOnce) {
  TestHttpServer server;
  server.Script({HttpAnswer::Status(500), HttpAnswer::Status(502),
                 HttpAnswer::RetryAfter(429, "30"), HttpAnswer::Status(503)});
  QueueFrames(db, server.Url(), 10);
  ManualClock clock;
  const ForwardOptions options = ClockedOptions(clock, server.Url());
  ServerForwarder forwarder(db, server.Url(), options);
  ASSERT_TRUE(forwarder.Open().ok());
  std::atomic<bool> stop{false};
  std::vector<int64_t> waits;
  // Each turn steps once; when it sent nothing, the wait it asks for is added to the clock instead
  // of slept, and a negative wait means nothing is left. Fifty turns bound the loop.
  for (int turn = 0; turn < 50; ++turn) {
    size_t requests = 0;
    ASSERT_TRUE(forwarder.Step(stop, requests).ok());
    if (requests > 0) continue;
    int64_t wait = 0;
    ASSERT_TRUE(forwarder.WaitHint(wait).ok());
    if (wait < 0) break;
    waits.push_back(wait);
    clock.now += wait;
  }
  // Each failure made the server wait longer: 5 s, 10 s, then Retry-After's 30 s, then 40 s.
  EXPECT_EQ(waits, (std::vector<int64_t>{5000, 10000, 30000, 40000}));
  const std::map<std::string, int> counts = server.FrameCounts();
  EXPECT_EQ(counts.size(), 10u);
  for (const auto& [frame, count] : counts) EXPECT_EQ(count, 1) << frame;
  ASSERT_TRUE(forwarder.RefreshCounts().ok());
  EXPECT_EQ(forwarder.Current().sent_total, 10);
  EXPECT_EQ(forwarder.Current().waiting, 0);
}

TEST_P(ServerForwarderTest, AServerThatRefusesEveryFrameForAnHourIsNamed) {
  TestHttpServer server;
  server.SetDefault(HttpAnswer::Status(400, "Unknown NORAD id"));
  QueueFrames(db, server.Url(), 3);
  ManualClock clock;
  const ForwardOptions options = ClockedOptions(clock, server.Url());
  ServerForwarder forwarder(db, server.Url(), options);
  ASSERT_TRUE(forwarder.Open().ok());
  std::atomic<bool> stop{false};
  size_t requests = 0;
  ASSERT_TRUE(forwarder.Step(stop, requests).ok());
  // All three are refused on the first step, but a single round of refusals does not yet mark the
  // server as refusing.
  EXPECT_EQ(requests, 3u);
  EXPECT_FALSE(forwarder.Current().refusing);

  // An hour later, frames still refused: the server is named with its answer.
  QueueFrames(db, server.Url(), 5);
  // An hour in milliseconds.
  clock.now += 3600 * 1000;
  ASSERT_TRUE(forwarder.Step(stop, requests).ok());
  EXPECT_TRUE(forwarder.Current().refusing);
  EXPECT_NE(ForwardStatusText({forwarder.Current()}, clock.now)
                .find("127.0.0.1:" + std::to_string(server.Port()) +
                      " refuses every frame: 400 Unknown NORAD id"),
            std::string::npos);
}

TEST_P(ServerForwarderTest, TwoProgramsOnOneArchiveNeverSendTheSameFramesAtOnce) {
  TestHttpServer server;
  QueueFrames(db, server.Url(), 4);
  ManualClock clock;
  const ForwardOptions options = ClockedOptions(clock, server.Url());
  // The window and the tool, say: each with its own connection and lock.
  auto first = std::make_unique<ServerForwarder>(db, server.Url(), options);
  ServerForwarder second(db, server.Url(), options);
  ASSERT_TRUE(first->Open().ok());
  ASSERT_TRUE(second.Open().ok());
  std::atomic<bool> stop{false};
  size_t requests = 0;
  ASSERT_TRUE(first->Step(stop, requests).ok());
  EXPECT_EQ(requests, 4u);
  QueueFrames(db, server.Url(), 6);
  // The six frames include the four already sent, so only two are new; the first forwarder still
  // holds the archive, so none go yet.
  ASSERT_TRUE(second.Step(stop, requests).ok());
  EXPECT_EQ(requests, 0u);
  EXPECT_NE(second.Current().problem.find("another program is forwarding"), std::string::npos);
  int64_t wait = 0;
  ASSERT_TRUE(second.WaitHint(wait).ok());
  EXPECT_GE(wait, 1000);  // no busy loop while it waits
  // The first one ends: the second takes over.
  first.reset();
  ASSERT_TRUE(second.Step(stop, requests).ok());
  // Only the two new frames go: six distinct frames, each once.
  EXPECT_EQ(requests, 2u);
  EXPECT_EQ(second.Current().problem, "");
  for (const auto& [frame, count] : server.FrameCounts()) EXPECT_EQ(count, 1) << frame;
  EXPECT_EQ(server.FrameCounts().size(), 6u);
}

TEST_F(ForwardCliTest, ADatabaseArchiveForwardsEveryFrameOnceAndKeepsItsQueue) {
  ASSERT_TRUE(Cluster().Started()) << Cluster().Problem();
  // db_ now names a PostgreSQL database instead of the SQLite file.
  db_ = Cluster().NewDatabase();
  ASSERT_FALSE(db_.empty()) << Cluster().Problem();
  TestHttpServer server;
  const fs::path capture = Capture("pass.kss", 5);
  test::CliRun run = Cli({capture.string(), "--to", server.Url()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(server.FrameCounts().size(), 5u);
  for (const auto& [frame, count] : server.FrameCounts()) EXPECT_EQ(count, 1) << frame;
  // The same file again and three more frames: only the new ones go.
  run = Cli({capture.string(), Capture("more.kss", 3, 5).string(), "--to", server.Url()});
  EXPECT_EQ(run.status, 0) << run.err;
  // The five from the first run plus the three new bulletins, which start at index 5 and so differ
  // from the first five.
  EXPECT_EQ(server.RequestCount(), 8u);
  run = Cli({"--status"});
  EXPECT_NE(run.out.find("8 sent, 0 waiting, 0 held, 0 refused"), std::string::npos) << run.out;
}

TEST_P(ServerForwarderTest, ALiveFeedSendsEveryFrameItArchivesOnce) {
  ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  fs::create_directories(dir / "config" / "tervalis");
  // A test machine's clock may not be synchronised: its frames go all the same.
  test::WriteFile(dir / "config" / "tervalis" / "conf.ini",
                  "CALLSIGN=DL1ABC\nLOCATOR=JO62qm\nNORAD_ID=43803\nFORWARD_UNSYNCED_CLOCK=YES\n");
  TestHttpServer collector;
  std::string stream;
  for (int i = 0; i < 6; ++i) {
    stream += test::KissRecord(test::Ax25Frame("LSTAT", "QTV7-1", "live " + std::to_string(i)));
  }
  // The scripted TNC sends the whole stream, then keeps the connection open until the tool closes
  // it or 30 seconds pass.
  test::ScriptedServer tnc([&](int fd, int) {
    test::SendAll(fd, stream);
    test::WaitForPeerClose(fd, std::chrono::seconds(30));
  });
  // The feed runs long enough for the archive's flush and the sender's turn after it.
  test::CliRun run = test::RunCli(dir.path(), {"live", tnc.Uri(), "--db", db, "--forward-to",
                                               collector.Url(), "--seconds", "8"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::map<std::string, int> counts = collector.FrameCounts();
  EXPECT_EQ(counts.size(), 6u) << run.err;
  for (const auto& [frame, count] : counts) EXPECT_EQ(count, 1) << frame;
  run = test::RunCli(dir.path(), {"forward", "--db", db, "--status"});
  EXPECT_NE(run.out.find("6 sent, 0 waiting, 0 held, 0 refused"), std::string::npos) << run.out;
}

TEST(HoldWhileUnsyncedTest, LiveFramesAreHeldOnlyWhileTheClockIsUnsynchronisedAndNotAllowed) {
  const struct {
    bool forward_unsynced;
    bool synchronised;
    bool held;
  } cases[] = {
      {false, false, true},
      {false, true, false},
      {true, false, false},
      {true, true, false},
  };
  for (const auto& c : cases) {
    const bool synchronised = c.synchronised;
    // Each case's flag is copied into the lambda; the returned callable is invoked at once, so
    // held is true only when unsynchronised clocks are not allowed and the clock is
    // unsynchronised.
    EXPECT_EQ(HoldWhileUnsynced(c.forward_unsynced, [synchronised] { return synchronised; })(),
              c.held);
  }
}

}  // namespace
}  // namespace tervalis
