// Runs the built tervalis-cli on files made here and reads its output back.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "capture/kiss_writer.h"
#include "model/calibration.h"
#include "wod/wod_writer.h"

namespace tervalis {
namespace {

namespace fs = std::filesystem;

struct CliRun {
  int status = -1;
  std::string out;
  std::string err;
};

CliRun RunCli(const std::string& args) {
  const fs::path err_file = fs::temp_directory_path() / "tervalis-cli-test.err";
  const std::string cmd = std::string(TERVALIS_CLI) + " " + args + " 2>" + err_file.string();
  CliRun run;
  std::FILE* pipe = popen(cmd.c_str(), "r");
  std::array<char, 4096> chunk;
  size_t n;
  while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) run.out.append(chunk.data(), n);
  const int raw = pclose(pipe);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::ifstream in(err_file);
  run.err.assign(std::istreambuf_iterator<char>(in), {});
  return run;
}

class CliTest : public ::testing::Test {
 protected:
  fs::path Write(const std::string& name, const std::string& bytes) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tervalis-cli-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

const Ax25Address kSatellite{"QTV7", 1};

std::string Tlm1Frame(uint32_t obc_time, uint16_t first_word) {
  std::vector<uint16_t> words(72);
  for (int i = 0; i < 72; ++i) words[i] = static_cast<uint16_t>(first_word + i);
  return EncodeKissRecord(
      0, EncodeAx25Frame({"TLMI", 1}, kSatellite, {}, EncodeTelemetryInfo(obc_time, words)));
}

std::string Bulletin(const std::string& destination, const std::string& text) {
  return EncodeKissRecord(0, EncodeAx25Frame({destination, 0}, kSatellite, {}, text));
}

TEST_F(CliTest, CaptureJsonListsEveryRecordAndLine) {
  std::string capture = EncodeTimestampRecord("2017-10-08 12:00:00");
  for (uint32_t i = 0; i < 1003; ++i) capture += Tlm1Frame(0x80000000u + i, 0xC0DB);
  capture += Bulletin("LSTAT", std::string("ctl\x01\x00nul\xE9\x80", 10));
  const CliRun run = RunCli("capture " + Write("pass.kss", capture).string());
  ASSERT_EQ(run.status, 0) << run.err;
  const auto json = nlohmann::json::parse(run.out);
  EXPECT_EQ(json["tlm1_count"], 1003);
  EXPECT_EQ(json["tlm2_count"], 0);
  ASSERT_EQ(json["tlm1"].size(), 1003u);
  // The on-board time is the unsigned field, also where the stores could not hold it.
  EXPECT_EQ(json["tlm1"][1002]["obc_time"], 0x80000000u + 1002);
  EXPECT_EQ(json["tlm1"][0]["time_text"], "2017-10-08 12:00:00");
  ASSERT_EQ(json["tlm1"][0]["values"].size(), 72u);
  EXPECT_EQ(json["tlm1"][0]["values"][3].get<double>(), Calibrate(3, 0xC0DB + 3));
  // Control bytes are escaped and code page bytes come out as UTF-8.
  EXPECT_EQ(json["logs"]["LSTAT"][0],
            "2017-10-08 12:00:00: ctl\x01" + std::string(1, '\0') + "nul\u00e9\u20ac");
  EXPECT_TRUE(json["logs"]["Digi"].empty());
}

TEST_F(CliTest, CaptureCsvHasAHeaderAndOneRowPerRecord) {
  const std::string capture = Tlm1Frame(1507464000, 100) + Tlm1Frame(1507464010, 200);
  const CliRun run = RunCli("capture --format csv " + Write("p.kss", capture).string());
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = run.out.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(run.out.substr(start, end - start));
  }
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("record,obc_time_utc,capture_time,Spare #0,Spare (counts) #1,", 0), 0u)
      << lines[0];
  EXPECT_NE(lines[0].find(",Bat V (Volts),"), std::string::npos);
  EXPECT_EQ(lines[1].rfind("1,2017-10-08T12:00:00Z,,100,101,102,", 0), 0u) << lines[1];
}

TEST_F(CliTest, BadInputExitsWithStatusTwoAndAReason) {
  struct Case {
    std::string args;
    std::string message;
  };
  const std::string empty = Write("empty.kss", "").string();
  const Case cases[] = {
      {"capture " + (dir_ / "missing.kss").string(), "No such file or directory"},
      {"capture " + dir_.string(), "is a directory"},
      {"wod " + (dir_ / "we-missing").string(), "No such file or directory"},
      {"capture --format xml " + empty, "--format"},
      {"frobnicate", "subcommand"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const CliRun run = RunCli(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1);
  }
}

TEST_F(CliTest, InputThatDecodesToNothingIsNotAnError) {
  const CliRun capture = RunCli("capture " + Write("empty.kss", "").string());
  EXPECT_EQ(capture.status, 0);
  EXPECT_EQ(nlohmann::json::parse(capture.out)["tlm1"].size(), 0u);
  const CliRun wod = RunCli("wod " + Write("we-empty", "").string());
  EXPECT_EQ(wod.status, 0);
  EXPECT_EQ(nlohmann::json::parse(wod.out)["count"], 0);
}

TEST_F(CliTest, WodJsonMarksWordsThatAreNotInTheFile) {
  WodFileContent content;
  content.start_time = 0x7FFFFFF0u;
  content.sample_time = 10;
  content.slots = {3, 0};
  content.records = {{1, -1}, {2, 5}};
  std::string bytes = EncodeWodFile(content);
  bytes.resize(bytes.size() - 1);  // the last word loses its high byte
  const CliRun run = RunCli("wod " + Write("we-cut", bytes).string());
  ASSERT_EQ(run.status, 0) << run.err;
  const auto json = nlohmann::json::parse(run.out);
  EXPECT_EQ(json["info"][6], "records: 2");
  EXPECT_EQ(json["info"][2], "start: 2038-01-19 03:13:52");
  EXPECT_EQ(json["count"], 2);
  EXPECT_EQ(json["slots"], nlohmann::json::array({3, 0}));
  EXPECT_EQ(json["records"][0]["values"][1], -1);
  EXPECT_EQ(json["records"][1]["obc_time"], int64_t{0x7FFFFFF0} + 10);
  EXPECT_EQ(json["records"][1]["values"][0].get<double>(), Calibrate(3, 2));
  EXPECT_TRUE(json["records"][1]["values"][1].is_null());
}

}  // namespace
}  // namespace tervalis
