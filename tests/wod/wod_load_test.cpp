/*
 * Tests the WOD loader: LoadWodBytes and LoadWodFile decode a header, a slot list and signed
 * 16-bit record words into the WOD store, rename the WOD caption rows from the slot list, and
 * report info lines, a record count, the last record's column count and plausibility warnings.
 * WodDecoder is the streaming form, fed in pieces and then finished, and it must match a single
 * feed of the whole file. Files are built by EncodeWodFile through WodFile, with values from Rows
 * so each value reveals its row and column; Recorder keeps what a listener is given per record.
 */
#include "wod/wod_load.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "model/byte_source.h"
#include "model/calibration.h"
#include "wod/wod_writer.h"

namespace tervalis {
namespace {

constexpr uint32_t kStart = 1507464000;  // 2017-10-08 12:00:00

// Handed to the loader as its date-time formatter; the start and end info lines are built from its
// output.
std::string Iso(const CivilDateTime& t) { return FormatIsoDateTime(t); }

// A WOD file of the given slots and rows, with a 60-second sample time field.
std::string WodFile(std::vector<uint8_t> slots, std::vector<std::vector<int16_t>> rows,
                    uint32_t start = kStart, uint32_t end = 0, int16_t sample_time = 60) {
  // An end of 0 is the default, and the tests expect it to show as "end:   ---".
  WodFileContent content;
  content.start_time = start;
  content.end_time = end;
  content.sample_time = sample_time;
  content.slots = std::move(slots);
  content.records = std::move(rows);
  return EncodeWodFile(content);
}

// Row k, column j holds base + 100*k + j, wrapped to int16_t; Rows(2, 3, 1000) gives {1000, 1001,
// 1002} and {1100, 1101, 1102}. Large rows wrap, which is why later checks compare with
// static_cast<int16_t>(99900).
std::vector<std::vector<int16_t>> Rows(int count, int columns, int16_t base = 0) {
  std::vector<std::vector<int16_t>> rows(count, std::vector<int16_t>(columns));
  for (int k = 0; k < count; ++k) {
    for (int j = 0; j < columns; ++j) rows[k][j] = static_cast<int16_t>(base + 100 * k + j);
  }
  return rows;
}

class Recorder : public WodListener {
 public:
  // Appends one entry to each vector per reported record, so index i of every vector belongs to
  // the same record; values holds value_count optionals, unset where no word was read.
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
  // Fills the row texts from the catalogue before each test, so caption checks see the catalogue's
  // labels wherever the loader copies them.
  WodLoadTest() { InitChannelCatalogue(rows); }

  WodLoadResult Load(std::string_view bytes, WodListener* listener = nullptr) {
    // The name line keeps only what follows the last backslash ("we171008"). Stores and rows
    // belong to the fixture, so several loads in one test build on each other.
    return LoadWodBytes("C:\\data\\we171008", bytes, stores, rows, Iso, listener);
  }

