/*
 * Drives the simulate subcommand through the same CLI11 parser the program builds, and compares
 * the files it writes with the bytes that SimulateCapture and SimulateWod produce for the same
 * options. Each test gets its own temporary folder, named after the test, which SetUp empties and
 * recreates and TearDown removes. Run turns both parse errors and command failures into exit
 * status 2 and keeps the message in error_. Failure cases can therefore check the status, the
 * message, and that Files() still finds nothing new in the folder.
 */
#include "cli/simulate_command.h"

#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_support.h"
#include "sim/simulator.h"

namespace tervalis {
namespace {

namespace fs = std::filesystem;

class SimulateCommandTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tervalis-simulate-" +
            std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    // The folder is removed first so that one left behind by an aborted earlier run of the same
    // test starts empty.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs a command line as the program does; the exit status it would end with, and the
  // message it would print in error_.
  int Run(std::vector<std::string> args) {
    CLI::App app("tervalis-cli");
    // Exactly one subcommand is required, so a command line without simulate fails inside parse as
    // a ParseError.
    app.require_subcommand(1);
    cli::AddSimulateCommand(app);
    // parse skips argv[0] as the program name, so the name is put in front of the test's
    // arguments.
    args.insert(args.begin(), "tervalis-cli");
    std::vector<const char*> argv;
    // The pointers refer into args, which stays unchanged until parse has finished with them.
    for (const std::string& a : args) argv.push_back(a.c_str());
    error_.clear();
    try {
      // The simulate callback runs inside parse, so a CliFailure raised while writing also ends up
      // here.
      app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError& e) {
      error_ = e.what();
      return 2;
    } catch (const cli::CliFailure& e) {
      error_ = e.what();
      return 2;
    }
    return 0;
  }

  std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  std::vector<fs::path> Files() {
    std::vector<fs::path> files;
    // Only file names are kept, so tests can compare against bare names such as pass.kss.
    for (const auto& e : fs::directory_iterator(dir_)) files.push_back(e.path().filename());
    return files;
  }

  fs::path dir_;
  std::string error_;
};

TEST_F(SimulateCommandTest, WritesTheFilesTheLibraryMakes) {
  const fs::path kss = dir_ / "pass.kss";
  ASSERT_EQ(
      Run({"simulate", "capture", kss.string(), "--passes", "2", "--frames", "120", "--seed", "5"}),
      0);
  std::ostringstream capture;
  SimulateCapture(capture, {.passes = 2, .frames = 120, .seed = 5});
  EXPECT_EQ(Read(kss), capture.str());

  // --start must turn into 1507507210: 1507464000 is 2017-10-08T12:00:00, plus 12 hours (43200 s)
  // plus 10 s.
  const fs::path wod = dir_ / "we171008.wod";
  ASSERT_EQ(Run({"simulate", "wod", wod.string(), "--columns", "3,46,200", "--records", "20",
                 "--start", "2017-10-09T00:00:10Z", "--seed", "2"}),
            0);
  std::ostringstream expected;
  SimulateWod(expected,
              {.columns = {3, 46, 200}, .records = 20, .start_time = 1507507210, .seed = 2});
  EXPECT_EQ(Read(wod), expected.str());
  EXPECT_EQ(Files().size(), 2u);  // no temporary file left behind
}

TEST_F(SimulateCommandTest, ReplacesAnOldOutputFile) {
  const fs::path out = dir_ / "we1";
  std::ofstream(out) << "old content that is longer than nothing";
  ASSERT_EQ(Run({"simulate", "wod", out.string(), "--records", "1"}), 0);
  // An 11-byte header, the 12 default column slots, and one record of 12 two-byte words: 47 bytes
  // in all.
  EXPECT_EQ(Read(out).size(), 11u + 12 + 24);
  // A single file remains, so the output took the old file's place rather than sitting beside it.
  EXPECT_EQ(Files().size(), 1u);
}

TEST_F(SimulateCommandTest, BadValuesFailAndWriteNothing) {
  const std::string out = (dir_ / "out").string();
  // Each case fails on one value: zero passes, text or a stray suffix where a number belongs, a
  // negative count or seed, an empty or out-of-byte column, a date without a time or with an
  // offset, record times past the 32-bit limit, and a folder that does not exist.
  const std::vector<std::vector<std::string>> cases = {
      {"simulate", "capture", out, "--passes", "0"},
      {"simulate", "capture", out, "--passes", "two"},
      {"simulate", "capture", out, "--frames", "-1"},
      {"simulate", "capture", out, "--frames", "12x"},
      {"simulate", "capture", out, "--seed", "-3"},
      {"simulate", "wod", out, "--columns", "3,,4"},
      {"simulate", "wod", out, "--columns", "256"},
      {"simulate", "wod", out, "--columns", ""},
      {"simulate", "wod", out, "--records", "1e3"},
      {"simulate", "wod", out, "--start", "2017-10-08"},
      {"simulate", "wod", out, "--start", "2017-10-08T12:00:00+02:00"},
      // Record times would pass 2038-01-19 03:14:07: found while writing.
      {"simulate", "wod", out, "--start", "2038-01-19T00:00:00", "--records", "5000"},
      {"simulate", "capture", (dir_ / "missing" / "out.kss").string()},
  };
  for (const auto& args : cases) {
    std::string joined;
    for (const std::string& a : args) joined += a + " ";
    SCOPED_TRACE(joined);
    EXPECT_EQ(Run(args), 2);
    EXPECT_NE(error_, "");
    // After a failure, neither the output nor any partial or temporary file may remain.
    EXPECT_TRUE(Files().empty());
  }
}

TEST_F(SimulateCommandTest, AudioFailsOnBadValuesAndNeverReplacesItsInput) {
  const fs::path kss = dir_ / "pass.kss";
  ASSERT_EQ(Run({"simulate", "capture", kss.string(), "--frames", "3"}), 0);
  const std::string capture = Read(kss);
  const std::string out = (dir_ / "out.wav").string();
  // Rejected: baud 2400, rate 0, baud 9600 with rate 22050, a missing input file, and an output
  // path equal to the input.
  const std::vector<std::vector<std::string>> cases = {
      {"simulate", "audio", out, "--from", kss.string(), "--baud", "2400"},
      {"simulate", "audio", out, "--from", kss.string(), "--rate", "0"},
      {"simulate", "audio", out, "--from", kss.string(), "--baud", "9600", "--rate", "22050"},
      {"simulate", "audio", out, "--from", (dir_ / "missing.kss").string()},
      {"simulate", "audio", kss.string(), "--from", kss.string()},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.back());
    EXPECT_EQ(Run(args), 2);
    EXPECT_NE(error_, "");
    // The capture must survive every case, including the one that names it as the output.
    EXPECT_EQ(Files(), std::vector<fs::path>{"pass.kss"});
  }
  EXPECT_EQ(Read(kss), capture);

  ASSERT_EQ(Run({"simulate", "audio", out, "--from", kss.string(), "--rate", "44100"}), 0);
  const std::string wav = Read(out);
  ASSERT_GT(wav.size(), 44u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  // Bytes 24 to 27 of a WAV header hold the sample rate low byte first; the low two bytes are
  // enough to hold 44100.
  EXPECT_EQ(static_cast<uint8_t>(wav[24]) | static_cast<uint8_t>(wav[25]) << 8, 44100);
}

}  // namespace
}  // namespace tervalis
