// Runs the built tervalis-cli on files made here and reads its output back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture/kiss_writer.h"
#include "model/calibration.h"
#include "support/capture_builders.h"
#include "support/cli_runner.h"
#include "wod/wod_writer.h"

namespace tervalis {
namespace {

namespace fs = std::filesystem;

using test::CliRun;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
constexpr bool kSanitized = __has_feature(address_sanitizer);
#else
constexpr bool kSanitized = false;
#endif

test::CliStreams StdoutTo(const fs::path& out, bool ignore_sigpipe = false) {
  test::CliStreams streams;
  streams.out = out;
  streams.ignore_sigpipe = ignore_sigpipe;
  return streams;
}

test::CliStreams StdinFrom(const fs::path& in) {
  test::CliStreams streams;
  streams.in = in;
  return streams;
}

test::CliStreams MemoryLimit(uintmax_t bytes) {
  test::CliStreams streams;
  streams.memory_limit = bytes;
  return streams;
}

class CliTest : public ::testing::Test {
 protected:
  fs::path Write(const std::string& name, const std::string& bytes) {
    return test::WriteFile(dir_ / name, bytes);
  }
  // Runs the tool with arguments separated by spaces.
  CliRun RunCli(const std::string& args, const test::CliStreams& streams = {}) const {
    std::vector<std::string> words;
    std::istringstream in(args);
    for (std::string word; in >> word;) words.push_back(word);
    return test::RunCli(dir_, words, streams);
  }

