// Runs tervalis-cli check-limits on captures, WOD files and limits files made here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/capture_builders.h"
#include "support/cli_runner.h"
#include "wod/wod_writer.h"

namespace tervalis {
namespace {

namespace fs = std::filesystem;
using test::CliRun;
using test::Tlm1Record;
using test::Tlm2Record;

// Gives each test its own folder: files made with Write land there, and the folder is passed to
// test::RunCli.
class CheckLimitsTest : public ::testing::Test {
 protected:
  // The user's configuration folder lies inside this test's folder, so that no limits.txt of
  // the machine's user takes part.
  void SetUp() override {
    // setenv's last argument 1 replaces any XDG_CONFIG_HOME the environment already has.
    fs::create_directories(dir_ / "config");
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
  }
  void TearDown() override { ::unsetenv("XDG_CONFIG_HOME"); }

  std::string Write(const std::string& name, const std::string& bytes) {
    return test::WriteFile(dir_ / name, bytes).string();
  }

  // Runs the tool with args split at blanks (the test's paths hold none).
  CliRun Run(const std::string& args) {
    // Splits the arguments at whitespace, so a path with a blank would become two arguments.
    std::vector<std::string> words;
    std::istringstream in(args);
    for (std::string word; in >> word;) words.push_back(word);
    return test::RunCli(dir_, words);
  }

  // folder_ must stay declared before dir_: members are initialized in declaration order, so dir_
  // calls folder_.path() only after folder_ exists.
  test::TestFolder folder_;
  const fs::path dir_ = folder_.path();
};

// Slots 0 (TLMI-1 word 1) and 100 (TLM2-1 word 29) have no calibration: values are raw words.
std::string Tlm1(uint32_t obc_time, uint16_t slot0) {
  // A TLMI-1 frame takes 72 words; all of them are 0 except slot 0.
  std::vector<uint16_t> words(72, 0);
  words[0] = slot0;
  return Tlm1Record(obc_time, words);
}
std::string Tlm2(uint32_t obc_time, uint16_t slot100) {
  // A TLM2-1 frame takes 63 words that start at slot 72, so slot 100 is index 28.
  std::vector<uint16_t> words(63, 0);
  words[100 - 72] = slot100;
  return Tlm2Record(obc_time, words);
}

// Fields are slot, red low, yellow low, yellow high, red high; "-" leaves a bound out, so slot 100
// is checked only on its high side.
constexpr const char* kLimits =
    "0   10 20 80 90   # counts\n"
    "100 -  -  50 60\n";

TEST_F(CheckLimitsTest, CaptureViolationsComeInRecordThenSlotOrder) {
  // Traced against kLimits: 50 is green, 55 is above 50 (yellow), 95 is above 90 (red), 15 is
  // below 20 (yellow), and 40 is green. The large time shows that an on-board time near the top of
  // 32 bits is kept unsigned.
  const std::string capture =
      Tlm1(1000, 50) + Tlm2(2000, 55) + Tlm1(3000, 95) + Tlm1(0xFFFFFFF0u, 15) + Tlm2(2001, 40);
  const std::string limits = Write("limits.txt", kLimits);
  const CliRun run = Run("check-limits " + Write("pass.kss", capture) + " --limits " + limits);
  EXPECT_EQ(run.status, 1) << run.err;  // record 2 of TLMI-1 is red
  EXPECT_EQ(run.err, "");
  const auto json = nlohmann::json::parse(run.out);
  EXPECT_EQ(json["file"], dir_.string() + "/pass.kss");
  EXPECT_EQ(json["limits"], limits);
  // Counts every value that has a limit line: one per record here, slot 0 or slot 100, so 5.
  EXPECT_EQ(json["checked"], 5);
  const auto expected = nlohmann::json::parse(R"([
    {"kind": "tlm2", "record": 1, "obc_time": 2000, "slot": 100, "caption": "RPAA Freq2",
     "value": 55, "state": "yellow_high", "bound": 50},
    {"kind": "tlm1", "record": 2, "obc_time": 3000, "slot": 0, "caption": "Spare",
     "value": 95, "state": "red_high", "bound": 90},
    {"kind": "tlm1", "record": 3, "obc_time": 4294967280, "slot": 0, "caption": "Spare",
     "value": 15, "state": "yellow_low", "bound": 20}
  ])");
  EXPECT_EQ(json["violations"], expected);
}

TEST_F(CheckLimitsTest, ExitStatusSaysWhetherAnythingIsRed) {
  const std::string limits = Write("limits.txt", kLimits);
  struct Case {
    std::string capture;
    int status;
    size_t violations;
  };
  // Bounds are inclusive: a value equal to a yellow bound is green, and one equal to a red bound
  // is only yellow. A yellow violation alone leaves the status 0.
  const Case cases[] = {
      {"", 0, 0},                         // nothing decoded
      {Tlm1(1, 50) + Tlm2(1, 10), 0, 0},  // all green
      {Tlm1(1, 20) + Tlm1(2, 80), 0, 0},  // exactly at the yellow bounds: green
      {Tlm1(1, 19), 0, 1},                // yellow only
      {Tlm1(1, 10) + Tlm1(2, 90), 0, 2},  // exactly at the red bounds: yellow
      {Tlm1(1, 9), 1, 1},                 // red low
      {Tlm2(1, 61), 1, 1},                // red high
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(i);
    // Each case gets its own file name, so no case reads another's capture.
    const CliRun run = Run("check-limits " + Write("c" + std::to_string(i++) + ".kss", c.capture) +
                           " --limits " + limits);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(nlohmann::json::parse(run.out)["violations"].size(), c.violations);
  }
}

// Red frames are the multiples of 5 from 1005 to 50000: (50000 - 1005) / 5 + 1 = 9800.
TEST_F(CheckLimitsTest, EveryRecordIsCheckedPastTheThousandAStoreKeeps) {
  // 50,000 frames: the first 1000 green, then every fifth red, each with its record number as
  // its on-board time.
  std::string capture;
  capture.reserve(50000 * 250);
  constexpr int kFrames = 50000;
  // 99 is above the red high bound of 90, and 50 is green.
  for (int r = 1; r <= kFrames; ++r) capture += Tlm1(r, r > 1000 && r % 5 == 0 ? 99 : 50);
  const CliRun run = Run("check-limits " + Write("long.kss", capture) + " --limits " +
                         Write("limits.txt", kLimits));
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.err, "");
  const auto json = nlohmann::json::parse(run.out);
  EXPECT_EQ(json["checked"], kFrames);
  const auto& violations = json["violations"];
  ASSERT_EQ(violations.size(), 9800u);
  EXPECT_EQ(violations.front()["record"], 1005);
  EXPECT_EQ(violations.back()["record"], kFrames);
  // ASSERT stops the loop at the first mismatch instead of reporting up to 9800 failures.
  for (const auto& v : violations) {
    ASSERT_EQ(v["record"], v["obc_time"]);
    ASSERT_EQ(v["state"], "red_high");
  }
}

