/*
 * Runs the tervalis-cli binary's live command as a child process against a ScriptedServer, which
 * sends capture bytes from the TNC side of a TCP link. The tests check what the CLI prints,
 * records, archives and reports on stderr, and its exit status. The NDJSON frames are read from
 * the child's stdout with ReadFrames. The decoded frames are compared as DecodedPass values, so
 * live output, a recorded file and a file load of the same capture must agree apart from capture
 * times. Status 0 is a normal end, 2 a refused argument or unusable archive, and 3 an output or
 * archive the run could not write.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "archive/archive.h"
#include "archive/importer.h"
#include "live_feed_support.h"
#include "support/archive_support.h"
#include "support/capture_builders.h"
#include "support/test_peers.h"

namespace tervalis {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Puts the binary path from TERVALIS_CLI first, so each test lists only the CLI arguments.
std::vector<std::string> Cli(std::vector<std::string> args) {
  args.insert(args.begin(), TERVALIS_CLI);
  return args;
}

// Reads at most n lines, waiting up to 20 s for each. A closed stdout or a timeout ends the loop
// early, so callers check the size of the result.
std::vector<nlohmann::json> ReadFrames(test::ChildProcess& cli, size_t n) {
  std::vector<nlohmann::json> frames;
  std::string line;
  while (frames.size() < n && cli.ReadLine(line, 20s))
    frames.push_back(nlohmann::json::parse(line));
  return frames;
}

TEST(LiveCliTest, PrintsOneObjectPerDataFrameAndRecordsWhatTheFileLoadDecodes) {
  test::TestFolder dir;
  const std::string capture = test::ShortPassCapture();
  test::ScriptedServer server([&](int fd, int) {
    test::SendAll(fd, capture);
    test::WaitForPeerClose(fd, 20s);
  });
  const test::DecodedPass expected = test::FileLoadOf(capture);
  const size_t data_frames = 29;
  test::ChildProcess cli(Cli({"live", server.Uri(), "--frames", std::to_string(data_frames),
                              "--record", (dir.path() / "passes/").string()}),
                         dir.path() / "err");
  // One line more than --frames is requested: if the CLI printed an extra frame, the size check
  // fails instead of missing it.
  const std::vector<nlohmann::json> frames = ReadFrames(cli, data_frames + 1);
  EXPECT_EQ(cli.Wait(10s), 0);
  ASSERT_EQ(frames.size(), data_frames);
  for (size_t i = 0; i < frames.size(); ++i) {
    // seq counts data frames from 1, and received_utc must be UTC text ending in Z.
    EXPECT_EQ(frames[i].at("seq"), i + 1);
    EXPECT_TRUE(frames[i].at("received_utc").get<std::string>().ends_with("Z"));
  }
  // The printed frames must decode like an offline file load of the same capture.
  test::ExpectSamePass(test::NdjsonOf(frames), expected);

  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir.path() / "passes")) files.push_back(e.path());
  // The recording folder must hold exactly one pass file, and loading that file must give the same
  // pass again.
  ASSERT_EQ(files.size(), 1u);
  test::ExpectSamePass(test::FileLoadOf(test::ReadWhole(files[0])), expected);
  const std::string err = test::ReadWhole(dir.path() / "err");
  // stderr names the server's loopback address and its actual port once connected.
  EXPECT_NE(err.find("TNC 127.0.0.1:" + std::to_string(server.Port()) + ": connected"),
            std::string::npos)
      << err;
}

#ifdef TERVALIS_HAS_WINDOW
TEST(LiveCliTest, APassThatEndsGetsItsWebPageWhenConfIniAsks) {
  test::TestFolder dir;
  // The user's conf.ini of this test's own configuration folder.
  const fs::path config = dir.path() / "config";
  fs::create_directories(config / "tervalis");
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  test::WriteFile(config / "tervalis" / "conf.ini",
                  "PASS_PAGES=" + (dir.path() / "pages").string() + "\nCALLSIGN=DL1ABC\n");
  const std::string capture = test::ShortPassCapture();
  test::ScriptedServer server([&](int fd, int) {
    test::SendAll(fd, capture);
    test::WaitForPeerClose(fd, 20s);
  });
  test::ChildProcess cli(Cli({"live", server.Uri(), "--frames", "29", "--no-archive", "--record",
                              (dir.path() / "passes/").string()}),
                         dir.path() / "err");
  // The frames are only drained; the point is what happens when the run ends after its 29th frame.
  ReadFrames(cli, 29);
  // The run waits for the page of its last pass before it ends.
  EXPECT_EQ(cli.Wait(60s), 0) << test::ReadWhole(dir.path() / "err");
  const std::string index = test::ReadWhole(dir.path() / "pages" / "index.html");
  EXPECT_NE(index.find("<td>DL1ABC</td>"), std::string::npos) << index;
  std::vector<fs::path> pages;
  // Each pass page is a directory of its own beside the shared index.html, so counting directories
  // counts pass pages.
  for (const auto& e : fs::directory_iterator(dir.path() / "pages")) {
    if (e.is_directory()) pages.push_back(e.path());
  }
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_TRUE(fs::exists(pages[0] / "index.html"));
  EXPECT_TRUE(fs::exists(pages[0] / "summary.json"));
}

TEST(LiveCliTest, APassEndsAndGetsItsPageWhenTheFeedHasBeenSilentForTheGap) {
  test::TestFolder dir;
  const fs::path config = dir.path() / "config";
  fs::create_directories(config / "tervalis");
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  // PASS_GAP_MINUTES=1 makes one minute of silence end a pass.
  test::WriteFile(config / "tervalis" / "conf.ini",
                  "PASS_PAGES=" + (dir.path() / "pages").string() + "\nPASS_GAP_MINUTES=1\n");
  const std::string capture = test::ShortPassCapture();
  // The satellite sets: the TNC stays connected and sends nothing more.
  test::ScriptedServer server([&](int fd, int) {
    test::SendAll(fd, capture);
    // The server keeps the socket open for up to 180 s. The pass can then end only by the gap, not
    // by the link closing.
    test::WaitForPeerClose(fd, 180s);
  });
  test::ChildProcess cli(
      Cli({"live", server.Uri(), "--no-archive", "--record", (dir.path() / "passes/").string()}),
      dir.path() / "err");
  EXPECT_EQ(ReadFrames(cli, 29).size(), 29u);
  // A minute of silence later the page is there, while the feed is still running.
  const fs::path index = dir.path() / "pages" / "index.html";
  // Polls every 100 ms for up to 1200 tries, 120 s in all.
  for (int i = 0; i < 1200 && !fs::exists(index); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(fs::exists(index));
  // Signal 0 sends nothing and only tests that the process still exists. The pass must end while
  // the feed is still running.
  EXPECT_EQ(::kill(cli.Pid(), 0), 0) << "the feed ended";
  cli.Kill(SIGINT);
  EXPECT_EQ(cli.Wait(60s), 0) << test::ReadWhole(dir.path() / "err");
  size_t pages = 0;
  // is_directory adds 0 or 1 per entry. A total of one means SIGINT did not make a second page for
  // a pass that had already ended.
  for (const auto& e : fs::directory_iterator(dir.path() / "pages")) pages += e.is_directory();
  EXPECT_EQ(pages, 1u);
}
#endif

TEST(LiveCliTest, LimitsAddTheValuesOutsideThemToTheirFrames) {
  test::TestFolder dir;
  // Every battery voltage above 0 V is red; TLM2-1 channels and bulletins have no limits here.
  test::WriteFile(dir.path() / "limits.txt", "3 - - - 0   # Bat V\n");
  const std::string capture = test::ShortPassCapture();
  test::ScriptedServer server([&](int fd, int) {
    test::SendAll(fd, capture);
    test::WaitForPeerClose(fd, 20s);
  });
  const size_t data_frames = 29;
  test::ChildProcess cli(Cli({"live", server.Uri(), "--frames", std::to_string(data_frames),
                              "--limits", (dir.path() / "limits.txt").string()}),
                         dir.path() / "err");
  const std::vector<nlohmann::json> frames = ReadFrames(cli, data_frames + 1);
  EXPECT_EQ(cli.Wait(10s), 0);
  ASSERT_EQ(frames.size(), data_frames);
  // Only tlm1 frames carry a limits array. It must hold one entry, for slot 3, whose value is the
  // frame's own values[3]. Every other kind must have no limits key. At least one tlm1 frame must
  // be seen, so the loop checks something.
  int tlm1 = 0;
  for (const nlohmann::json& f : frames) {
    if (f.at("kind") != "tlm1") {
      EXPECT_FALSE(f.contains("limits")) << f;
      continue;
    }
    ++tlm1;
    ASSERT_TRUE(f.contains("limits")) << f;
    const nlohmann::json& v = f.at("limits");
    ASSERT_EQ(v.size(), 1u) << f;
    EXPECT_EQ(v[0].at("slot"), 3);
    EXPECT_EQ(v[0].at("state"), "red_high");
    EXPECT_EQ(v[0].at("bound"), 0.0);
    EXPECT_EQ(v[0].at("value"), f.at("values").at(3));
  }
  EXPECT_GT(tlm1, 0);
}

TEST(LiveCliTest, EndsCleanlyOnSigintSigtermAndTheTimeLimit) {
  test::TestFolder dir;
  test::ScriptedServer server([&](int fd, int) {
    test::SendAll(fd, test::BulletinRecord("LSTAT", "one frame, then silence"));
    test::WaitForPeerClose(fd, 20s);
  });
  // For each signal, one frame is printed and recorded, and then the signal must end the run with
  // status 0. It must also leave a record file that loads with that bulletin, so the recording is
  // finished on either signal.
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    const fs::path file = dir.path() / ("rec" + std::to_string(signal) + ".kss");
    test::ChildProcess cli(Cli({"live", server.Uri(), "--record", file.string()}),
                           dir.path() / "err");
    ASSERT_EQ(ReadFrames(cli, 1).size(), 1u);
    cli.Kill(signal);
    EXPECT_EQ(cli.Wait(5s), 0);
    EXPECT_EQ(test::FileLoadOf(test::ReadWhole(file)).lines[0],
              std::vector<std::string>{"one frame, then silence"});
  }
  const auto start = std::chrono::steady_clock::now();
  // The server stays silent after its one frame, so only --seconds 1 can end this run. The run
  // must take at least that second.
  test::ChildProcess timed(Cli({"live", server.Uri(), "--seconds", "1", "--format", "text"}),
                           dir.path() / "err");
  EXPECT_EQ(timed.Wait(10s), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
}

TEST(LiveCliTest, AKilledRecordingOpensWithEveryFrameItPrinted) {
  test::TestFolder dir;
  test::ScriptedServer server([&](int fd, int) {
    // Up to 100000 telemetry records, 1 ms apart; the server stops at the first send that fails.
    for (uint32_t i = 0; i < 100000; ++i) {
      if (!test::SendAll(fd, test::Tlm1Record(i, test::RampWords(72, static_cast<uint16_t>(i))))) {
        return;
      }
      std::this_thread::sleep_for(1ms);
    }
  });
  const fs::path file = dir.path() / "killed.kss";
  test::ChildProcess cli(Cli({"live", server.Uri(), "--record", file.string()}),
                         dir.path() / "err");
  const std::vector<nlohmann::json> printed = ReadFrames(cli, 300);
  ASSERT_EQ(printed.size(), 300u);
  cli.Kill(SIGKILL);
  // SIGKILL leaves the CLI no chance to close its file. Wait must report 128 + SIGKILL, that is
  // 137.
  EXPECT_EQ(cli.Wait(5s), 128 + SIGKILL);
  const test::DecodedPass opened = test::FileLoadOf(test::ReadWhole(file));
  // The file may hold more frames than were printed, never fewer. std::equal matches the printed
  // telemetry against the start of the file's telemetry, in order. This means each frame was on
  // disk by the time it was shown.
  ASSERT_GE(opened.telemetry.size(), printed.size());
  const test::DecodedPass shown = test::NdjsonOf(printed);
  EXPECT_TRUE(std::equal(shown.telemetry.begin(), shown.telemetry.end(), opened.telemetry.begin()));
}

TEST(LiveCliTest, AddsItsFramesToTheArchiveItIsGivenOrFindsUnlessToldNot) {
  test::TestFolder dir;
  const std::string capture = test::ShortPassCapture();
  // One run against a fresh server that sends the pass; its exit status and stderr.
  const auto run = [&](std::vector<std::string> options) {
    test::ScriptedServer server([&](int fd, int) {
      test::SendAll(fd, capture);
      test::WaitForPeerClose(fd, 20s);
    });
    std::vector<std::string> args{"live", server.Uri(), "--frames", "29"};
    args.insert(args.end(), options.begin(), options.end());
    test::ChildProcess cli(Cli(args), dir.path() / "err");
    ReadFrames(cli, 29);
    const int status = cli.Wait(10s);
    return std::make_pair(status, test::ReadWhole(dir.path() / "err"));
  };
  // The distinct frames of the pass, as an import of it counts them.
  int64_t distinct = 0;
  {
    // Importing the same capture into a scratch archive gives the number of distinct frames that
    // every later archive must end up holding. The block closes that archive before the runs.
    Archive archive;
    ArchiveOpenOptions writable;
    writable.writable = true;
    ASSERT_TRUE(archive.Open(dir.path() / "imported.sqlite", writable).ok());
    Importer importer(archive, "");
    FileImportReport report;
    ASSERT_TRUE(importer.ImportBytes("pass.kss", capture, report).ok());
    distinct = report.new_frames;
  }
  ASSERT_GT(distinct, 0);

  // --db names an archive, made when missing.
  const fs::path club = dir.path() / "club.sqlite";
  // club.sqlite does not exist yet; the run must create it, say it is archiving there, and store
  // every distinct frame.
  auto [status, err] = run({"--db", club.string()});
  EXPECT_EQ(status, 0) << err;
  EXPECT_NE(err.find("archiving to " + club.string()), std::string::npos) << err;
  EXPECT_EQ(test::ArchivedFrames(club), distinct);

  // In a long run the frames are stored within about a second, not only when it ends.
  {
    test::ScriptedServer server([&](int fd, int) {
      test::SendAll(fd, capture);
      test::WaitForPeerClose(fd, 20s);
    });
    const fs::path during = dir.path() / "during.sqlite";
    test::ChildProcess cli(Cli({"live", server.Uri(), "--db", during.string()}),
                           dir.path() / "err");
    ASSERT_EQ(ReadFrames(cli, 29).size(), 29u);
    // Polls every 50 ms for up to 10 s while the CLI is still running. The count therefore
    // reflects writes made during the run, not at shutdown.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (test::ArchivedFrames(during) != distinct && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(test::ArchivedFrames(during), distinct);
    cli.Kill(SIGTERM);
    EXPECT_EQ(cli.Wait(5s), 0);
  }

  // Without it, the user's archive takes the frames only when it exists.
  ASSERT_EQ(::setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1), 0);
  const fs::path own = dir.path() / "data" / "tervalis" / "archive.sqlite";
  // With no --db and no archive at the default path, the run neither mentions archiving nor
  // creates the file.
  std::tie(status, err) = run({});
  EXPECT_EQ(status, 0) << err;
  EXPECT_EQ(err.find("archiving"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(own));
  ASSERT_TRUE(test::MakeEmptyArchive(own));
  // --no-archive must leave the existing empty archive untouched; the next run without it fills
  // that archive.
  std::tie(status, err) = run({"--no-archive"});
  EXPECT_EQ(status, 0) << err;
  EXPECT_EQ(test::ArchivedFrames(own), 0);
  std::tie(status, err) = run({});
  EXPECT_EQ(status, 0) << err;
  EXPECT_EQ(test::ArchivedFrames(own), distinct);

  // An archive that another program writes to for the whole run: the frames wait, stderr says
  // why, and the run does not end as a success.
  {
    Archive other;
    ArchiveOpenOptions writable;
    writable.writable = true;
    // Begin holds a write transaction on club.sqlite for the whole run, so the CLI cannot write
    // its frames there.
    ASSERT_TRUE(other.Open(club, writable).ok() && other.Begin().ok());
    std::tie(status, err) = run({"--db", club.string()});
    EXPECT_EQ(status, 3) << err;
    EXPECT_NE(err.find("another program is writing to it"), std::string::npos) << err;
    EXPECT_NE(err.find("frames are not in the archive"), std::string::npos) << err;
  }

  // An archive named by --db that cannot be used ends the run before it starts.
  const std::string text = "not an archive\n";
  test::WriteFile(dir.path() / "notes.txt", text);
  // A plain text file as --db gives status 2 and must keep its bytes, so the CLI did not turn it
  // into an archive.
  std::tie(status, err) = run({"--db", (dir.path() / "notes.txt").string()});
  EXPECT_EQ(status, 2) << err;
  EXPECT_EQ(test::ReadWhole(dir.path() / "notes.txt"), text);
}

TEST(LiveCliTest, RefusesABadSourceAndAFolderItCannotWrite) {
  test::TestFolder dir;
  std::ofstream(dir.path() / "file") << "x";
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  // None of these runs gets a server. A udp scheme, a port past 65535, a serial source without a
  // device, and --frames 0 are each refused with status 2. A record folder under a regular file is
  // refused with 3. Every case must leave something on stderr.
  const Case cases[] = {
      {{"live", "udp://127.0.0.1:8001"}, 2},
      {{"live", "tcp://127.0.0.1:99999"}, 2},
      {{"live", "serial://?baud=9600"}, 2},
      {{"live", "tcp://127.0.0.1:8001", "--frames", "0"}, 2},
      // Said at once, before any connection: an output that cannot be written.
      {{"live", "tcp://127.0.0.1:8001", "--record", (dir.path() / "file" / "passes/").string()}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args.back());
    test::ChildProcess cli(Cli(c.args), dir.path() / "err");
    EXPECT_EQ(cli.Wait(5s), c.status);
    EXPECT_NE(test::ReadWhole(dir.path() / "err"), "");
  }
}

TEST(LiveCliTest, APortWithoutKissFramesIsNamedOnStderrOnce) {
  test::TestFolder dir;
  const std::string noise = "HTTP/1.1 400 Bad Request\r\n\r\n" + std::string(100 * 1024, 'x');
  // Each connection gets the same text and is closed: the link comes back after 1 s.
  test::ScriptedServer server([&](int fd, int) { test::SendAll(fd, noise); });
  test::ChildProcess cli(Cli({"live", server.Uri(), "--seconds", "2"}), dir.path() / "err");
  std::string line;
  EXPECT_FALSE(cli.ReadLine(line, 5s));  // no frame
  EXPECT_EQ(cli.Wait(10s), 0);
  EXPECT_GE(server.Connections(), 2);
  const std::string err = test::ReadWhole(dir.path() / "err");
  const std::string hint =
      "tervalis-cli: no KISS frames from 127.0.0.1:" + std::to_string(server.Port()) +
      ": is this the TNC's KISS port? (Dire Wolf: 8001)\n";
  const size_t at = err.find(hint);
  ASSERT_NE(at, std::string::npos) << err;
  // The second search starts one past the first match, so the hint must appear exactly once over
  // all the connections.
  EXPECT_EQ(err.find(hint, at + 1), std::string::npos) << err;
}

}  // namespace
}  // namespace tervalis