  test::TestFolder folder_;
  const fs::path& dir_ = folder_.path();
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

// 1003 frames means the listing has to go past a thousand records. Their on-board times start at
// 0x80000000, one above the largest signed 32-bit value, so each of them would turn negative if
// stored signed.
TEST_F(CliTest, CaptureJsonListsEveryRecordAndLine) {
  std::string capture = EncodeTimestampRecord("2017-10-08 12:00:00");
  for (uint32_t i = 0; i < 1003; ++i) capture += Tlm1Frame(0x80000000u + i, 0xC0DB);
  // The length of 10 is given explicitly so that the embedded NUL and the two bytes after it stay
  // in the text: 3 + 1 + 1 + 3 + 1 + 1 bytes. Built from the literal alone, the string would stop
  // at the NUL.
  capture += Bulletin("LSTAT", std::string("ctl\x01\x00nul\xE9\x80", 10));
  const CliRun run = RunCli("capture " + Write("pass.kss", capture).string());
  ASSERT_EQ(run.status, 0) << run.err;
  // parse throws on anything that is not one complete JSON value, so malformed output fails the
  // test here.
  const auto json = nlohmann::json::parse(run.out);
  EXPECT_EQ(json["tlm1_count"], 1003);
  EXPECT_EQ(json["tlm2_count"], 0);
  ASSERT_EQ(json["tlm1"].size(), 1003u);
  // The on-board time is the unsigned field, also where the stores could not hold it.
  EXPECT_EQ(json["tlm1"][1002]["obc_time"], 0x80000000u + 1002);
  EXPECT_EQ(json["tlm1"][0]["time_text"], "2017-10-08 12:00:00");
  ASSERT_EQ(json["tlm1"][0]["values"].size(), 72u);
  // Word 3 of the first frame is 0xC0DB + 3 = 0xC0DE, so the value must match Calibrate applied to
  // channel 3 and that raw word.
  EXPECT_EQ(json["tlm1"][0]["values"][3].get<double>(), Calibrate(3, 0xC0DB + 3));
  // Control bytes are escaped and code page bytes come out as UTF-8.
  EXPECT_EQ(json["logs"]["LSTAT"][0],
            "2017-10-08 12:00:00: ctl\x01" + std::string(1, '\0') + "nul\u00e9\u20ac");
  // No bulletin here goes to Digi, so its list is expected to be present and empty.
  EXPECT_TRUE(json["logs"]["Digi"].empty());
}

TEST_F(CliTest, CaptureCsvHasAHeaderAndOneRowPerRecord) {
  const std::string capture = Tlm1Frame(1507464000, 100) + Tlm1Frame(1507464010, 200);
  const CliRun run = RunCli("capture --format csv " + Write("p.kss", capture).string());
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> lines;
  size_t start = 0;
  // The text is split on CRLF, and a tail without CRLF is dropped. Three lines therefore means the
  // header and both rows each ended with CRLF.
  for (size_t end; (end = run.out.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(run.out.substr(start, end - start));
  }
  ASSERT_EQ(lines.size(), 3u);
  // rfind(prefix, 0) == 0 is a starts-with check: it only looks for a match at position 0.
  EXPECT_EQ(lines[0].rfind("record,obc_time_utc,capture_time,Spare #0,Spare (counts) #1,", 0), 0u)
      << lines[0];
  EXPECT_NE(lines[0].find(",Bat V (Volts),"), std::string::npos);
  // Row 1 has record number 1 and 1507464000 as UTC ISO time. The capture time is empty because
  // this capture has no timestamp record. The first spare columns show the raw words 100, 101 and
  // 102.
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
      {"capture --format x\x1b[2J " + empty, "x\u241b[2J not in"},
      {"frobnicate", "subcommand"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const CliRun run = RunCli(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // This checks that stderr is exactly one line ending in a newline. On an empty stderr both
    // sides would be npos, but the EXPECT_NE above already fails that case.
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
  // 0x7FFFFFF0 is 15 seconds before the largest signed 32-bit time (0x7FFFFFFF, 2038-01-19
  // 03:14:07), hence the expected start of 03:13:52.
  content.start_time = 0x7FFFFFF0u;
  content.sample_time = 10;
  content.slots = {3, 0};
  // There are two records of two columns, so each record is 4 bytes. The cut byte leaves the
  // second record's column 1 incomplete, and the test expects that value as null.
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
  // The time is compared as int64_t: start plus one sample interval, 0x7FFFFFF0 + 10.
  EXPECT_EQ(json["records"][1]["obc_time"], int64_t{0x7FFFFFF0} + 10);
  EXPECT_EQ(json["records"][1]["values"][0].get<double>(), Calibrate(3, 2));
  EXPECT_TRUE(json["records"][1]["values"][1].is_null());
}

TEST_F(CliTest, WarningsGoToStderrOnceAndLeaveTheStatusAlone) {
  // 9149 bytes are reported as "9.1 KB", which is 9149 / 1000 rounded to one decimal. Dividing by
  // 1024 would give 8.9.
  const std::string text(9149, 'x');
  const std::string notes = Write("README.md", text).string();
  const std::string no_capture =
      "tervalis-cli: " + notes + ": 0 KISS records in 9.1 KB, is this a capture?\n";
  WodFileContent content;
  content.start_time = 1507464000;
  content.end_time = content.start_time + 40;  // five records, of which the file holds two
  content.sample_time = 10;
  content.slots = {3, 200};
  // Start and end 40 s apart with a 10 s sample time give 40 / 10 + 1 = 5 records. Two are
  // written, and pop_back leaves the second 3 of its 4 bytes.
  content.records = {{1, 2}, {3, 4}};
  std::string bytes = EncodeWodFile(content);
  bytes.pop_back();
  const std::string wod = Write("we-odd", bytes).string();
  const std::string wod_warnings =
      "tervalis-cli: " + wod +
      ": column 2 names slot 200, which is no telemetry channel (0 to "
      "134)\n" +
      "tervalis-cli: " + wod +
      ": the header's start and end times give 5 records, the file "
      "holds 2: 3 missing\n" +
      "tervalis-cli: " + wod + ": the file ends 3 bytes into record 2: that record is incomplete\n";
  struct Case {
    std::string args;
    int status;
    std::string err;
  };
  const Case cases[] = {
      // JSON reads a capture in several passes and a WOD file in two: one warning all the same.
      {"capture " + notes, 0, no_capture},
      {"capture --format csv " + notes, 0, no_capture},
      {"capture --format text " + notes, 0, no_capture},
      {"report " + notes + " --out " + (dir_ / "r.tlm").string(), 2,
       no_capture + "tervalis-cli: " + notes + ": no TLMI-1 records\n"},
      {"wod " + wod, 0, wod_warnings},
      {"wod --format csv " + wod, 0, wod_warnings},
      {"wod --format text " + wod, 0, wod_warnings},
  };
  // err is compared whole, so a warning printed twice, or one extra line, fails the case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const CliRun run = RunCli(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
  }
  // Standard input is named so.
  EXPECT_EQ(RunCli("capture -", StdinFrom(notes)).err,
            "tervalis-cli: standard input: 0 KISS records in 9.1 KB, is this a capture?\n");
}

// A capture with records of both kinds and a line in a box, big enough to fill several buffers.
std::string BusyCapture(int records) {
  std::string capture = EncodeTimestampRecord("2017-10-08 12:00:00");
  for (int i = 0; i < records; ++i) capture += Tlm1Frame(1507464000 + 10 * i, 100);
  capture += Bulletin("LSTAT", "battery ok");
  return capture;
}

TEST_F(CliTest, AFailedWriteToStandardOutputIsNotSuccess) {
  // A full device of our own: writes to it fail with "No space left on device".
  const fs::path full = dir_ / "full";
  // makedev(1, 7) is the Linux full device, where every write fails with ENOSPC. Creating a
  // character device needs the privilege to do so, and the ASSERT stops the test without it.
  ASSERT_EQ(::mknod(full.c_str(), S_IFCHR | 0666, ::makedev(1, 7)), 0);
  const std::string capture = Write("pass.kss", BusyCapture(20)).string();
  // The designated initializers leave end_time at its default.
  const std::string wod =
      Write("we-one",
            EncodeWodFile(
                {.start_time = 1507464000, .sample_time = 10, .slots = {3}, .records = {{1}}}))
          .string();
  for (const std::string& args :
       {"capture " + capture, "capture --format csv " + capture, "capture --format text " + capture,
        "wod " + wod, "wod --format csv " + wod, "wod --format text " + wod}) {
    SCOPED_TRACE(args);
    const CliRun run = RunCli(args, StdoutTo(full));
    // Status 3 is kept for output that could not be written, separate from the 2 given for bad
    // input.
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.err, "tervalis-cli: standard output: No space left on device\n");
  }
  const CliRun report =
      RunCli("report " + capture + " --out " + (dir_ / "pass.tlm").string(), StdoutTo(full));
  EXPECT_EQ(report.status, 3);
}

TEST_F(CliTest, AClosedPipeEndsTheRunWithExit3AndNoMessage) {
  // As `tervalis-cli capture pass.kss | head -c N`: the reader takes N bytes and goes away.
  // The run starts with SIGPIPE at its default action, as from a shell.
  const std::string capture = Write("pass.kss", BusyCapture(3000)).string();
  // With 0 the reader is gone before the run starts. With 10 it leaves after a few bytes. 70'000
  // is beyond the 64 KiB a Linux pipe buffers by default, so the tool must have been read from
  // before the pipe breaks.
  for (const size_t read_first : {size_t{0}, size_t{10}, size_t{70'000}}) {
    SCOPED_TRACE(read_first);
    int fds[2];
    // O_CLOEXEC keeps the pipe ends out of the executed tool. A read end inherited by the child
    // would keep the pipe open, and its writes would never fail.
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    // The reader takes read_first bytes at most, stopping early on EOF or error, and then closes
    // the read end to break the pipe.
    std::thread reader([&] {
      std::string taken(read_first, '\0');
      size_t got = 0;
      while (got < read_first) {
        const ssize_t n = ::read(fds[0], taken.data() + got, read_first - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      ::close(fds[0]);
    });
    if (read_first == 0) reader.join();  // nobody reads at all
    // Naming the write end as a /proc path lets it be passed where an output file is expected.
    const fs::path out = "/proc/self/fd/" + std::to_string(fds[1]);
    const CliRun run = RunCli("capture " + capture, StdoutTo(out));
    ::close(fds[1]);
    if (reader.joinable()) reader.join();
    // The tool must not die of SIGPIPE. It should exit with status 3 and write nothing to stderr.
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.err, "");
  }
}

TEST_F(CliTest, ReadsAFifoAndStandardInputLikeAFile) {
  const std::string capture = BusyCapture(1500);
  const fs::path file = Write("pass.kss", capture);
  const CliRun expected = RunCli("capture " + file.string());
  ASSERT_EQ(expected.status, 0) << expected.err;
  // The run is expected to match the file run in every field except "file". That field is checked
  // against name, then overwritten so that the remaining JSON can be compared whole.
  auto same_but_name = [&](const CliRun& run, const std::string& name) {
    EXPECT_EQ(run.status, 0) << run.err;
    auto json = nlohmann::json::parse(run.out);
    EXPECT_EQ(json["file"], name);
    json["file"] = file.string();
    EXPECT_EQ(json, nlohmann::json::parse(expected.out));
  };
  same_but_name(RunCli("capture -", StdinFrom(file)), "-");

  const fs::path fifo = dir_ / "pass.fifo";
  for (const std::string format : {"json", "csv", "text"}) {
    SCOPED_TRACE(format);
    // A new FIFO is made for each format and removed after the run.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for writing blocks until the tool opens it for reading, so the feeder must
    // run on its own thread.
    std::thread feeder([&] { test::WriteFile(fifo, capture); });
    const CliRun run = RunCli("capture --format " + format + " " + fifo.string());
    feeder.join();
    fs::remove(fifo);
    if (format == "json") {
      same_but_name(run, fifo.string());
    } else {
      const CliRun from_file = RunCli("capture --format " + format + " " + file.string());
      EXPECT_EQ(run.status, 0) << run.err;
      // Everything after the first line must match the output from the regular file. The first
      // line is left out of the comparison because it may name the input.
      EXPECT_EQ(run.out.substr(run.out.find('\n')), from_file.out.substr(from_file.out.find('\n')));
    }
  }

  const fs::path wod = Write(
      "we-one",
      EncodeWodFile(
          {.start_time = 1507464000, .sample_time = 10, .slots = {3}, .records = {{1}, {2}}}));
  const CliRun wod_run = RunCli("wod -", StdinFrom(wod));
  ASSERT_EQ(wod_run.status, 0) << wod_run.err;
  EXPECT_EQ(nlohmann::json::parse(wod_run.out)["count"], 2);
}

TEST_F(CliTest, JsonIsValidUtf8WhateverTheFileName) {
  struct Case {
    std::string name;
    std::string shown;
  } const cases[] = {
      {"bad\xff.kss", "bad\u00ff.kss"},
      {"M\xc3\xbcller.kss", "M\u00fcller.kss"},
      {"cut\xc3.kss", "cut\u00c3.kss"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    const fs::path capture = Write(c.name, BusyCapture(1));
    const CliRun run = RunCli("capture " + capture.string());
    ASSERT_EQ(run.status, 0) << run.err;
    // The parser rejects invalid UTF-8.
    EXPECT_EQ(nlohmann::json::parse(run.out)["file"], (dir_ / c.shown).string());

    const fs::path wod_path =
        Write("we" + c.name,
              EncodeWodFile(
                  {.start_time = 1507464000, .sample_time = 10, .slots = {3}, .records = {{1}}}));
    const CliRun wod = RunCli("wod " + wod_path.string());
    ASSERT_EQ(wod.status, 0) << wod.err;
    const auto json = nlohmann::json::parse(wod.out);
    EXPECT_EQ(json["file"], (dir_ / ("we" + c.shown)).string());
    EXPECT_EQ(json["info"][0], "we" + c.shown);
  }
}

TEST_F(CliTest, TextShowsFileNamesAsUtf8AndControlCharactersAsSymbols) {
  // Control characters are expected as the symbol 0x2400 plus their code: 0x1B becomes U+241B, and
  // BEL (0x07) below becomes U+2407.
  const fs::path capture = Write("M\xc3\xbcller\x1b[2J.kss", BusyCapture(1));
  const CliRun run = RunCli("capture --format text " + capture.string());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.substr(0, run.out.find('\n')),
            "File: " + (dir_ / "M\u00fcller\u241b[2J.kss").string());

  // Messages show the same names the same way.
  const CliRun missing = RunCli("capture " + (dir_ / "gone\x07\x1b[31m.kss").string());
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err, "tervalis-cli: " + (dir_ / "gone\u2407\u241b[31m.kss").string() +
                             ": No such file or directory\n");
}

TEST_F(CliTest, CsvTextCellsNeverStartAFormula) {
  std::string capture;
  // Each stamp goes into its own timestamp record, followed by one frame, so each CSV row carries
  // one stamp as its capture time.
  for (const char* stamp : {"=1+cmd|'/c calc'!A1", "+1", "-1", "@SUM(A1)", "\tx", "plain"}) {
    capture += EncodeTimestampRecord(stamp) + Tlm1Frame(1507464000, 100);
  }
  const CliRun run = RunCli("capture --format csv " + Write("pass.kss", capture).string());
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> cells;
  // Rows are read starting after the header's CRLF.
  for (size_t start = run.out.find("\r\n") + 2, end;
       (end = run.out.find("\r\n", start)) != std::string::npos; start = end + 2) {
    const std::string row = run.out.substr(start, end - start);
    // second is the index just past the second comma, so the cell taken is the third field,
    // capture_time.
    const size_t second = row.find(',', row.find(',') + 1) + 1;
    const size_t third = row.find(',', second);
    cells.push_back(row.substr(second, third - second));
    // Values stay numbers.
    EXPECT_EQ(row.substr(third + 1, 4), "100,") << row;
  }
  // The capture tool pads its stamps to 19 characters.
  const std::vector<std::string> expected = {"'=1+cmd|'/c calc'!A1",     "'+1                 ",
                                             "'-1                 ",     "'@SUM(A1)           ",
                                             "\u2409x                 ", "plain              "};
  EXPECT_EQ(cells, expected);
}

TEST_F(CliTest, SimulateKeepsTheOutputRule) {
  // makedev(1, 3) is the Linux null device, a character device that simulate has to refuse as
  // output.
  ASSERT_EQ(::mknod((dir_ / "null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0666), 0);
  fs::create_directory(dir_ / "folder");
  struct Case {
    const char* target;
    const char* reason;
  } const cases[] = {
      {"null", "is a device, not a regular file"},
      {"fifo", "is a FIFO, not a regular file"},
      {"folder", "is a directory"},
  };
  for (const Case& c : cases) {
    for (const char* kind : {"capture", "wod"}) {
      SCOPED_TRACE(std::string(kind) + " " + c.target);
      const CliRun run = RunCli(std::string("simulate ") + kind + " " + (dir_ / c.target).string());
      EXPECT_EQ(run.status, 2);
      EXPECT_EQ(run.err, "tervalis-cli: " + (dir_ / c.target).string() + ": " + c.reason + "\n");
    }
  }
  // A refused target must be left as it was: the device and the FIFO are still there afterwards.
  EXPECT_TRUE(fs::is_character_file(dir_ / "null"));
  EXPECT_TRUE(fs::is_fifo(dir_ / "fifo"));

  // The longest legal name stays legal.
  const std::string longest(255, 'w');
  EXPECT_EQ(RunCli("simulate wod " + (dir_ / longest).string()).status, 0);
  EXPECT_TRUE(fs::is_regular_file(dir_ / longest));
}

TEST_F(CliTest, AnInterruptedSimulationLeavesNoFile) {
  for (int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal_number);
    const fs::path out = dir_ / "huge.kss";
    const std::string cli = test::CliPath();
    // fork and execl are used directly, so the running child can be signalled. RunCli is not used
    // here. _exit(127) ends the child if exec fails.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::execl(cli.c_str(), cli.c_str(), "simulate", "capture", out.c_str(), "--frames", "100000000",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Wait until the temporary file has grown, then interrupt.
    bool writing = false;
    // The loop polls up to 500 times at 10 ms each, about 5 s in all, until any file in the folder
    // has a non-zero size.
    for (int i = 0; i < 500 && !writing; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      for (const auto& entry : fs::directory_iterator(dir_)) {
        writing = writing || entry.file_size() > 0;
      }
    }
    EXPECT_TRUE(writing);
    ::kill(child, signal_number);
    int raw = 0;
    ASSERT_EQ(::waitpid(child, &raw, 0), child);
    // The tool must end by the same signal it received, not exit normally. Afterwards the folder
    // must be empty: the partial file is removed.
    EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == signal_number) << raw;
    EXPECT_TRUE(fs::is_empty(dir_));
  }
}

TEST_F(CliTest, AWodFileFarLargerThanMemoryStreamsThrough) {
  if (kSanitized) GTEST_SKIP() << "the address sanitizer needs more address space than the limit";
  // A sparse WOD file of one column, far larger than the memory the run may use: the records
  // past the store's are counted from the file's size, never held.
  const fs::path wod = dir_ / "we-sparse";
  test::WriteFile(wod, test::WodFile(86400, 0, 10, {3}, {}));
  // resize_file grows the file to 1 GiB without writing data, so the file is sparse and reads back
  // as zeros beyond the header.
  fs::resize_file(wod, uintmax_t{1} << 30);
  // The child may use 256 MiB, a quarter of the file's size. Record 1000 must still appear in the
  // text output.
  const CliRun run = RunCli("wod --format text " + wod.string(), MemoryLimit(uintmax_t{256} << 20));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Record 1000 at"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace tervalis
