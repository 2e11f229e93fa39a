#include "wod/wod_load.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "model/calibration.h"
#include "wod/wod_writer.h"

namespace tervalis {
namespace {

constexpr uint32_t kStart = 1507464000;  // 2017-10-08 12:00:00

std::string Iso(const CivilDateTime& t) { return FormatIsoDateTime(t); }

// A WOD file of the given slots and rows, with a 60-second sample time field.
std::string WodFile(std::vector<uint8_t> slots, std::vector<std::vector<int16_t>> rows,
                    uint32_t start = kStart, uint32_t end = 0, int16_t sample_time = 60) {
  WodFileContent content;
  content.start_time = start;
  content.end_time = end;
  content.sample_time = sample_time;
  content.slots = std::move(slots);
  content.records = std::move(rows);
  return EncodeWodFile(content);
}

std::vector<std::vector<int16_t>> Rows(int count, int columns, int16_t base = 0) {
  std::vector<std::vector<int16_t>> rows(count, std::vector<int16_t>(columns));
  for (int k = 0; k < count; ++k) {
    for (int j = 0; j < columns; ++j) rows[k][j] = static_cast<int16_t>(base + 100 * k + j);
  }
  return rows;
}

class Recorder : public WodListener {
 public:
  void OnRecord(const DecodedWodRecord& r) override {
    numbers.push_back(r.number);
    times.push_back(r.obc_time);
    texts.emplace_back(r.time_text);
    values.emplace_back(r.values, r.values + r.value_count);
  }
  std::vector<int64_t> numbers;
  std::vector<int64_t> times;
  std::vector<std::string> texts;
  std::vector<std::vector<std::optional<double>>> values;
};

class WodLoadTest : public ::testing::Test {
 protected:
  WodLoadTest() { InitChannelCatalogue(rows); }

  WodLoadResult Load(std::string_view bytes, WodListener* listener = nullptr) {
    return LoadWodBytes("C:\\data\\we171008", bytes, *stores, rows, Iso, listener);
  }