TEST_F(CheckLimitsTest, RecordsAreNumberedPerKindInFileOrder) {
  // TLM2-1 record 1 comes after TLMI-1 records 1 and 2 in the file.
  const std::string capture = Tlm1(1, 95) + Tlm1(2, 95) + Tlm2(3, 61) + Tlm1(4, 95);
  const CliRun run = Run("check-limits " + Write("p.kss", capture) + " --limits " +
                         Write("limits.txt", kLimits) + " --format text");
  EXPECT_EQ(run.status, 1) << run.err;
  // Searching from the previous hit's position proves both the order and the per-kind numbering:
  // the TLM2-1 frame is tlm2 #1, and the fourth frame is tlm1 #3.
  const std::vector<std::string> starts = {"tlm1 #1 ", "tlm1 #2 ", "tlm2 #1 ", "tlm1 #3 "};
  size_t at = 0;
  for (const std::string& start : starts) {
    // The leading newline makes each match start a line of the text report.
    at = run.out.find("\n" + start, at);
    ASSERT_NE(at, std::string::npos) << start << "\n" << run.out;
  }
  EXPECT_NE(run.out.find("4 violations, 4 red\n"), std::string::npos) << run.out;
}

TEST_F(CheckLimitsTest, WarnsOfAFileThatIsNoCaptureOrNoWodFile) {
  const std::string limits = Write("limits.txt", kLimits);
  // The text is 23 bytes long and holds no KISS records; the warning goes to stderr, and the
  // status stays 0.
  const std::string text = Write("notes.kss", "Nothing but text here.\n");
  const CliRun capture = Run("check-limits " + text + " --limits " + limits);
  EXPECT_EQ(capture.status, 0);
  EXPECT_EQ(capture.err,
            "tervalis-cli: " + text + ": 0 KISS records in 23 bytes, is this a capture?\n");
  // A plausible start time with a sample time of 0 triggers exactly one warning. The single value
  // 95 in slot 0 is still checked.
  WodFileContent content;
  content.start_time = 1507464000;
  content.sample_time = 0;
  content.slots = {0};
  content.records = {{95}};
  const std::string wod = Write("we-zero", EncodeWodFile(content));
  const CliRun run = Run("check-limits " + wod + " --limits " + limits);
  EXPECT_EQ(run.status, 1);  // the warning does not change the status: the value is red
  EXPECT_EQ(run.err, "tervalis-cli: " + wod + ": the sample time is 0\n");
}

// Encoded size is 11 + 3 + 2 * 3 * 2 = 26 bytes; cutting 2 bytes leaves record 2 with columns 1
// and 2 only.
std::string WodBytes() {
  WodFileContent content;
  content.start_time = 1507464000;
  // Slot 7 has no line in kLimits, so column 1 is never checked.
  content.slots = {7, 0, 0};  // column 2 and 3 both sample slot 0
  content.records = {{0, 5, 95}, {0, 50, 99}};
  std::string bytes = EncodeWodFile(content);
  bytes.resize(bytes.size() - 2);  // record 2 loses column 3
  return bytes;
}

