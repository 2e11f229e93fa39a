// Runs the built tervalis-cli's archive commands on files made here.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive.h"
#include "archive/importer.h"
#include "capture/capture_load.h"
#include "model/byte_source.h"
#include "sim/simulator.h"
#include "support/cli_runner.h"
#include "wod/wod_writer.h"

namespace tervalis {
namespace {

namespace fs = std::filesystem;

class ArchiveCliTest : public ::testing::Test {
 protected:
  using Run = test::CliRun;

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
      const int out = open((dir_ / "background.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(out, 2);
      std::vector<char*> argv{const_cast<char*>(cli.c_str())};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(cli.c_str(), argv.data());
      _exit(127);
    }
    return pid;
  }
  Run Cli(const std::vector<std::string>& args) { return test::RunCli(dir_, args); }

  fs::path Simulate(const std::string& name, int64_t frames, int passes) {
    const fs::path path = dir_ / name;
    std::ofstream out(path, std::ios::binary);
    CaptureSimOptions o;
    o.frames = frames;
    o.passes = passes;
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
  EXPECT_NE(r.out.find("\"stations\": [\"DL1ABC\", \"network.csv\"]"), std::string::npos);
  EXPECT_NE(r.out.find("\"values\": [null, "), std::string::npos);

  r = Cli({"archive", "query", "--db", db_.string(), "--channel", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("obc_time_utc,Bat V (Volts),received_utc,stations\r\n", 0), 0u)
      << r.out.substr(0, 80);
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
  EXPECT_EQ(test::ReadFile(db_), text);
  EXPECT_FALSE(fs::exists(db_.string() + "-wal"));
}

TEST_F(ArchiveCliTest, KilledImportKeepsWhatItCommittedAndTheArchiveOpens) {
  const fs::path capture = Simulate("big.kss", 150000, 4);
  const pid_t pid = Start({"archive", "import", "--db", db_.string(), capture.string()});
  // Wait for the first commits, as a reader sees them, then kill the import mid-way.
  int64_t committed = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (committed < Importer::kCommitEvery && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Archive reader;
    if (!reader.Open(db_, {}).ok()) continue;
    ArchiveStats st;
    if (reader.Stats(st).ok()) committed = st.receptions;
  }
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
  EXPECT_EQ(a.out.substr(a.out.find("\"frames\"")), b.out.substr(b.out.find("\"frames\"")));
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
  cut_bytes.pop_back();
  const std::string cut = test::WriteFile(dir_ / "we-cut", cut_bytes).string();

  const Run refused = Cli({"archive", "import", "--db", db, bad, cut});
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
  EXPECT_EQ(forced.out.find(", 0 WOD samples"), std::string::npos) << forced.out;
}

}  // namespace
}  // namespace tervalis
