// Hostile inputs for the capture and WOD loaders and for tervalis-cli: each case states what the
// user gets (the load's outcome, its records and lines, the tool's exit status and output), and
// every case also checks that reading the file left it as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "capture/ax25_address.h"
#include "capture/capture_load.h"
#include "model/channel_catalogue.h"
#include "model/channel_rows.h"
#include "model/time_helpers.h"
#include "model/win1252.h"
#include "support/capture_builders.h"
#include "support/cli_runner.h"
#include "wod/wod_load.h"
#include "wod/wod_writer.h"

namespace tervalis {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::CaptureWorld;
using test::kSatellite;

constexpr size_t kBigCapture = 50'000'000;
constexpr uintmax_t kBigWod = 200'000'000;

// ---------------------------------------------------------------------------------------------
// Files and the tool

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// What a regular file holds and when it was last written, to show that reading left it alone.
struct FileState {
  std::string bytes;
  fs::file_time_type modified;
  bool operator==(const FileState&) const = default;
};

std::optional<FileState> StateOf(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  return FileState{ReadAll(path), fs::last_write_time(path)};
}

using test::CliRun;

// Runs `tervalis-cli COMMAND FILE --format FORMAT`; its streams are kept beside err_file.
CliRun RunCli(const std::string& command, const fs::path& file, const std::string& format,
              const fs::path& err_file) {
  return test::RunCli(err_file.parent_path(), {command, file.string(), "--format", format});
}

// A file made by a case in the test's own folder; the folder goes with the test.
using MakeFile = std::function<fs::path(const fs::path& dir)>;

MakeFile FileOf(std::string name, std::function<std::string()> bytes) {
  return [name, bytes](const fs::path& dir) {
    const fs::path path = dir / name;
    WriteAll(path, bytes());
    return path;
  };
}

fs::path MakeFolder(const fs::path& dir) {
  const fs::path path = dir / "folder.kss";
  fs::create_directory(path);
  return path;
}

fs::path MakeUnreadable(const fs::path& dir) {
  const fs::path path = dir / "locked.kss";
  WriteAll(path, test::BulletinRecord("LSTAT", "secret"));
  fs::permissions(path, fs::perms::none);
  return path;
}

fs::path MakeMissing(const fs::path& dir) { return dir / "missing.kss"; }

class HostileInputTest {
 public:
  HostileInputTest() {
    dir_ = fs::temp_directory_path() /
           ("tervalis-hostile-" + std::to_string(::getpid()) + "-" + std::to_string(++serial_));
    fs::create_directories(dir_);
  }
  ~HostileInputTest() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& dir() const { return dir_; }