TEST_F(CheckLimitsTest, WodColumnsAreCheckedByTheChannelTheySample) {
  const std::string limits = Write("limits.txt", kLimits);
  const CliRun run = Run("check-limits " + Write("we171008", WodBytes()) + " --limits " + limits);
  EXPECT_EQ(run.status, 1) << run.err;
  const auto json = nlohmann::json::parse(run.out);
  // Record 1 gives the values 5 and 95 and record 2 gives 50, all for slot 0. 5 is below red low
  // 10, 95 is above red high 90, and 50 is green.
  EXPECT_EQ(json["checked"], 3);  // column 3 of record 2 is not in the file
  const auto expected = nlohmann::json::parse(R"([
    {"kind": "wod", "record": 1, "obc_time": 1507464000, "slot": 0, "caption": "Spare",
     "value": 5, "state": "red_low", "bound": 10},
    {"kind": "wod", "record": 1, "obc_time": 1507464000, "slot": 0, "caption": "Spare",
     "value": 95, "state": "red_high", "bound": 90}
  ])");
  EXPECT_EQ(json["violations"], expected);
}

TEST_F(CheckLimitsTest, TheNameOrAnOptionDecidesTheFileKind) {
  const std::string limits = "--limits " + Write("limits.txt", kLimits) + " ";
  const std::string wod_named_like_a_capture = Write("dump.bin", WodBytes());
  const std::string capture_named_like_wod = Write("WE-pass", Tlm1(1, 95));
  // Kinds of the violations found, and the values checked.
  const auto kinds = [&](const std::string& args) {
    const auto json = nlohmann::json::parse(Run("check-limits " + limits + args).out);
    std::string found;
    for (const auto& v : json["violations"]) found += v["kind"].get<std::string>() + " ";
    return found + std::to_string(json["checked"].get<int>());
  };
  // Named like neither kind, the WOD bytes are read as a capture and yield no frames.
  EXPECT_EQ(kinds(wod_named_like_a_capture), "0");  // read as a capture: no frames in it
  EXPECT_EQ(kinds("--wod " + wod_named_like_a_capture), "wod wod 3");
  EXPECT_EQ(kinds("--capture " + capture_named_like_wod), "tlm1 1");
  // "WE" in capitals reads as WOD too: the capture's bytes are no TLMI-1 frame there.
  EXPECT_EQ(kinds(capture_named_like_wod).find("tlm1"), std::string::npos);
}

TEST_F(CheckLimitsTest, BadLimitLinesAreReportedAndTheGoodOnesStillApply) {
  const std::string limits =
      Write("limits.txt", "# test limits\n0 10 20 80 90\n100 ten - 50 60\n0 1 2 3 4\n");
  const CliRun run = Run("check-limits " + Write("p.kss", Tlm1(1, 95) + Tlm2(1, 99)) +
                         " --limits " + limits + " --format text");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "tervalis-cli: " + limits +
                         ":3: RED_LOW is not a number: \"ten\" (use a decimal point, or - for no "
                         "bound)\n"
                         "tervalis-cli: " +
                         limits + ":4: slot 0 given twice (first on line 2)\n");
  EXPECT_NE(run.out.find("Values checked: 1\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("red_high"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("1 violations, 1 red\n"), std::string::npos) << run.out;
}

TEST_F(CheckLimitsTest, WithoutLimitsOptionTheUsersFileOrTheBuiltInSetApplies) {
  const std::string capture = Write("p.kss", Tlm1(1, 95));
  const CliRun built_in = Run("check-limits " + capture);
  EXPECT_EQ(built_in.status, 1) << built_in.err;  // a battery of 0.37 V is red in any set
  EXPECT_EQ(nlohmann::json::parse(built_in.out)["limits"], "built-in");

  // A limits.txt under the test's XDG_CONFIG_HOME/tervalis replaces the built-in set, and the JSON
  // names its path.
  fs::create_directories(dir_ / "config" / "tervalis");
  const std::string users = Write("config/tervalis/limits.txt", kLimits);
  const CliRun user = Run("check-limits " + capture);
  EXPECT_EQ(user.status, 1) << user.err;
  EXPECT_EQ(nlohmann::json::parse(user.out)["limits"], users);
}

TEST_F(CheckLimitsTest, ErrorsExitWithStatusTwo) {
  const std::string capture = Write("p.kss", Tlm1(1, 95));
  const std::string limits = Write("limits.txt", kLimits);
  struct Case {
    std::string args;
    std::string message;
  };
  // Each case must exit 2 with an empty stdout and a stderr holding the given text. The cases are
  // a missing input, a missing or directory limits file, an unknown format, both kind options, and
  // no file at all.
  const Case cases[] = {
      {(dir_ / "missing.kss").string() + " --limits " + limits, "No such file or directory"},
      {capture + " --limits " + (dir_ / "none.txt").string(),
       (dir_ / "none.txt").string() + ": No such file or directory"},
      {capture + " --limits " + dir_.string(), dir_.string() + ": is a directory"},
      {capture + " --format csv", "--format"},
      {capture + " --wod --capture", "excludes"},
      {"", "FILE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const CliRun run = Run("check-limits " + c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace tervalis
