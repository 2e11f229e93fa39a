#include "archive/importer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "model/calibration.h"
#include "support/capture_builders.h"
#include "wod/wod_writer.h"

namespace tervalis {
namespace {

namespace fs = std::filesystem;

std::string Hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

TEST(DetectImportTypeTest, ByNameThenByContent) {
  const std::string capture = test::TimestampRecord("2017-10-08 12:00:00");
  const std::string wod = EncodeWodFile({1507464000, 0, 10, {3, 4}, {{1, 2}, {3, 4}}});
  const std::string csv = "2017-10-08 12:00:38|A8989A40\n";
  const struct {
    const char* name;
    std::string head;
    ImportType type;
    const char* reason;
  } cases[] = {
      {"pass.kss", csv, ImportType::kCapture, "named"},
      {"frames.CSV", capture, ImportType::kNetworkCsv, "named"},
      {"we171008.wod", capture, ImportType::kWod, "named"},
      {"capture.bin", capture, ImportType::kCapture, "KISS frame end"},
      {"export", csv, ImportType::kNetworkCsv, "first line"},
      {"commented", "# station DL1ABC\n\n  # frames\n" + csv, ImportType::kNetworkCsv,
       "first line"},
      {"only comments", "# nothing yet\n", ImportType::kCapture, "not recognised"},
      {"dump.bin", wod, ImportType::kWod, "channel count"},
      {"notes.txt", "hello\n", ImportType::kCapture, "not recognised"},
      {"empty", "", ImportType::kCapture, "not recognised"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DetectedType d = DetectImportType(c.name, c.head, c.head.size());
    EXPECT_EQ(d.type, c.type);
    EXPECT_NE(d.reason.find(c.reason), std::string::npos) << d.reason;
  }
}

class ImporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tervalis-import-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ArchiveOpenOptions o;
    o.writable = true;
    ASSERT_TRUE(archive_.Open(dir_ / "archive.sqlite", o).ok());
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path Write(const std::string& name, const std::string& bytes) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  FileImportReport Import(const fs::path& path, const std::string& station = "") {
    Importer importer(archive_, station);
    FileImportReport report;
    const Status s = importer.ImportFile(path, report);
    EXPECT_TRUE(s.ok()) << s.text;
    return report;
  }

  fs::path dir_;
  Archive archive_;
};

TEST_F(ImporterTest, NetworkExportGoesInAroundItsBadLines) {
  const auto words = test::RampWords(kTlm1Channels);
  const std::string tlm = test::Tlm1Frame(1507464100, words);
  const std::string bulletin = test::Ax25Frame("LSTAT", "QTV7-1", "battery ok");
  const std::string csv =
      "# exported for DL1ABC\r\n"  // a comment, like a blank line, is skipped
      "2017-10-08 12:01:00|" +
      Hex(tlm) + "\r\n" + "2017-10-08 12:01:01|" + Hex(tlm).substr(1) + "\r\n" +  // odd
      "\r\n" +                                                                    // blank
      "  # a note\t\r\n" +  // an indented comment
      "garbage\r\n" + "2017-10-08 12:01:02|" + Hex(bulletin) + "\r\n" + "2017-10-08 12:01:03|" +
      Hex("\x01\x02\x03") + "\n" +                             // no address
      "2017-10-08 12:01:04|" + std::string(1022, '0') + "\n";  // too long
  const FileImportReport r = Import(Write("satnogs.csv", csv));
  EXPECT_EQ(r.detected.type, ImportType::kNetworkCsv);
  EXPECT_EQ(r.frames, 3);
  EXPECT_EQ(r.new_frames, 3);
  EXPECT_EQ(r.frames_per_kind[static_cast<size_t>(ArchiveKind::kTlm1)], 1);
  EXPECT_EQ(r.frames_per_kind[static_cast<size_t>(ArchiveKind::kLog)], 1);
  EXPECT_EQ(r.frames_per_kind[static_cast<size_t>(ArchiveKind::kOther)], 1);
  ASSERT_EQ(r.bad_line_count, 2);
  EXPECT_EQ(r.bad_lines[0].line, 3);
  EXPECT_EQ(r.bad_lines[1].line, 6);
  // A frame longer than any this satellite sends is skipped, not an unreadable line.
  EXPECT_EQ(r.long_frames_skipped, 1);

  TrendResult t;
  ASSERT_TRUE(archive_.Query({{3}, {}, {}}, t).ok());
  ASSERT_EQ(t.Rows(), 1u);
  EXPECT_EQ(t.obc_time[0], 1507464100);
  EXPECT_EQ(t.values[0], Calibrate(3, words[3]));
  EXPECT_EQ(t.received[0], 1507464060);
}

TEST_F(ImporterTest, SameFrameFromACaptureAndTheNetworkIsStoredOnce) {
  const auto words = test::RampWords(kTlm1Channels);
  const std::string tlm = test::Tlm1Frame(1507464100, words);
  const std::string capture = test::TimestampRecord("2017-10-08 12:01:05") + test::KissRecord(tlm);
  Import(Write("pass.kss", capture), "DL1ABC");
  // Imported again: nothing new, and no second reception.
  const FileImportReport again = Import(Write("pass.kss", capture), "DL1ABC");
  EXPECT_EQ(again.known_receptions, 1);
  const FileImportReport net = Import(Write("net.csv", "2017-10-08 12:01:00|" + Hex(tlm) + "\n"));
  EXPECT_EQ(net.new_frames, 0);
  EXPECT_EQ(net.duplicates, 1);

  TrendResult t;
  ASSERT_TRUE(archive_.Query({{3}, {}, {}}, t).ok());
  ASSERT_EQ(t.Rows(), 1u);
  EXPECT_EQ(t.received[0], 1507464060);  // the network's reception came first
  EXPECT_EQ(t.station_sets[t.station_set[0]].size(), 2u);
  ArchiveStats st;
  ASSERT_TRUE(archive_.Stats(st).ok());
  EXPECT_EQ(st.receptions, 2);
}

TEST_F(ImporterTest, CaptureCutShortKeepsItsWholeFramesAndReceptionTimes) {
  const auto words = test::RampWords(kTlm1Channels);
  std::string capture =
      test::TimestampRecord("2017-10-08 12:01:05") + test::KissRecord(test::Tlm1Frame(10, words)) +
      test::TimestampRecord("not a time at all!!") + test::KissRecord(test::Tlm1Frame(20, words)) +
      test::KissRecord(test::Tlm1Frame(30, words));
  capture.resize(capture.size() - 100);
  const FileImportReport r = Import(Write("cut.kss", capture));
  EXPECT_EQ(r.frames, 3);  // the last one as far as it goes, of no known kind
  EXPECT_EQ(r.frames_per_kind[0], 2);
  TrendResult t;
  ASSERT_TRUE(archive_.Query({{0}, {}, {}}, t).ok());
  ASSERT_EQ(t.Rows(), 2u);
  EXPECT_EQ(t.received[0], 1507464065);
  EXPECT_EQ(t.received[1], TrendResult::kNoTime);
}

TEST_F(ImporterTest, EightByteTimestampRecordsDateTheFramesThatFollow) {
  // Command 9 with big-endian milliseconds since 1970: 1507464065123 ms.
  const uint64_t ms = 1507464065123;
  std::string stamp;
  for (int shift = 56; shift >= 0; shift -= 8) stamp += static_cast<char>(ms >> shift & 0xFF);
  const auto words = test::RampWords(kTlm1Channels);
  const std::string capture =
      test::KissRecord(stamp, 9) + test::KissRecord(test::Tlm1Frame(10, words));
  const FileImportReport r = Import(Write("other-decoder.kiss", capture));
  EXPECT_EQ(r.frames, 1);
  TrendResult t;
  ASSERT_TRUE(archive_.Query({{0}, {}, {}}, t).ok());
  ASSERT_EQ(t.Rows(), 1u);
  EXPECT_EQ(t.received[0], 1507464065);
}

TEST_F(ImporterTest, WodSamplesBecomePointsOfTheirChannels) {
  std::string wod = EncodeWodFile({1507464000, 0, 10, {3, 38}, {{100, 200}, {110, 210}, {120}}});
  wod.pop_back();  // the last record loses its second word
  const FileImportReport r = Import(Write("we171008.wod", wod));
  EXPECT_EQ(r.wod_points, 5);
  EXPECT_EQ(r.bad_line_count, 1);
  const FileImportReport again = Import(Write("we171008.wod", wod));
  EXPECT_EQ(again.new_wod_points, 0);

  TrendResult t;
  ASSERT_TRUE(archive_.Query({{38}, {}, {}}, t).ok());
  ASSERT_EQ(t.Rows(), 2u);
  EXPECT_EQ(t.obc_time[1], 1507464010);
  EXPECT_EQ(t.values[1], Calibrate(38, 210));
}

TEST_F(ImporterTest, MissingAndUnreadableFilesAreReportedAndTheImportGoesOn) {
  Importer importer(archive_, "");
  FileImportReport r;
  EXPECT_TRUE(importer.ImportFile(dir_ / "none.kss", r).ok());
  EXPECT_EQ(r.error, "no such file");
  EXPECT_TRUE(importer.ImportFile(dir_, r).ok());
  EXPECT_EQ(r.error, "not a regular file");
}

}  // namespace
}  // namespace tervalis