  TelemetryStores stores;
  ChannelRowTexts rows;
};

TEST_F(WodLoadTest, InformationLinesOfTheExampleHeader) {
  const std::string header("\x40\x13\xDA\x59\0\0\0\0\x3C\x00\x02\x03\x09", 13);
  std::string file = header + std::string(12, '\0');  // three records of two words
  const WodLoadResult r = Load(file);
  EXPECT_EQ(r.info[0], "we171008");
  // The size counts every byte: 13 of header and slot list plus 12 of records.
  EXPECT_EQ(r.info[1], "filesize: 25 bytes");
  EXPECT_EQ(r.info[2], "start: 2017-10-08 12:00:00");
  EXPECT_EQ(r.info[3], "end:   ---");
  EXPECT_EQ(r.info[4], "sample time: 60 sec");
  EXPECT_EQ(r.info[5], "channels: 2");
  EXPECT_EQ(r.info[6], "records: 3");
  ASSERT_EQ(stores.WodCount, 3);
  // Ten seconds apart whatever the sample time says.
  EXPECT_EQ(stores.WodStore.At(3)->ObcTime, static_cast<int32_t>(kStart + 20));
  // TimeText holds only the time of day of ObcTime.
  EXPECT_EQ(stores.WodStore.At(3)->TimeText, "12:00:20");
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
    // info[0] and info[1] are the name and size lines, so the five expected lines start at index
    // 2.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(r.info[i + 2], c.lines[i]);
  }
}

TEST_F(WodLoadTest, WordsAreSignedAndCalibratedBySlot) {
  // Slot 0 keeps the raw word (-1 stays -1.0) while slot 3 goes through Calibrate; Values is
  // indexed from 1 by column.
  Load(WodFile({0, 3}, {{-1, -1}}));
  EXPECT_EQ(stores.WodStore.At(1)->Values[1], -1.0);
  EXPECT_EQ(stores.WodStore.At(1)->Values[2], Calibrate(3, -1.0));
  EXPECT_DOUBLE_EQ(stores.WodStore.At(1)->Values[2], 0.37321091 - 0.007016996);
}

TEST_F(WodLoadTest, RecordCountFollowsTheFileSize) {
  // Three columns of 2-byte words make 6-byte records, four of them here.
  const std::string full = WodFile({3, 4, 5}, Rows(4, 3));
  struct Case {
    size_t extra_cut;  // bytes removed from the end
    int64_t records;
  };
  // Any byte of a record counts it: cutting 1 or 5 bytes leaves part of record 4, so the count
  // stays 4; cutting 6 removes it whole (3), and cutting 24 removes all four (0).
  for (const Case c : {Case{0, 4}, Case{1, 4}, Case{5, 4}, Case{6, 3}, Case{24, 0}}) {
    SCOPED_TRACE(c.extra_cut);
    EXPECT_EQ(Load(full.substr(0, full.size() - c.extra_cut)).count, c.records);
    EXPECT_EQ(stores.WodCount, c.records);
  }
  // One byte past whole records starts a record that has its time but no new values.
  Recorder rec;
  Load(full + std::string(1, '\x07'), &rec);
  ASSERT_EQ(rec.numbers.size(), 5u);
  // The fifth record's time is (5 - 1) * 10 = 40 s after the start.
  EXPECT_EQ(rec.texts[4], "12:00:40");
  EXPECT_FALSE(rec.values[4][0].has_value());
}

TEST_F(WodLoadTest, PartialLastRecordKeepsTheValuesItCannotRead) {
  Load(WodFile({0, 0, 0}, Rows(2, 3, 1000)));
  const std::string second = WodFile({0, 0, 0}, Rows(2, 3));
  // Cut inside the second record's second word: word 1 is whole, words 2 and 3 are not.
  EXPECT_EQ(Load(second.substr(0, second.size() - 3)).last_record_columns, 1);
  // Values[2] and [3] still hold the first load's 1101 and 1102, because the cut second load never
  // read those words of record 2.
  const TelemetryRecord& r2 = *stores.WodStore.At(2);
  EXPECT_EQ(r2.Values[1], 100);
  EXPECT_EQ(r2.Values[2], 1101);
  EXPECT_EQ(r2.Values[3], 1102);
  EXPECT_EQ(Load(second).last_record_columns, 3);
}

TEST_F(WodLoadTest, CaptionsAndUnitsFollowTheSlotList) {
  // Column n's caption and unit go to row 200 + n, taken from the catalogue row of the slot the
  // file names for it.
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
  // Row 202 keeps the label the first load gave it, because the slot now in column 2 is 150, which
  // copies nothing.
  EXPECT_EQ(rows.Caption(201), "Cell 5 V");
  EXPECT_EQ(rows.Caption(202), "4.6V Exp I");
  EXPECT_EQ(rows.Caption(203), "S TX Temp");
  EXPECT_EQ(rows.Caption(212), "WOD State");
}

TEST_F(WodLoadTest, SlotListPastTheEndIsSlotZero) {
  // The header names three columns but only one slot byte follows; the missing entries read as
  // slot 0, so column 2 gets slot 0's labels.
  const std::string bytes("\0\0\0\0\0\0\0\0\0\0\x03\x03", 12);
  const WodLoadResult r = Load(bytes);
  EXPECT_EQ(r.slots, (std::vector<uint8_t>{3, 0, 0}));
  EXPECT_EQ(rows.Caption(202), "Spare");
  EXPECT_EQ(rows.Unit(202), "");
  EXPECT_EQ(r.count, 0);
}

TEST_F(WodLoadTest, NoChannelsMeansNoRecords) {
  // Eleven zero bytes form a header naming no columns; the 100 bytes after it are never read as
  // records.
  const std::string bytes = std::string("\0\0\0\0\0\0\0\0\0\0\0", 11) + std::string(100, 'x');
  EXPECT_EQ(Load(bytes).count, 0);
  EXPECT_EQ(stores.WodCount, 0);
}

TEST_F(WodLoadTest, StoreKeepsTheFirstThousandAndCountsTheRest) {
  Recorder rec;
  // The store holds records 1 to 1000 while WodCount and the listener go on to 1002; record 1000
  // is row 999, 99900 wrapped to int16.
  const WodLoadResult r = Load(WodFile({0}, Rows(1002, 1)), &rec);
  EXPECT_EQ(r.info[6], "records: 1002");
  EXPECT_EQ(stores.WodCount, 1002);
  EXPECT_EQ(stores.WodStore.At(1000)->Values[1], static_cast<int16_t>(99900));
  EXPECT_EQ(stores.WodStore.At(1001), nullptr);
  ASSERT_EQ(rec.numbers.size(), 1002u);
  EXPECT_EQ(*rec.values[1001][0], static_cast<int16_t>(100100));
}

TEST_F(WodLoadTest, ALaterLoadLeavesRecordsAboveItsCount) {
  Load(WodFile({0}, Rows(500, 1)));
  // The second load overwrites only records 1 to 300; record 400 still holds the first load's row
  // 399 (39900, wrapped).
  Load(WodFile({0}, Rows(300, 1, 7), kStart + 3600));
  EXPECT_EQ(stores.WodCount, 300);
  EXPECT_EQ(stores.WodStore.At(1)->ObcTime, static_cast<int32_t>(kStart + 3600));
  EXPECT_EQ(stores.WodStore.At(1)->Values[1], 7);
  EXPECT_EQ(stores.WodStore.At(400)->Values[1], static_cast<int16_t>(39900));
}

TEST_F(WodLoadTest, TimesPast2038AreExactAndNeverWrap) {
  Recorder rec;
  // At 10 s per record, record 2 (start + 10) still fits in a signed 32-bit time and record 3
  // (start + 20) does not; the listener's 64-bit times stay exact.
  Load(WodFile({0}, Rows(3, 1), 0x7FFFFFF0u), &rec);
  ASSERT_EQ(rec.times.size(), 3u);
  EXPECT_EQ(rec.times[2], int64_t{0x7FFFFFF0} + 20);
  EXPECT_EQ(rec.texts[2], "03:14:12");  // 2038-01-19 03:14:12, one second past the 32-bit range
  // The store's 32-bit field keeps what it held for a time it cannot hold.
  EXPECT_EQ(stores.WodStore.At(2)->ObcTime, 0x7FFFFFFA);
  // Record 3's time does not fit, so its ObcTime is the 0 a fresh store holds.
  EXPECT_EQ(stores.WodStore.At(3)->ObcTime, 0);
}

TEST(WodLoadFileTest, UnreadableFileLoadsAsEmptyAndIsNotCreated) {
  // Removed first so the file is surely missing; the last check shows the load did not create it.
  const auto path = std::filesystem::temp_directory_path() / "tervalis-missing-wod";
  std::filesystem::remove(path);
  TelemetryStores stores;
  // Starts at 5 so the test shows that a failed load resets the count to 0.
  stores.WodCount = 5;
  ChannelRowTexts rows;
  const WodLoadResult r = LoadWodFile(path, stores, rows, Iso);
  EXPECT_EQ(r.status.code, StatusCode::kCannotRead);
  EXPECT_FALSE(r.status.text.empty());
  EXPECT_EQ(r.info[0], "tervalis-missing-wod");
  EXPECT_EQ(r.info[1], "filesize: 0 bytes");
  EXPECT_EQ(r.info[6], "records: 0");
  EXPECT_EQ(stores.WodCount, 0);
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
  TelemetryStores stores;
  ChannelRowTexts rows;
  const WodLoadResult r = LoadWodFile(path, stores, rows, Iso);
  EXPECT_TRUE(r.status.ok());
  EXPECT_EQ(r.info[0], "we-tervalis-test");
  EXPECT_EQ(stores.WodCount, 2);
  std::filesystem::remove(path);
}

// ----------------------------------------------------------------------------- streaming

// A folder of the test's own, removed with everything in it.
class OwnFolder {
 public:
  OwnFolder() {
    // mkdtemp rewrites the XXXXXX in place, so the name must sit in a writable string.
    std::string name = (std::filesystem::temp_directory_path() / "tervalis-wod-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = name;
  }
  ~OwnFolder() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// What a load leaves behind: its result, the store's records and what the listener saw.
struct WodOutcome {
  std::array<std::string, 7> info;
  std::vector<uint8_t> slots;
  int64_t count;
  std::vector<std::tuple<int32_t, std::string, std::vector<double>>> stored;
  std::vector<int64_t> seen_times;
  std::vector<std::vector<std::optional<double>>> seen_values;
  std::vector<std::string> captions;
  // The defaulted == compares every field, so one ASSERT_EQ covers info, count, stored records,
  // listener output and captions.
  friend bool operator==(const WodOutcome&, const WodOutcome&) = default;
};

// Each call builds fresh stores and rows, so outcomes for different piece sizes share nothing; it
// keeps up to 3 stored records with their first 16 values, and every WOD row's caption and unit.
WodOutcome LoadInPieces(std::string_view bytes, size_t piece, bool listen) {
  TelemetryStores stores;
  ChannelRowTexts rows;
  InitChannelCatalogue(rows);
  Recorder rec;
  WodDecoder decoder("we171008", stores, rows, Iso, listen ? &rec : nullptr);
  for (size_t from = 0; from < bytes.size(); from += piece) {
    // substr clips the last piece to the bytes that remain.
    decoder.Feed(bytes.substr(from, piece));
  }
  const WodLoadResult r = decoder.Finish();
  // Without a listener rec stays empty, so both outcomes compared have empty seen_times and
  // seen_values.
  WodOutcome o{r.info, r.slots, r.count, {}, rec.times, rec.values, {}};
  for (int64_t k = 1; k <= std::min<int64_t>(r.count, 3); ++k) {
    const TelemetryRecord& t = *stores.WodStore.At(k);
    o.stored.emplace_back(t.ObcTime, t.TimeText, std::vector<double>(&t.Values[0], &t.Values[16]));
  }
  for (int slot = kFirstWodSlot; slot <= kLastWodSlot; ++slot) {
    o.captions.push_back(rows.Caption(slot) + "|" + rows.Unit(slot));
  }
  return o;
}

TEST(WodDecoder, EveryPieceSizeLoadsAsTheWholeFile) {
  const std::string two_columns = WodFile({3, 9}, Rows(5, 2));
  const std::string wide = WodFile({3, 9, 150, 138, 0, 1, 2, 4, 5, 6, 7, 8, 10, 11}, Rows(3, 14));
  const std::string files[] = {
      two_columns,
      two_columns + "\x01",                           // a partial last record
      two_columns.substr(0, two_columns.size() - 3),  // a record cut inside a word
      wide,
      two_columns.substr(0, 6),          // cut inside the header
      two_columns.substr(0, 12),         // cut inside the slot list
      std::string(11, '\0') + "abcdef",  // no channels
      "",
  };
  for (const std::string& bytes : files) {
    for (const bool listen : {false, true}) {
      const WodOutcome whole = LoadInPieces(bytes, std::max<size_t>(bytes.size(), 1), listen);
      // Every piece size from 1 to size - 1, so each cut point in the header, slot list and
      // records is crossed by some run.
      for (size_t piece = 1; piece < bytes.size(); ++piece) {
        SCOPED_TRACE(testing::Message() << bytes.size() << " bytes, piece " << piece);
        ASSERT_EQ(LoadInPieces(bytes, piece, listen), whole);
      }
    }
  }
}

// Writes bytes into a FIFO from a thread of its own while the load reads it.
WodLoadResult LoadThroughFifo(const std::string& bytes, TelemetryStores& stores,
                              ChannelRowTexts& rows, WodListener* listener = nullptr) {
  OwnFolder folder;
  const std::filesystem::path fifo = folder.path() / "we-fifo";
  // A FIFO reports no file size, so the count can come only from reading the bytes.
  if (::mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
  // Opening a FIFO for writing blocks until a reader opens it; the load on this thread is that
  // reader, so the writer needs a thread of its own.
  std::thread writer([&] {
    std::FILE* f = std::fopen(fifo.c_str(), "wb");
    if (f == nullptr) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  });
  WodLoadResult r = LoadWodFile(fifo, stores, rows, Iso, listener);
  // Joined after the load, which reads until the writer closes its end.
  writer.join();
  return r;
}

TEST(WodLoadFileTest, AFifoLoadsWholeAndCountsEveryRecord) {
  // Past the store's 1000 records and across several chunks: the count comes from the bytes.
  const std::string bytes = WodFile({3, 9}, Rows(80000, 2));
  // Ensures the bytes span more than one chunk of the byte source.
  ASSERT_GT(bytes.size(), ByteSource::kChunkSize);
  TelemetryStores stores;
  ChannelRowTexts rows;
  InitChannelCatalogue(rows);
  const WodLoadResult r = LoadThroughFifo(bytes, stores, rows);
  EXPECT_TRUE(r.status.ok()) << r.status.text;
  EXPECT_EQ(r.info[1], "filesize: " + std::to_string(bytes.size()) + " bytes");
  EXPECT_EQ(r.count, 80000);
  EXPECT_EQ(stores.WodCount, 80000);
  // Record 1000 is (1000 - 1) * 10 = 9990 s after the start.
  EXPECT_EQ(stores.WodStore.At(1000)->ObcTime, static_cast<int32_t>(kStart + 9990));
  // Column 1 names slot 3, so WOD row 201 takes row 3's catalogue caption.
  EXPECT_EQ(rows.Caption(201), rows.Caption(3));

  // With a listener every record is decoded, the partial last one too.
  Recorder rec;
  // The same stores and rows are reused; the extra byte starts record 80001 with no whole word.
  const WodLoadResult partial = LoadThroughFifo(bytes + "\x01", stores, rows, &rec);
  EXPECT_EQ(partial.count, 80001);
  ASSERT_EQ(rec.values.size(), 80001u);
  // Record 80000, column 2 (slot 9): raw word 100 * 79999 + 1, wrapped to int16, then calibrated.
  EXPECT_EQ(rec.values[79999][1], Calibrate(9, static_cast<int16_t>(100 * 79999 + 1)));
  EXPECT_FALSE(rec.values[80000][0].has_value());
}

TEST(WodLoadFileTest, AHugeSparseFileIsCountedFromItsSize) {
  // 20 GB of zero words in one column: the store's records are read, the rest is counted from
  // the file's size. Reading it whole into memory does not fit.
  OwnFolder folder;
  const std::filesystem::path path = folder.path() / "we-huge";
  const std::string head = WodFile({3}, Rows(2, 1));
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(head.data(), 1, head.size(), f);
    std::fclose(f);
  }
  // 20 GiB; resize_file pads the file past the head with zero bytes.
  constexpr uint64_t kSize = 20ull << 30;
  std::filesystem::resize_file(path, kSize);
  TelemetryStores stores;
  ChannelRowTexts rows;
  InitChannelCatalogue(rows);
  const WodLoadResult r = LoadWodFile(path, stores, rows, Iso);
  EXPECT_TRUE(r.status.ok()) << r.status.text;
  EXPECT_EQ(r.info[1], "filesize: " + std::to_string(kSize) + " bytes");
  // After the header and one slot byte, 2-byte records; adding 1 before halving counts a trailing
  // odd byte as a partial record.
  const int64_t records = static_cast<int64_t>((kSize - kWodHeaderSize - 1 + 1) / 2);
  EXPECT_EQ(r.count, records);
  EXPECT_EQ(stores.WodCount, records);
  // Record 2's word is Rows' row 1 (100); record 1000 lies in the zero padding, so its raw word is
  // 0.
  EXPECT_EQ(stores.WodStore.At(2)->Values[1], Calibrate(3, 100));
  EXPECT_EQ(stores.WodStore.At(1000)->Values[1], Calibrate(3, 0));
}

// ------------------------------------------------------------------- plausibility warnings

TEST_F(WodLoadTest, WarningsSayWhatMakesAFileDoubtful) {
  const uint32_t end5 = kStart + 40;  // five records, 10 s apart
  // With end = start + 40 and a sample time of 10, the header gives 40 / 10 + 1 = 5 records,
  // matching the file.
  const std::string good = WodFile({3, 4}, Rows(5, 2), kStart, end5, 10);
  // A header naming no columns, so any bytes that follow it are out of place.
  std::string header_only_n0 = WodFile({}, {}, kStart, 0, 10);
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> warnings;
    bool implausible;
  };
  // The expected record count is (end - start) / sample time + 1: start + 90 gives 10 against 5
  // held, start + 20 gives 3. A file cut only inside its last record warns without being
  // implausible; cut one record deeper it also comes up a record short, which is implausible.
  const Case cases[] = {
      {"a good file", good, {}, false},
      {"no end time: no count to check", WodFile({3, 4}, Rows(5, 2), kStart, 0, 10), {}, false},
      {"an empty file", "", {}, false},
      {"the first second of 1990", WodFile({3}, Rows(1, 1), 631152000, 0, 10), {}, false},
      {"the last second of 1989",
       WodFile({3}, Rows(1, 1), 631151999, 0, 10),
       {"the start time 1989-12-31 23:59:59 lies outside 1990 to 2100"},
       true},
      {"a start time of 0",
       WodFile({3}, Rows(1, 1), 0, 0, 10),
       {"the start time 1970-01-01 00:00:00 lies outside 1990 to 2100"},
       true},
      {"a start time read as before 1970",
       WodFile({3}, Rows(1, 1), 0x80000000u, 0, 10),
       {"the start time 1901-12-13 20:45:52 lies outside 1990 to 2100"},
       true},
      {"the last TLM2-1 slot", WodFile({134}, Rows(1, 1), kStart, 0, 10), {}, false},
      {"a slot past the telemetry channels",
       WodFile({3, 135}, Rows(1, 2), kStart, 0, 10),
       {"column 2 names slot 135, which is no telemetry channel (0 to 134)"},
       true},
      {"three such slots",
       WodFile({201, 3, 255, 150}, Rows(1, 4), kStart, 0, 10),
       {"column 1 names slot 201, which is no telemetry channel (0 to 134); so do 2 more "
        "columns"},
       true},
      {"a sample time of 0",
       WodFile({3}, Rows(1, 1), kStart, 0, 0),
       {"the sample time is 0"},
       true},
      {"fewer records than the header's times give",
       WodFile({3, 4}, Rows(5, 2), kStart, kStart + 90, 10),
       {"the header's start and end times give 10 records, the file holds 5: 5 missing"},
       true},
      {"more records than they give",
       WodFile({3, 4}, Rows(5, 2), kStart, kStart + 20, 10),
       {"the header's start and end times give 3 records, the file holds 5: 2 too many"},
       true},
      {"an end time before the start",
       WodFile({3}, Rows(1, 1), kStart, kStart - 86400, 10),
       {"the end time 2017-10-07 12:00:00 lies before the start time"},
       true},
      {"cut inside its last record",
       good.substr(0, good.size() - 1),
       {"the file ends 3 bytes into record 5: that record is incomplete"},
       false},
      {"cut inside an earlier record",
       good.substr(0, good.size() - 6),
       {"the header's start and end times give 5 records, the file holds 4: 1 missing",
        "the file ends 2 bytes into record 4: that record is incomplete"},
       true},
      {"cut inside the header",
       good.substr(0, 6),
       {"the sample time is 0", "the file ends 6 bytes into its 11-byte header"},
       true},
      {"cut inside the slot list",
       good.substr(0, 12),
       {"the file ends inside its slot list, 1 of its 2 entries missing"},
       false},
      {"no columns, yet bytes after the header",
       header_only_n0 + "abcd",
       {"the header names no columns, yet 4 bytes follow it"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WodLoadResult r = Load(c.bytes);
    EXPECT_EQ(r.warnings, c.warnings);
    // The warnings and the implausibility verdict are checked apart: some warnings, such as an
    // incomplete last record, leave a file plausible.
    EXPECT_EQ(WodLooksImplausible(r), c.implausible);
  }
}

TEST_F(WodLoadTest, ATextFileReadAsWodIsImplausible) {
  // Doubled until at least 9000 bytes, so its header fields and record count come from plain text.
  std::string text =
      "# Tervalis Telemetry Decoder\n\nA decoder for the telemetry of a small satellite: it "
      "reads captures and whole-orbit data files and shows every channel.\n";
  while (text.size() < 9000) text += text;
  const WodLoadResult r = Load(text);
  EXPECT_TRUE(WodLooksImplausible(r));
  EXPECT_FALSE(r.warnings.empty());
}

TEST_F(WodLoadTest, WarningsAreTheSameWhenOnlyTheStoredRecordsAreRead) {
  // Past the store's 1000 records a regular file is counted by its size, not read.
  const std::string bytes = WodFile({3}, Rows(1500, 1), kStart, kStart + 10 * 1999, 10);
  // The process id in the name keeps runs that share the temp folder apart; the header gives 19990
  // / 10 + 1 = 2000 records against 1500 held.
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("we-warnings-" + std::to_string(::getpid()));
  { std::ofstream(path, std::ios::binary) << bytes; }
  const WodLoadResult from_file = LoadWodFile(path, stores, rows, Iso);
  std::filesystem::remove(path);
  EXPECT_EQ(from_file.count, 1500);
  // Counting past the store by file size must give the same warnings as reading every byte.
  EXPECT_EQ(from_file.warnings, Load(bytes).warnings);
  EXPECT_EQ(from_file.warnings,
            std::vector<std::string>{"the header's start and end times give 2000 records, the "
                                     "file holds 1500: 500 missing"});
}

}  // namespace
}  // namespace tervalis