 private:
  static inline int serial_ = 0;
  fs::path dir_;
};

// A file that cannot be read only stays so for a user other than root.
bool RootReadsEverything() { return ::geteuid() == 0; }

// ---------------------------------------------------------------------------------------------
// Captures

// A data record taken as it stands, without escaping: the bytes a broken stream holds.
std::string RawRecord(std::string_view content) {
  return "\xC0" + std::string(1, '\0') + std::string(content) + "\xC0";
}

// The address field, control and protocol bytes of a bulletin from the satellite, up to where
// its information field begins.
std::string LstatHead() { return test::Ax25Frame("LSTAT", kSatellite).substr(0, 16); }

std::vector<uint16_t> WordsWithRawTfend() {
  std::vector<uint16_t> words = test::RampWords(72);
  words[5] = 0x11DC;  // the low byte is TFEND, which a pending escape takes as its end
  return words;
}

std::string TwelveDigipeaterFrame() {
  return test::Ax25Frame(
      "LSTAT", kSatellite, "far",
      {"D1", "D2", "D3", "D4", "D5", "D6", "D7", "D8", "D9", "D10", "D11", "D12*"});
}

const std::string kControlInfo = Bytes({0x00, 0x01, 0x07, 0x08, 0x09, 0x0A, 0x0D, 0x1B, '[', '2',
                                        'J', 0x7F, '"', '\\', 0x81, 0xFF, 0x00});

struct CaptureCase {
  const char* name;
  MakeFile make;
  /// The load could read the file; the tool exits 0 exactly then.
  bool readable;
  /// Part of the tool's message when it cannot read the file.
  const char* message = "";
  int64_t tlm1 = 0;
  int64_t tlm2 = 0;
  /// Every line of the load, per box, in order.
  std::vector<std::pair<LogBox, std::string>> lines = {};
  /// Checks of the reader's state once the load has ended.
  std::function<void(const KissReaderState&)> after = nullptr;
  bool needs_unprivileged_user = false;
};

std::vector<CaptureCase> CaptureCases() {
  using B = LogBox;
  return {
      {"Folder", MakeFolder, false, "is a directory"},
      {"NoReadPermission", MakeUnreadable, false, "Permission denied", 0, 0, {}, nullptr, true},
      {"Missing", MakeMissing, false, "No such file"},
      {"Empty", FileOf("empty.kss", [] { return std::string(); }), true},
      // Bytes outside records are skipped in one stretch: nothing is decoded.
      {"FiftyMegabytesWithoutFend",
       FileOf("nofend.kss", [] { return std::string(kBigCapture, 'A'); }), true},
      // Every pair is a record of one position whose address field holds no end mark.
      {"FiftyMegabytesOfFends",
       FileOf("fends.kss", [] { return std::string(kBigCapture, '\xC0'); }),
       true,
       "",
       0,
       0,
       {},
       [](const KissReaderState& r) {
         EXPECT_EQ(r.FrameLength, 1);
         EXPECT_EQ(r.FrameBuffer[1], 0xC0);
       }},
      // The log text ends at the buffer's last position; the next record is read normally.
      {"RecordOfHundredKilobytes",
       FileOf("long.kss",
              [] {
                return test::BulletinRecord("LSTAT", std::string(100'000, 'z')) +
                       test::Tlm1Record(7, test::RampWords(72));
              }),
       true,
       "",
       1,
       0,
       {{B::kLstat, ": " + std::string(512 - 18 + 1, 'z')}}},
      // More than ten digipeaters: no monitor line, the bulletin is still logged from
      // position 18 on, digipeater entries included.
      {"TwelveDigipeaters",
       FileOf("digi12.kss", [] { return test::KissRecord(TwelveDigipeaterFrame()); }),
       true,
       "",
       0,
       0,
       {{B::kLstat, ": " + TwelveDigipeaterFrame().substr(16)}},
       [](const KissReaderState& r) {
         EXPECT_EQ(DecodeAddressField(r.FrameBuffer).DigipeaterCount, 12);
       }},
      // No SSID byte carries the end mark: the walk stops at the buffer's end.
      {"AddressFieldWithoutEndMark",
       FileOf("noend.kss", [] { return test::KissRecord(std::string(600, '\x40')); }),
       true,
       "",
       0,
       0,
       {},
       [](const KissReaderState& r) {
         const AddressField a = DecodeAddressField(r.FrameBuffer);
         EXPECT_EQ(a.DigipeaterCount, 71);
         EXPECT_FALSE(a.HasEndMark);
       }},
      // Broken escapes, each as the reader's escape table takes it.
      {"EscapeBeforeOrdinaryByte",
       FileOf("esc1.kss", [] { return RawRecord(LstatHead() + "AB\xDBxCD"); }),
       true,
       "",
       0,
       0,
       {{B::kLstat, std::string(": AB\0xCD", 8)}}},
      {"EscapeEndsRecordAndNextTfendCompletesIt",
       FileOf("esc2.kss",
              [] { return RawRecord(LstatHead() + "ok\xDB") + RawRecord(LstatHead() + "P\xDCQ"); }),
       true,
       "",
       0,
       0,
       {{B::kLstat, std::string(": ok\0", 5)}, {B::kLstat, ": \xC0Q"}}},
      {"TfendRightAfterOpeningFendWithEscapePending",
       FileOf("esc3.kss",
              [] {
                return RawRecord(LstatHead() + "ok\xDB") + "\xC0\xDC" +
                       RawRecord(LstatHead() + "hello").substr(1);
              }),
       true,
       "",
       0,
       0,
       {{B::kLstat, std::string(": ok\0", 5)}, {B::kLstat, ": hello"}}},
      {"DoubleEscape",
       FileOf("esc4.kss",
              [] {
                return RawRecord(LstatHead() +
                                 "A\xDB\xDB\xDD"
                                 "B");
              }),
       true,
       "",
       0,
       0,
       {{B::kLstat, std::string(": A\0\xDB"
                                "B",
                                6)}}},
      {"TfendAndTfescWithoutEscape",
       FileOf("esc5.kss",
              [] {
                return RawRecord(LstatHead() +
                                 "A\xDC\xDD"
                                 "B");
              }),
       true,
       "",
       0,
       0,
       {{B::kLstat,
         ": A\xDC\xDD"
         "B"}}},
      {"EscapeAsLastByteOfFile",
       FileOf("esc6.kss", [] { return "\xC0" + std::string(1, '\0') + LstatHead() + "hi\xDB"; }),
       true,
       "",
       0,
       0,
       {{B::kLstat, std::string(": hi\0", 5)}}},
      // A pending escape shortens the next telemetry frame at its first raw TFEND: it is lost.
      {"PendingEscapeShortensTelemetryFrame",
       FileOf("esc7.kss",
              [] {
                return RawRecord(LstatHead() + "x\xDB") + test::Tlm1Record(1, WordsWithRawTfend());
              }),
       true,
       "",
       0,
       0,
       {{B::kLstat, std::string(": x\0", 4)}}},
      // Information bytes pass through as they are, NUL and control bytes included.
      {"ControlBytesInInformationField",
       FileOf("ctrl.kss",
              [] {
                return test::TimestampRecord("2017-10-08 12:00:00") +
                       test::BulletinRecord("LSTAT", kControlInfo) +
                       test::DigipeatedRecord("CQ", "DL1AB", {"QTV7-1*"}, kControlInfo);
              }),
       true,
       "",
       0,
       0,
       {{B::kDigi, "2017-10-08 12:00:00: fm DL1AB to CQ via QTV7-1*: " + kControlInfo},
        {B::kLstat, "2017-10-08 12:00:00: " + kControlInfo}}},
  };
}

// Cases print as their names in test listings.
void PrintTo(const CaptureCase& c, std::ostream* out) { *out << c.name; }

class CaptureHostileTest : public ::testing::TestWithParam<CaptureCase> {};

TEST_P(CaptureHostileTest, LoaderAndToolGiveTheStatedOutcome) {
  const CaptureCase& c = GetParam();
  if (c.needs_unprivileged_user && RootReadsEverything()) {
    GTEST_SKIP() << "root can read a file without read permission";
  }
  HostileInputTest env;
  const fs::path path = c.make(env.dir());
  const std::optional<FileState> before = StateOf(path);

  auto world = std::make_unique<CaptureWorld>();
  const LoadOutcome outcome = LoadKissFile(path, world->reader, world->stores, world->listener);
  EXPECT_EQ(outcome.ok(), c.readable) << outcome.text;
  EXPECT_EQ(world->stores.Tlm1Count, c.tlm1);
  EXPECT_EQ(world->stores.Tlm2Count, c.tlm2);
  std::array<std::vector<std::string>, kLogBoxCount> expected;
  for (const auto& [box, line] : c.lines) expected[static_cast<size_t>(box)].push_back(line);
  for (int box = 0; box < kLogBoxCount; ++box) {
    EXPECT_EQ(world->listener.lines[box], expected[box]) << kLogBoxCaptions[box];
  }
  if (c.after) c.after(world->reader);

  const CliRun run = RunCli("capture", path, "json", env.dir() / "cli.err");
  if (!c.readable) {
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(path.string()), std::string::npos) << run.err;
  } else {
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::json json = nlohmann::json::parse(run.out);
    EXPECT_EQ(json["tlm1_count"], c.tlm1);
    EXPECT_EQ(json["tlm2_count"], c.tlm2);
    for (int box = 0; box < kLogBoxCount; ++box) {
      std::vector<std::string> lines;
      for (const std::string& line : expected[box]) lines.push_back(Win1252ToUtf8(line));
      EXPECT_EQ(json["logs"][std::string(kLogBoxCaptions[box])].get<std::vector<std::string>>(),
                lines)
          << kLogBoxCaptions[box];
    }
  }
  EXPECT_EQ(StateOf(path), before) << "reading changed the file";
}

INSTANTIATE_TEST_SUITE_P(Cases, CaptureHostileTest, ::testing::ValuesIn(CaptureCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// WOD files

std::string Header(uint32_t start, uint32_t end, int16_t sample, uint8_t n) {
  WodFileContent c;
  c.start_time = start;
  c.end_time = end;
  c.sample_time = sample;
  c.slots.assign(n, 0);
  return EncodeWodFile(c).substr(0, kWodHeaderSize);
}

fs::path MakeHugeWod(const fs::path& dir) {
  // One column of slot 3 and 200 MB of zero words, written sparse.
  const fs::path path = dir / "we_huge";
  WriteAll(path, Header(1'500'000'000, 0, 10, 1) + "\x03");
  fs::resize_file(path, kBigWod);
  return path;
}

struct WodCase {
  const char* name;
  MakeFile make;
  bool readable;
  const char* message = "";
  /// Information lines 2 to 7 (the first is the file name).
  std::array<std::string, 6> info = {};
  int64_t count = 0;
  std::function<void(const TelemetryStores&, const ChannelRowTexts&)> after = nullptr;
  bool needs_unprivileged_user = false;
};

std::string Start(int64_t seconds) { return "start: " + FormatIsoDateTime(UnixToDate(seconds)); }

const std::array<std::string, 6> kEmptyWodInfo = {
    "filesize: 0 bytes", Start(0), "end:   ---", "sample time: 0 sec", "channels: 0", "records: 0"};

std::vector<WodCase> WodCases() {
  return {
      {"Folder", [](const fs::path& d) { return MakeFolder(d); }, false, "is a directory",
       kEmptyWodInfo},
      {"NoReadPermission", MakeUnreadable, false, "Permission denied", kEmptyWodInfo, 0, nullptr,
       true},
      {"Missing", MakeMissing, false, "No such file", kEmptyWodInfo},
      {"Empty", FileOf("we_empty", [] { return std::string(); }), true, "", kEmptyWodInfo},
      // A header field the file does not hold entirely counts as 0.
      {"OneByte",
       FileOf("we_1", [] { return std::string("\x40"); }),
       true,
       "",
       {"filesize: 1 bytes", Start(0), "end:   ---", "sample time: 0 sec", "channels: 0",
        "records: 0"}},
      // 255 columns whose slot list lies beyond the file: every column takes slot 0, no records.
      {"HeaderOnlyWith255Channels",
       FileOf("we_255", [] { return Header(1'507'464'000, 0, 60, 255); }),
       true,
       "",
       {"filesize: 11 bytes", Start(1'507'464'000), "end:   ---", "sample time: 60 sec",
        "channels: 255", "records: 0"},
       0,
       [](const TelemetryStores&, const ChannelRowTexts& rows) {
         for (int slot = 201; slot <= 212; ++slot) EXPECT_EQ(rows.Caption(slot), rows.Caption(0));
       }},
      // No columns make records of no bytes: the file holds none, whatever follows the header.
      {"NoChannels",
       FileOf("we_0", [] { return Header(0, 0, 10, 0) + std::string(1000, '\x55'); }),
       true,
       "",
       {"filesize: 1011 bytes", Start(0), "end:   ---", "sample time: 10 sec", "channels: 0",
        "records: 0"}},
      // Far more records than the store holds and than the record cursor can reach.
      {"TwoHundredMegabytes",
       MakeHugeWod,
       true,
       "",
       {"filesize: 200000000 bytes", Start(1'500'000'000), "end:   ---", "sample time: 10 sec",
        "channels: 1", "records: 99999994"},
       99'999'994,
       [](const TelemetryStores& s, const ChannelRowTexts&) {
         ASSERT_NE(s.WodStore.At(1000), nullptr);
         EXPECT_EQ(s.WodStore.At(1000)->ObcTime, 1'500'000'000 + 10 * 999);
       }},
  };
}

void PrintTo(const WodCase& c, std::ostream* out) { *out << c.name; }

class WodHostileTest : public ::testing::TestWithParam<WodCase> {};

TEST_P(WodHostileTest, LoaderAndToolGiveTheStatedOutcome) {
  const WodCase& c = GetParam();
  if (c.needs_unprivileged_user && RootReadsEverything()) {
    GTEST_SKIP() << "root can read a file without read permission";
  }
  HostileInputTest env;
  const fs::path path = c.make(env.dir());
  const std::optional<FileState> before = StateOf(path);

  auto stores = std::make_unique<TelemetryStores>();
  ChannelRowTexts rows;
  InitChannelCatalogue(rows);
  const WodLoadResult result = LoadWodFile(path, *stores, rows, FormatIsoDateTime);
  EXPECT_EQ(result.status.ok(), c.readable) << result.status.text;
  EXPECT_EQ(result.count, c.count);
  EXPECT_EQ(stores->WodCount, c.count);
  EXPECT_EQ(result.info[0], path.filename().string());
  for (size_t i = 0; i < c.info.size(); ++i) EXPECT_EQ(result.info[i + 1], c.info[i]);
  if (c.after) c.after(*stores, rows);

  // The whole record list of a huge file is too long to print: its summary is enough.
  const bool huge = c.count > 1'000'000;
  const CliRun run = RunCli("wod", path, huge ? "text" : "json", env.dir() / "cli.err");
  if (!c.readable) {
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  } else if (huge) {
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(c.info.back()), std::string::npos);
  } else {
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::json json = nlohmann::json::parse(run.out);
    EXPECT_EQ(json["count"], c.count);
    EXPECT_EQ(json["records"].size(), static_cast<size_t>(c.count));
    for (size_t i = 0; i < c.info.size(); ++i) EXPECT_EQ(json["info"][i + 1], c.info[i]);
  }
  EXPECT_EQ(StateOf(path), before) << "reading changed the file";
}

INSTANTIATE_TEST_SUITE_P(Cases, WodHostileTest, ::testing::ValuesIn(WodCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Ordinary files are never changed by being read

TEST(HostileInputFilesTest, DecodingLeavesCaptureAndWodFilesUntouched) {
  HostileInputTest env;
  const fs::path capture = env.dir() / "pass.kss";
  WriteAll(capture, test::TimestampRecord("2017-10-08 12:00:00") +
                        test::Tlm1Record(1, test::RampWords(72)) +
                        test::BulletinRecord("LSTAT", "ok"));
  WodFileContent wod;
  wod.start_time = 1'507'464'000;
  wod.slots = {3, 9};
  wod.records = {{1, 2}, {3, 4}};
  const fs::path wod_path = env.dir() / "we_pass";
  WriteAll(wod_path, EncodeWodFile(wod));
  // An old modification time shows any write, even one within the clock's resolution.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
  fs::last_write_time(capture, old);
  fs::last_write_time(wod_path, old);
  const auto capture_before = StateOf(capture);
  const auto wod_before = StateOf(wod_path);

  auto world = std::make_unique<CaptureWorld>();
  EXPECT_TRUE(LoadKissFile(capture, world->reader, world->stores, world->listener).ok());
  EXPECT_EQ(world->stores.Tlm1Count, 1);
  auto stores = std::make_unique<TelemetryStores>();
  ChannelRowTexts rows;
  EXPECT_EQ(LoadWodFile(wod_path, *stores, rows, FormatIsoDateTime).count, 2);
  for (const char* format : {"json", "csv", "text"}) {
    EXPECT_EQ(RunCli("capture", capture, format, env.dir() / "cli.err").status, 0) << format;
    EXPECT_EQ(RunCli("wod", wod_path, format, env.dir() / "cli.err").status, 0) << format;
  }
  EXPECT_EQ(StateOf(capture), capture_before);
  EXPECT_EQ(StateOf(wod_path), wod_before);
}

}  // namespace
}  // namespace tervalis
