// Runs `tervalis-cli report` on captures made here and reads the report back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "export/tlm_report.h"
#include "support/capture_builders.h"
#include "support/cli_runner.h"

namespace tervalis {
namespace {

namespace fs = std::filesystem;
using test::CliRun;

constexpr uint32_t kOctober8Noon = 1507464000;  // 2017-10-08 12:00:00

class ReportCommandTest : public ::testing::Test {
 protected:
  // Runs the tool with arguments separated by spaces.
  test::CliRun RunCli(const std::string& args) const {
    std::vector<std::string> words;
    std::istringstream in(args);
    for (std::string word; in >> word;) words.push_back(word);
    return test::RunCli(dir_, words);
  }
  fs::path Write(const fs::path& relative, const std::string& bytes) const {
    const fs::path path = dir_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  static std::string Contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  test::TestFolder folder_;
  const fs::path& dir_ = folder_.path();
};

// count TLMI-1 records a minute apart with distinct words, and one TLM2-1 record.
std::string Pass(int count, uint32_t tlm2_time) {
  std::string capture = test::TimestampRecord("2017-10-08 12:00:00");
  for (int i = 0; i < count; ++i) {
    const std::vector<uint16_t> words = test::RampWords(72, static_cast<uint16_t>(100 * i + 1));
    capture += test::Tlm1Record(kOctober8Noon + 60 * i, words);
  }
  capture += test::Tlm2Record(tlm2_time, test::RampWords(63));
  return capture;
}

// The report the window would write for record r after loading capture alone.
std::string ExpectedReport(const std::string& capture, int64_t r) {
  auto world = std::make_unique<test::CaptureWorld>();
  test::LoadCaptureString(capture, *world);
  ChannelRowTexts rows;
  InitChannelCatalogue(rows);
  return TlmReportText(RecordReportTexts(rows, world->stores, r));
}

// Line n (from 1) of a report.
std::string Line(const std::string& report, int n) {
  size_t start = 0;
  for (int i = 1; i < n; ++i) start = report.find("\r\n", start) + 2;
  return report.substr(start, report.find("\r\n", start) - start);
}

TEST_F(ReportCommandTest, WritesRecordNBesideTheInput) {
  const std::string capture = Pass(3, kOctober8Noon + 3600);
  const fs::path input = Write("sat.data/pass12.kss", capture);
  // With no --out, the report goes beside the input, with .kss replaced by .tlm. The same file is
  // overwritten for each record.
  const fs::path report = dir_ / "sat.data" / "pass12.tlm";

  for (int r : {1, 2, 3}) {
    SCOPED_TRACE(r);
    const CliRun run = RunCli("report " + input.string() + " --record " + std::to_string(r));
    ASSERT_EQ(run.status, 0) << run.err;
    // The only line on stdout names the written path.
    EXPECT_EQ(run.out, report.string() + " written\n");
    EXPECT_EQ(Contents(report), ExpectedReport(capture, r));
  }
  // The time line is the TLMI-1 record's own, though a TLM2-1 record 1 has a later one.
  EXPECT_EQ(Line(ExpectedReport(capture, 1), 3), "OBC Time: 2017 October 08, 12:00:00");
  EXPECT_EQ(Line(ExpectedReport(capture, 2), 3), "OBC Time: 2017 October 08, 12:01:00");
  // Records 2 and 3 have different words, so their fifth lines must differ too.
  EXPECT_NE(Line(ExpectedReport(capture, 2), 5), Line(ExpectedReport(capture, 3), 5));
  // The input file must be left unchanged.
  EXPECT_EQ(Contents(input), capture);
}

TEST_F(ReportCommandTest, DefaultsToRecordOneAndWritesWhereOutSays) {
  const std::string capture = Pass(2, 0);
  const fs::path input = Write("pass12.kss", capture);
  const fs::path out = dir_ / "reports" / "first.txt";
  fs::create_directories(out.parent_path());

  const CliRun run = RunCli("report " + input.string() + " --out " + out.string());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, out.string() + " written\n");
  EXPECT_EQ(Contents(out), ExpectedReport(capture, 1));
  EXPECT_EQ(Line(Contents(out), 3), "OBC Time: 2017 October 08, 12:00:00");
  EXPECT_FALSE(fs::exists(dir_ / "pass12.tlm"));
}

TEST_F(ReportCommandTest, RefusesRecordsOutsideTheDecodedOnes) {
  struct Case {
    int records;
    std::string record;
  } const cases[] = {{3, "0"}, {3, "4"}, {3, "-1"}, {0, "1"}, {1001, "1001"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    const fs::path input = Write("pass.kss", Pass(c.records, 0));
    const CliRun run = RunCli("report " + input.string() + " --record " + c.record);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("tervalis-cli: "), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    // A refused run must write nothing and create no .tlm file.
    EXPECT_FALSE(fs::exists(dir_ / "pass.tlm"));
  }
  const fs::path input = Write("pass.kss", Pass(1001, 0));
  EXPECT_EQ(RunCli("report " + input.string() + " --record 1000").status, 0);
}

TEST_F(ReportCommandTest, NeverWritesOverTheInput) {
  const std::string capture = Pass(1, 0);
  const fs::path tlm_input = Write("pass.tlm", capture);
  const fs::path kss_input = Write("pass.kss", capture);
  fs::create_symlink(kss_input, dir_ / "alias.tlm");
  struct Case {
    std::string args;
    fs::path input;
  } const cases[] = {
      {"report " + tlm_input.string(), tlm_input},
      {"report " + kss_input.string() + " --out " + kss_input.string(), kss_input},
      {"report " + kss_input.string() + " --out " + (dir_ / "." / "pass.kss").string(), kss_input},
      {"report " + kss_input.string() + " --out " + (dir_ / "alias.tlm").string(), kss_input},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const CliRun run = RunCli(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("would replace the input"), std::string::npos) << run.err;
    EXPECT_EQ(Contents(c.input), capture);
  }
}

TEST_F(ReportCommandTest, ReportsUnreadableInputAndFailedWrites) {
  const CliRun missing = RunCli("report " + (dir_ / "missing.kss").string());
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("missing.kss"), std::string::npos) << missing.err;
  EXPECT_FALSE(fs::exists(dir_ / "missing.tlm"));

  const fs::path input = Write("pass.kss", Pass(1, 0));
  const CliRun no_folder =
      RunCli("report " + input.string() + " --out " + (dir_ / "no" / "such" / "pass.tlm").string());
  EXPECT_EQ(no_folder.status, 3);
  EXPECT_NE(no_folder.err.find("No such file or directory"), std::string::npos) << no_folder.err;
  EXPECT_EQ(no_folder.out, "");
}

TEST_F(ReportCommandTest, RefusesOutputsThatAreNotRegularFiles) {
  const fs::path input = Write("pass.kss", Pass(1, 0));
  fs::create_directory(dir_ / "folder.tlm");
  ASSERT_EQ(::mknod((dir_ / "null.tlm").c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
  ASSERT_EQ(::mkfifo((dir_ / "fifo.tlm").c_str(), 0666), 0);
  // link.tlm points to the device, and the message gives the reason for the target with the link's
  // name.
  fs::create_symlink("null.tlm", dir_ / "link.tlm");
  struct Case {
    const char* out;
    const char* reason;
  } const cases[] = {
      {"folder.tlm", "folder.tlm: is a directory"},
      {"null.tlm", "null.tlm: is a device, not a regular file"},
      {"link.tlm", "link.tlm: is a device, not a regular file"},
      {"fifo.tlm", "fifo.tlm: is a FIFO, not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    const CliRun run = RunCli("report " + input.string() + " --out " + (dir_ / c.out).string());
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    // Each refusal is exactly one line on stderr.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.out, "");
  }
  EXPECT_TRUE(fs::is_directory(dir_ / "folder.tlm"));
  EXPECT_TRUE(fs::is_character_file(dir_ / "null.tlm"));
  EXPECT_TRUE(fs::is_fifo(dir_ / "fifo.tlm"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.tlm"));
}

TEST_F(ReportCommandTest, ReplacesAFileInPlaceKeepingItsModeAndLinks) {
  const std::string capture = Pass(1, 0);
  const fs::path input = Write("pass.kss", capture);
  const fs::path real = Write("kept/real.tlm", "old report");
  // The target is read-only for everyone, yet it is replaced with the new report. Its permissions
  // must stay read-only.
  fs::permissions(real, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::create_symlink("kept/real.tlm", dir_ / "link.tlm");
  const CliRun run = RunCli("report " + input.string() + " --out " + (dir_ / "link.tlm").string());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.tlm"));
  EXPECT_EQ(Contents(real), ExpectedReport(capture, 1));
  EXPECT_EQ(fs::status(real).permissions(),
            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // The symlink survives, and kept/ holds only real.tlm, so no temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "kept"), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace tervalis