  std::unique_ptr<TelemetryStores> stores = std::make_unique<TelemetryStores>();
  ChannelRowTexts rows;
};

TEST_F(WodLoadTest, InformationLinesOfTheExampleHeader) {
  const std::string header("\x40\x13\xDA\x59\0\0\0\0\x3C\x00\x02\x03\x09", 13);
  std::string file = header + std::string(12, '\0');  // three records of two words
  const WodLoadResult r = Load(file);
  EXPECT_EQ(r.info[0], "we171008");
  EXPECT_EQ(r.info[1], "filesize: 25 bytes");
  EXPECT_EQ(r.info[2], "start: 2017-10-08 12:00:00");
  EXPECT_EQ(r.info[3], "end:   ---");
  EXPECT_EQ(r.info[4], "sample time: 60 sec");
  EXPECT_EQ(r.info[5], "channels: 2");
  EXPECT_EQ(r.info[6], "records: 3");
  ASSERT_EQ(stores->WodCount, 3);
  // Ten seconds apart whatever the sample time says.
  EXPECT_EQ(stores->WodStore.At(3)->ObcTime, static_cast<int32_t>(kStart + 20));
  EXPECT_EQ(stores->WodStore.At(3)->TimeText, "12:00:20");
}

TEST_F(WodLoadTest, HeaderFieldsAndTimes) {
  struct Case {
    const char* name;
    std::string bytes;
    std::array<const char*, 5> lines;  // start, end, sample time, channels, records
  };
  const Case cases[] = {
      {"end before start",
       WodFile({3}, {}, kStart, kStart - 86400),
       {"start: 2017-10-08 12:00:00", "end:   2017-10-07 12:00:00", "sample time: 60 sec",
        "channels: 1", "records: 0"}},
      {"negative sample time",
       WodFile({3}, {}, kStart, 0, -1),
       {"start: 2017-10-08 12:00:00", "end:   ---", "sample time: -1 sec", "channels: 1",
        "records: 0"}},
      {"top bit set reads as before 1970",
       WodFile({3}, {}, 0x80000000u, 0xFFFFFFFFu),
       {"start: 1901-12-13 20:45:52", "end:   1969-12-31 23:59:59", "sample time: 60 sec",
        "channels: 1", "records: 0"}},
      {"six bytes: only the start time",
       std::string("\x40\x13\xDA\x59\x01\x02", 6),
       {"start: 2017-10-08 12:00:00", "end:   ---", "sample time: 0 sec", "channels: 0",
        "records: 0"}},
      {"empty file",
       std::string(),
       {"start: 1970-01-01 00:00:00", "end:   ---", "sample time: 0 sec", "channels: 0",
        "records: 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WodLoadResult r = Load(c.bytes);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(r.info[i + 2], c.lines[i]);
  }
}

TEST_F(WodLoadTest, WordsAreSignedAndCalibratedBySlot) {
  Load(WodFile({0, 3}, {{-1, -1}}));
  EXPECT_EQ(stores->WodStore.At(1)->Values[1], -1.0);
  EXPECT_EQ(stores->WodStore.At(1)->Values[2], Calibrate(3, -1.0));
  EXPECT_DOUBLE_EQ(stores->WodStore.At(1)->Values[2], 0.37321091 - 0.007016996);
}

TEST_F(WodLoadTest, RecordCountFollowsTheFileSize) {
  const std::string full = WodFile({3, 4, 5}, Rows(4, 3));
  struct Case {
    size_t extra_cut;  // bytes removed from the end
    int64_t records;
  };
  for (const Case c : {Case{0, 4}, Case{1, 4}, Case{5, 4}, Case{6, 3}, Case{24, 0}}) {
    SCOPED_TRACE(c.extra_cut);
    EXPECT_EQ(Load(full.substr(0, full.size() - c.extra_cut)).count, c.records);
    EXPECT_EQ(stores->WodCount, c.records);
  }
  // One byte past whole records starts a record that has its time but no new values.
  Recorder rec;
  Load(full + std::string(1, '\x07'), &rec);
  ASSERT_EQ(rec.numbers.size(), 5u);
  EXPECT_EQ(rec.texts[4], "12:00:40");
  EXPECT_FALSE(rec.values[4][0].has_value());
}

TEST_F(WodLoadTest, PartialLastRecordKeepsTheValuesItCannotRead) {
  Load(WodFile({0, 0, 0}, Rows(2, 3, 1000)));
  const std::string second = WodFile({0, 0, 0}, Rows(2, 3));
  // Cut inside the second record's second word: word 1 is whole, words 2 and 3 are not.
  Load(second.substr(0, second.size() - 3));
  const TelemetryRecord& r2 = *stores->WodStore.At(2);
  EXPECT_EQ(r2.Values[1], 100);
  EXPECT_EQ(r2.Values[2], 1101);
  EXPECT_EQ(r2.Values[3], 1102);
}

TEST_F(WodLoadTest, CaptionsAndUnitsFollowTheSlotList) {
  Load(WodFile({3, 9, 38, 0, 150, 138, 162, 52, 53, 54, 55, 56, 57, 14}, {}));
  EXPECT_EQ(rows.Caption(201), "Bat V");
  EXPECT_EQ(rows.Unit(201), "Volts");
  EXPECT_EQ(rows.Caption(203), "S TX Temp");
  EXPECT_EQ(rows.Caption(204), "Spare");
  EXPECT_EQ(rows.Unit(204), "");
  // Slot 150 has no labels: nothing is copied. Slot 138 has only a unit label, and it is empty.
  EXPECT_EQ(rows.Caption(205), "");
  EXPECT_EQ(rows.Caption(206), "");
  EXPECT_EQ(rows.Unit(206), "");
  EXPECT_EQ(rows.Caption(212), "WOD State");
  // Columns 13 and 14 have no WOD slot.
  EXPECT_EQ(rows.Caption(200), "");

  // A shorter file renames only its own columns; slot 150 still leaves the caption alone.
  Load(WodFile({4, 150}, {}));
  EXPECT_EQ(rows.Caption(201), "Cell 5 V");
  EXPECT_EQ(rows.Caption(202), "4.6V Exp I");
  EXPECT_EQ(rows.Caption(203), "S TX Temp");
  EXPECT_EQ(rows.Caption(212), "WOD State");
}

TEST_F(WodLoadTest, SlotListPastTheEndIsSlotZero) {
  const std::string bytes("\0\0\0\0\0\0\0\0\0\0\x03\x03", 12);
  const WodLoadResult r = Load(bytes);
  EXPECT_EQ(r.slots, (std::vector<uint8_t>{3, 0, 0}));
  EXPECT_EQ(rows.Caption(202), "Spare");
  EXPECT_EQ(rows.Unit(202), "");
  EXPECT_EQ(r.count, 0);
}

TEST_F(WodLoadTest, NoChannelsMeansNoRecords) {
  const std::string bytes = std::string("\0\0\0\0\0\0\0\0\0\0\0", 11) + std::string(100, 'x');
  EXPECT_EQ(Load(bytes).count, 0);
  EXPECT_EQ(stores->WodCount, 0);
}

TEST_F(WodLoadTest, StoreKeepsTheFirstThousandAndCountsTheRest) {
  Recorder rec;
  const WodLoadResult r = Load(WodFile({0}, Rows(1002, 1)), &rec);
  EXPECT_EQ(r.info[6], "records: 1002");
  EXPECT_EQ(stores->WodCount, 1002);
  EXPECT_EQ(stores->WodStore.At(1000)->Values[1], static_cast<int16_t>(99900));
  EXPECT_EQ(stores->WodStore.At(1001), nullptr);
  ASSERT_EQ(rec.numbers.size(), 1002u);
  EXPECT_EQ(*rec.values[1001][0], static_cast<int16_t>(100100));
}

TEST_F(WodLoadTest, ALaterLoadLeavesRecordsAboveItsCount) {
  Load(WodFile({0}, Rows(500, 1)));
  Load(WodFile({0}, Rows(300, 1, 7), kStart + 3600));
  EXPECT_EQ(stores->WodCount, 300);
  EXPECT_EQ(stores->WodStore.At(1)->ObcTime, static_cast<int32_t>(kStart + 3600));
  EXPECT_EQ(stores->WodStore.At(1)->Values[1], 7);
  EXPECT_EQ(stores->WodStore.At(400)->Values[1], static_cast<int16_t>(39900));
}

TEST_F(WodLoadTest, TimesPast2038AreExactAndNeverWrap) {
  Recorder rec;
  Load(WodFile({0}, Rows(3, 1), 0x7FFFFFF0u), &rec);
  ASSERT_EQ(rec.times.size(), 3u);
  EXPECT_EQ(rec.times[2], int64_t{0x7FFFFFF0} + 20);
  EXPECT_EQ(rec.texts[2], "03:14:12");  // 2038-01-19 03:14:12, one second past the 32-bit range
  // The store's 32-bit field keeps what it held for a time it cannot hold.
  EXPECT_EQ(stores->WodStore.At(2)->ObcTime, 0x7FFFFFFA);
  EXPECT_EQ(stores->WodStore.At(3)->ObcTime, 0);
}

TEST(WodLoadFileTest, UnreadableFileLoadsAsEmptyAndIsNotCreated) {
  const auto path = std::filesystem::temp_directory_path() / "tervalis-missing-wod";
  std::filesystem::remove(path);
  auto stores = std::make_unique<TelemetryStores>();
  stores->WodCount = 5;
  ChannelRowTexts rows;
  const WodLoadResult r = LoadWodFile(path, *stores, rows, Iso);
  EXPECT_EQ(r.status.code, StatusCode::kCannotRead);
  EXPECT_FALSE(r.status.text.empty());
  EXPECT_EQ(r.info[0], "tervalis-missing-wod");
  EXPECT_EQ(r.info[1], "filesize: 0 bytes");
  EXPECT_EQ(r.info[6], "records: 0");
  EXPECT_EQ(stores->WodCount, 0);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(WodLoadFileTest, ReadsAFileFromDisk) {
  const auto path = std::filesystem::temp_directory_path() / "we-tervalis-test";
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    const std::string bytes = WodFile({3}, Rows(2, 1));
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  auto stores = std::make_unique<TelemetryStores>();
  ChannelRowTexts rows;
  const WodLoadResult r = LoadWodFile(path, *stores, rows, Iso);
  EXPECT_TRUE(r.status.ok());
  EXPECT_EQ(r.info[0], "we-tervalis-test");
  EXPECT_EQ(stores->WodCount, 2);
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace tervalis
