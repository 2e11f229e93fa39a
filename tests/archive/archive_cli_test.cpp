// Runs the built tervalis-cli's archive commands on files made here.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive.h"
#include "archive/importer.h"
#include "archive/satnogs_csv.h"
#include "capture/capture_load.h"
#include "model/byte_source.h"
#include "sim/simulator.h"
#include "support/capture_builders.h"
#include "support/cli_runner.h"
#include "support/test_peers.h"
#include "wod/wod_writer.h"

namespace tervalis {
namespace {

namespace fs = std::filesystem;

class ArchiveCliTest : public ::testing::Test {
 protected:
  using Run = test::CliRun;

  // Each test gets its own folder, named by process id and test name, so parallel runs cannot
  // share one. Anything left from an earlier run is removed first.
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tervalis-archive-cli-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    db_ = dir_ / "archive.sqlite";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Starts the tool in the background, its output going nowhere, for a test that kills it.
  pid_t Start(const std::vector<std::string>& args) {
    const std::string cli = test::CliPath();
    const pid_t pid = fork();
    if (pid == 0) {
      // Stdout and stderr both go to background.out, so the killed child writes nothing into the
      // test's own output.
      const int out = open((dir_ / "background.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(out, 2);
      std::vector<char*> argv{const_cast<char*>(cli.c_str())};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(cli.c_str(), argv.data());
      // _exit leaves the forked child without running the parent's atexit handlers or destructors
      // when exec fails.
      _exit(127);
    }
    return pid;
  }
  Run Cli(const std::vector<std::string>& args) { return test::RunCli(dir_, args); }
  // Runs the tool in folder, as a user does from there; its exit status and its stderr.
  std::pair<int, std::string> CliIn(const fs::path& folder, const std::vector<std::string>& args) {
    const std::string cli = test::CliPath();
    const fs::path err = dir_ / "in-folder.err";
    const pid_t pid = fork();
    if (pid == 0) {
      // Stdout and stderr share one file here, so a caller searching the returned text finds
      // messages from both streams.
      const int out = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(out, 2);
      // chdir makes relative arguments resolve in folder. Status 126 marks a folder that could not
      // be entered.
      if (chdir(folder.c_str()) != 0) _exit(126);
      std::vector<char*> argv{const_cast<char*>(cli.c_str())};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(cli.c_str(), argv.data());
      _exit(127);
    }
    int raw = 0;
    waitpid(pid, &raw, 0);
    // A child that did not exit normally, such as one killed by a signal, is reported as -1.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, test::ReadFile(err)};
  }

  fs::path Simulate(const std::string& name, int64_t frames, int passes) {
    const fs::path path = dir_ / name;
    std::ofstream out(path, std::ios::binary);
    CaptureSimOptions o;
    o.frames = frames;
    o.passes = passes;
    // SimulateCapture writes the requested number of frames over the given number of passes.
    SimulateCapture(out, o);
    return path;
  }

  fs::path dir_;
  fs::path db_;
};

// Rewrites a capture as a network export: one line per data record, dated by its capture time.
std::string AsNetworkExport(const fs::path& capture) {
  class Lines : public CaptureListener {
   public:
    // Frames with no bytes are skipped. Each other frame becomes "time|hex", with two lowercase
    // digits per byte: 0xA7 becomes "a7", from its high nibble c >> 4 and its low nibble c & 15.
    void OnFrame(const RawFrame& f) override {
      if (f.bytes.empty()) return;
      std::string line(f.time_text);
      line += '|';
      for (unsigned char c : f.bytes) {
        static const char kDigits[] = "0123456789abcdef";
        line += kDigits[c >> 4];
        line += kDigits[c & 15];
      }
      text += line + "\n";
    }
    std::string text;
  } lines;
  auto reader = std::make_unique<KissReaderState>();
  auto stores = std::make_unique<TelemetryStores>();
  LoadKissFile(capture, *reader, *stores, lines);
  return lines.text;
}

TEST_F(ArchiveCliTest, ImportQueryAndStatsOnACaptureAndItsNetworkExport) {
  const fs::path capture = Simulate("pass.kss", 300, 2);
  std::ofstream(dir_ / "network.csv") << AsNetworkExport(capture) << "2017-10-08 12:00:00|zz\n";

  Run r = Cli({"archive", "import", "--db", db_.string(), "--station", "DL1ABC", capture.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("capture (named *.kss): 300 frames"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");  // no progress line in a pipe

  // The export holds the same frames: all duplicates, and its bad last line is named.
  r = Cli({"archive", "import", "--db", db_.string(), (dir_ / "network.csv").string()});
  // Status 1 means the import ran but some input could not be read, as the stderr check below
  // confirms.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("300 frames, 0 new, 300 duplicates"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("line 301: not a hexadecimal digit"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("some input could not be read"), std::string::npos) << r.err;

  r = Cli({"archive", "stats", "--db", db_.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("DL1ABC: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("network.csv: "), std::string::npos) << r.out;

  r = Cli({"archive", "query", "--db", db_.string(), "--channel", "3", "--channel", "75",
           "--format", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"channels\": [3, 75],\n  \"rows\": [\n"), std::string::npos)
      << r.out.substr(0, 80);
  // The export was imported without --station, so its receptions appear under "this station".
  EXPECT_NE(r.out.find("\"stations\": [\"DL1ABC\", \"this station\"]"), std::string::npos);
  EXPECT_NE(r.out.find("\"values\": [null, "), std::string::npos);

  r = Cli({"archive", "query", "--db", db_.string(), "--channel", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("obc_time_utc,Bat V (Volts),received_utc,stations\r\n", 0), 0u)
      << r.out.substr(0, 80);
}

TEST_F(ArchiveCliTest, QueryRefusesARangeThatEndsBeforeItStarts) {
  const fs::path capture = Simulate("pass.kss", 20, 1);
  ASSERT_EQ(Cli({"archive", "import", "--db", db_.string(), capture.string()}).status, 0);
  // --from after --to exits 2. Equal times are accepted, and a --to given as a date alone runs to
  // the end of that day, so 23:00 lies before it.
  const struct {
    const char* from;
    const char* to;
    int status;
  } cases[] = {
      {"2017-10-08T12:01:00", "2017-10-08T12:00:00", 2},
      {"2017-10-09", "2017-10-08T23:59:59", 2},
      {"2017-10-08T12:00:00", "2017-10-08T12:00:00", 0},
      {"2017-10-08T23:00:00", "2017-10-08", 0},  // a date alone runs to the end of its day
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " to " + c.to);
    const Run r = Cli({"archive", "query", "--db", db_.string(), "--channel", "3", "--from", c.from,
                       "--to", c.to});
    EXPECT_EQ(r.status, c.status);
    if (c.status == 2) {
      EXPECT_EQ(r.err,
                "tervalis-cli: --from " + std::string(c.from) + " is after --to " + c.to + "\n");
      EXPECT_EQ(r.out, "");
    }
  }
}

TEST_F(ArchiveCliTest, RefusesADatabaseThatIsNotAnArchive) {
  const std::string text = "not an archive, only some text that is long enough to read\n";
  std::ofstream(db_) << text;
  const fs::path capture = Simulate("pass.kss", 20, 1);
  for (const char* command : {"import", "stats"}) {
    std::vector<std::string> args{"archive", command, "--db", db_.string()};
    if (std::string(command) == "import") args.push_back(capture.string());
    const Run r = Cli(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("is not an archive"), std::string::npos) << r.err;
  }
  // The refused file must be left byte for byte as it was, with no SQLite write-ahead log created
  // beside it.
  EXPECT_EQ(test::ReadFile(db_), text);
  EXPECT_FALSE(fs::exists(db_.string() + "-wal"));
}

TEST_F(ArchiveCliTest, KilledImportKeepsWhatItCommittedAndTheArchiveOpens) {
  const fs::path capture = Simulate("big.kss", 150000, 4);
  const pid_t pid = Start({"archive", "import", "--db", db_.string(), capture.string()});
  // Wait for the first commits, as a reader sees them, then kill the import mid-way.
  int64_t committed = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // A fresh Archive is opened on each poll, so only what the import has committed is counted. Open
  // fails while the file is not yet ready, and that poll is skipped. The wait ends after 60 s.
  while (committed < Importer::kCommitEvery && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Archive reader;
    if (!reader.Open(db_, {}).ok()) continue;
    ArchiveStats st;
    if (reader.Stats(st).ok()) committed = st.receptions;
  }
  // SIGKILL gives the import no chance to clean up, so only what it committed can survive.
  kill(pid, SIGKILL);
  int raw = 0;
  waitpid(pid, &raw, 0);
  ASSERT_TRUE(WIFSIGNALED(raw)) << "the import ended before it could be killed";
  ASSERT_GE(committed, Importer::kCommitEvery);

  {
    Archive after;
    ASSERT_TRUE(after.Open(db_, {}).ok());
    EXPECT_TRUE(after.CheckIntegrity().ok());
    ArchiveStats st;
    ASSERT_TRUE(after.Stats(st).ok());
    // The archive may hold more than the last poll saw, never less.
    EXPECT_GE(st.receptions, committed);
  }
  // Importing the file again completes the archive: nothing is stored twice.
  const Run again = Cli({"archive", "import", "--db", db_.string(), capture.string()});
  ASSERT_EQ(again.status, 0) << again.err;
  const Run fresh =
      Cli({"archive", "import", "--db", (dir_ / "fresh.sqlite").string(), capture.string()});
  ASSERT_EQ(fresh.status, 0) << fresh.err;
  const Run a = Cli({"archive", "stats", "--db", db_.string(), "--format", "json"});
  const Run b =
      Cli({"archive", "stats", "--db", (dir_ / "fresh.sqlite").string(), "--format", "json"});
  // The same content; only the imports differ: the killed one keeps what it committed, and the
  // second holds the rest.
  auto content = [](const std::string& out) {
    const size_t from = out.find("\"frames\"");
    return out.substr(from, out.find("\"imports\"") - from);
  };
  EXPECT_EQ(content(a.out), content(b.out));
  const nlohmann::json imports = nlohmann::json::parse(a.out)["imports"];
  ASSERT_EQ(imports.size(), 2u) << a.out;
  EXPECT_GE(imports[0]["receptions"].get<int64_t>(), Importer::kCommitEvery);
  // The two imports together hold all 150000 simulated frames, each reception counted once.
  EXPECT_EQ(imports[0]["receptions"].get<int64_t>() + imports[1]["receptions"].get<int64_t>(),
            150000);
}

TEST_F(ArchiveCliTest, ForgetRemovesWhatOneImportAddedBySourceOrId) {
  const fs::path capture = Simulate("pass.kss", 300, 2);
  const fs::path network = dir_ / "network.csv";
  std::ofstream(network) << AsNetworkExport(capture);
  const fs::path wod = dir_ / "we171008.wod";
  // Three records of two channels give the 6 WOD samples expected below.
  std::ofstream(wod, std::ios::binary)
      << EncodeWodFile({1507464000, 0, 10, {3, 38}, {{100, 200}, {110, 210}, {120, 220}}});
  for (const fs::path& file : {capture, network, wod}) {
    std::vector<std::string> args{"archive", "import", "--db", db_.string(), file.string()};
    // --station is inserted after "archive import", ahead of --db, for the capture only.
    if (file == capture) args.insert(args.begin() + 2, {"--station", "DL1ABC"});
    ASSERT_EQ(Cli(args).status, 0) << file;
  }
  auto stats = [&] {
    const Run r = Cli({"archive", "stats", "--db", db_.string(), "--format", "json"});
    EXPECT_EQ(r.status, 0) << r.err;
    return nlohmann::json::parse(r.out);
  };
  // The frame counts are summed over every kind in the "frames" object.
  auto frames = [](const nlohmann::json& st) {
    int64_t n = 0;
    for (const auto& [kind, count] : st["frames"].items()) n += count.get<int64_t>();
    return n;
  };
  const nlohmann::json before = stats();
  ASSERT_EQ(before["imports"].size(), 3u);
  EXPECT_EQ(before["imports"][0]["station"], "DL1ABC");
  EXPECT_EQ(before["imports"][1]["station"], "this station");
  // The export came after the capture, so all 300 of its frames are old: it adds 300 receptions
  // and no new frames.
  EXPECT_EQ(before["imports"][1]["new_frames"], 0);
  EXPECT_EQ(before["imports"][1]["receptions"], 300);
  EXPECT_EQ(before["imports"][2]["type"], "WOD");
  EXPECT_EQ(before["imports"][2]["wod_samples"], 6);
  const Run text = Cli({"archive", "stats", "--db", db_.string()});
  EXPECT_NE(text.out.find("import 2, " + network.string() +
                          ", this station, network frame export, imported "),
            std::string::npos)
      << text.out;

  // The export's frames are the capture's too: they stay, with the capture's receptions.
  Run r = Cli({"archive", "forget", "--db", db_.string(), "--source", network.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("removed import 2, "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("removed 300 receptions, 0 frames"), std::string::npos) << r.out;
  nlohmann::json after = stats();
  // Forgetting the export removes only its receptions. The frames stay because the capture's
  // receptions still hold them, and "this station" leaves the station list.
  EXPECT_EQ(frames(after), frames(before));
  EXPECT_EQ(after["stations"].size(), 1u);
  EXPECT_EQ(after["imports"].size(), 2u);

  // A WOD import's samples go.
  r = Cli({"archive", "forget", "--db", db_.string(), "--import",
           std::to_string(before["imports"][2]["id"].get<int64_t>())});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(", 6 WOD samples"), std::string::npos) << r.out;
  EXPECT_EQ(stats()["wod_samples"], 0);

  // The last import takes every frame with it.
  r = Cli({"archive", "forget", "--db", db_.string(), "--source", capture.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  after = stats();
  EXPECT_EQ(frames(after), 0);
  EXPECT_EQ(after["receptions"], 0);
  EXPECT_TRUE(after["imports"].empty());

  const struct {
    std::vector<std::string> args;
    const char* says;
  } refused[] = {
      {{"--source", capture.string()}, "no import of "},
      {{"--import", "99"}, "no import 99"},
      {{}, "give either --source FILE or --import ID"},
  };
  for (const auto& c : refused) {
    std::vector<std::string> args{"archive", "forget", "--db", db_.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    r = Cli(args);
    EXPECT_EQ(r.status, 2) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // Each refusal is exactly one line.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

TEST_F(ArchiveCliTest, ForgetBySourceNeverTakesAnotherFileOfTheSameName) {
  // Two passes, each imported as "pass.kss" from its own folder: the second begins with the
  // first one's 20 frames, which it receives again, and adds 10 of its own.
  for (const char* folder : {"one", "two"}) {
    fs::create_directories(dir_ / folder);
    // The first pass has 20 frames, and the second has 30, starting with the first one's 20.
    fs::rename(Simulate("pass.kss", folder == std::string("one") ? 20 : 30, 1),
               dir_ / folder / "pass.kss");
    const auto [status, err] =
        CliIn(dir_ / folder, {"archive", "import", "--db", db_.string(), "pass.kss"});
    ASSERT_EQ(status, 0) << err;
  }
  // From a third folder the name alone is ambiguous: nothing is removed.
  auto [status, err] =
      CliIn(dir_, {"archive", "forget", "--db", db_.string(), "--source", "pass.kss"});
  EXPECT_EQ(status, 2);
  EXPECT_NE(err.find("names imports of several files"), std::string::npos) << err;
  // From its folder, or by its full path, it is that file's import alone.
  std::tie(status, err) =
      CliIn(dir_ / "two", {"archive", "forget", "--db", db_.string(), "--source", "pass.kss"});
  EXPECT_EQ(status, 0) << err;
  // The removal message is read from the combined output file that CliIn returns.
  EXPECT_NE(err.find("removed 10 receptions, 10 frames"), std::string::npos) << err;
  std::tie(status, err) = CliIn(dir_, {"archive", "forget", "--db", db_.string(), "--source",
                                       (dir_ / "one" / ".." / "one" / "pass.kss").string()});
  EXPECT_EQ(status, 0) << err;
  EXPECT_NE(err.find("removed 20 receptions, 20 frames"), std::string::npos) << err;
}

TEST_F(ArchiveCliTest, AnExportWhoseOnlyFaultIsOverlongFramesImportsWithExitZero) {
  const fs::path capture = Simulate("pass.kss", 20, 1);
  const std::string overlong =
      "2017-10-08 12:00:00|" + std::string(2 * (kMaxNetworkFrameBytes + 1), 'a') + "\n";
  // The file holds an overlong line, the 20 export lines, and another overlong line: two skipped
  // frames and none unreadable.
  std::ofstream(dir_ / "other.csv") << overlong << AsNetworkExport(capture) << overlong;
  Run r = Cli({"archive", "import", "--db", db_.string(), (dir_ / "other.csv").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("20 frames, 20 new"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  2 frames longer than this satellite sends, skipped\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(", 0 unreadable lines"), std::string::npos) << r.out;

  // A line that cannot be read still makes it exit 1, and is told apart from the skipped ones.
  std::ofstream(dir_ / "broken.csv") << overlong << "2017-10-08 12:00:00|zz\n";
  r = Cli({"archive", "import", "--db", db_.string(), (dir_ / "broken.csv").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("line 2: not a hexadecimal digit"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  1 frame longer than this satellite sends, skipped\n"), std::string::npos)
      << r.out;
}

// Runs tervalis-cli live against a TNC that sends three telemetry frames, adding them to the
// archive; the exit status and stderr. cli is the program to run.
std::pair<int, std::string> LiveRun(const fs::path& dir, const std::string& cli,
                                    const std::vector<std::string>& options) {
  using namespace std::chrono_literals;
  const auto words = test::RampWords(kTlm1Channels);
  const std::string capture =
      test::Capture({test::Tlm1Record(1000, words), test::Tlm1Record(1001, words),
                     test::Tlm1Record(1002, words)});
  // The server sends the three records, then waits up to 20 s for the client to close the
  // connection.
  test::ScriptedServer server([&](int fd, int) {
    test::SendAll(fd, capture);
    test::WaitForPeerClose(fd, 20s);
  });
  // --frames 3 makes the live run stop after the three frames.
  std::vector<std::string> args{cli, "live", server.Uri(), "--frames", "3"};
  args.insert(args.end(), options.begin(), options.end());
  test::ChildProcess child(args, dir / "live.err");
  std::string line;
  // Up to three lines are read from the child, each with a 20 s timeout. The loop stops at the
  // first read that times out.
  for (int i = 0; i < 3 && child.ReadLine(line, 20s);) ++i;
  const int status = child.Wait(10s);
  return {status, test::ReadFile(dir / "live.err")};
}

TEST_F(ArchiveCliTest, LiveFramesAreArchivedUnderTheStationsCallsign) {
  // The program beside a conf.ini of its own, as a station installs it.
  const fs::path bin = dir_ / "bin";
  fs::create_directories(bin);
  const fs::path own_cli = bin / "tervalis-cli";
  std::error_code ec;
  // A hard link, or a copy when linking fails, gives the program a folder of its own, where the
  // conf.ini written below is placed.
  fs::create_hard_link(test::CliPath(), own_cli, ec);
  if (ec) fs::copy_file(test::CliPath(), own_cli);

  const struct {
    const char* name;
    const char* conf_ini;  // nullptr for none
    std::vector<std::string> options;
    int status;
    // Lowercase callsigns are stored in capitals, --station takes precedence over conf.ini, and an
    // empty CALLSIGN falls back to "this station". A space or a ';' is refused with status 2, and
    // then no database is created.
    const char* station;  // or what stderr says
  } cases[] = {
      {"--station", nullptr, {"--station", "dl1abc-7"}, 0, "DL1ABC-7"},
      {"CALLSIGN", "CALLSIGN = pa/dl1abc\n", {}, 0, "PA/DL1ABC"},
      {"--station wins", "CALLSIGN=PA/DL1ABC\n", {"--station", "DK0XYZ"}, 0, "DK0XYZ"},
      {"neither", "CALLSIGN=\n", {}, 0, "this station"},
      {"bad --station", nullptr, {"--station", "DL1 ABC"}, 2, "--station \"DL1 ABC\" is not a"},
      {"bad CALLSIGN", "CALLSIGN=DL1ABC;rm\n", {}, 2, "conf.ini: CALLSIGN \"DL1ABC;RM\" is not a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // conf.ini is removed before each case, so no setting carries over from the case before.
    fs::remove(bin / "conf.ini");
    if (c.conf_ini != nullptr) std::ofstream(bin / "conf.ini") << c.conf_ini;
    const fs::path db = dir_ / (std::string(c.name) + ".sqlite");
    std::vector<std::string> options{"--db", db.string()};
    options.insert(options.end(), c.options.begin(), c.options.end());
    const auto [status, err] = LiveRun(dir_, own_cli.string(), options);
    EXPECT_EQ(status, c.status) << err;
    if (c.status != 0) {
      EXPECT_NE(err.find(c.station), std::string::npos) << err;
      EXPECT_FALSE(fs::exists(db));
      continue;
    }
    Archive archive;
    ASSERT_TRUE(archive.Open(db, {}).ok());
    ArchiveStats st;
    ASSERT_TRUE(archive.Stats(st).ok());
    ASSERT_EQ(st.per_station.size(), 1u);
    EXPECT_EQ(st.per_station[0].name, c.station);
    EXPECT_EQ(st.per_station[0].frames, 3);
    // Nothing was recorded: the file column names the TNC the frames came from.
    ASSERT_EQ(st.per_source.size(), 1u);
    // The source is named after the TNC's address, and a live run adds no import entry.
    EXPECT_EQ(st.per_source[0].name.rfind("TNC 127.0.0.1:", 0), 0u) << st.per_source[0].name;
    EXPECT_TRUE(st.imports.empty());
  }
}

TEST_F(ArchiveCliTest, RefusesAnImplausibleWodFileUnlessForced) {
  const std::string db = db_.string();
  // A text read as WOD: its header's times give far more records than its length holds.
  std::string text = "# Tervalis Telemetry Decoder\n\nReads captures and WOD files.\n";
  while (text.size() < 4000) text += text;
  const std::string bad = test::WriteFile(dir_ / "weREADME.wod", text).string();
  // A good file cut inside its last record is imported, with a warning.
  WodFileContent content;
  content.start_time = 1507464000;
  content.end_time = content.start_time + 20;
  content.slots = {3, 4};
  content.records = {{1, 2}, {3, 4}, {5, 6}};
  std::string cut_bytes = EncodeWodFile(content);
  // Three records of 2 columns are 12 bytes. Dropping one leaves record 3 three bytes long, so 3 ×
  // 2 - 1 = 5 samples are imported.
  cut_bytes.pop_back();
  const std::string cut = test::WriteFile(dir_ / "we-cut", cut_bytes).string();

  const Run refused = Cli({"archive", "import", "--db", db, bad, cut});
  // One refused file makes the whole run exit 1, while the cut file is still imported with its
  // warning.
  EXPECT_EQ(refused.status, 1) << refused.err;
  EXPECT_NE(refused.err.find("tervalis-cli: " + bad + ": the header's start and end times give "),
            std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find("tervalis-cli: " + bad +
                             ": not imported, it does not look like a WOD file; --force imports "
                             "it anyway\n"),
            std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find("tervalis-cli: " + cut +
                             ": the file ends 3 bytes into record 3: that record is incomplete\n"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(refused.err.find(cut + ": not imported"), std::string::npos) << refused.err;
  EXPECT_NE(refused.out.find("we-cut: WOD (named we*): 0 frames, 0 new, 0 duplicates, 0 received "
                             "before, 5 WOD samples, 5 new"),
            std::string::npos)
      << refused.out;
  EXPECT_NE(refused.out.find("weREADME.wod: not imported"), std::string::npos) << refused.out;

  const Run forced = Cli({"archive", "import", "--db", db, "--force", bad});
  EXPECT_EQ(forced.err.find("not imported"), std::string::npos) << forced.err;
  EXPECT_NE(forced.out.find("weREADME.wod: WOD (named we*)"), std::string::npos) << forced.out;
  // With --force the file is imported, and its sample count must not be zero.
  EXPECT_EQ(forced.out.find(", 0 WOD samples"), std::string::npos) << forced.out;
}

}  // namespace
}  // namespace tervalis
