/*
 * Exercises the archive store end to end, each test in a fresh temporary folder: which files open
 * refuses, how frames are stored once across receptions, calibrated trend queries over frames and
 * WOD samples, split scans, a full disk, readers and writers at once, forgetting imports, and
 * migrating a version 1 schema. Writes go between Begin or StartImport and Commit, and are then
 * read back through Query and Stats. The fixture's helpers record a gtest failure but do not
 * abort, so a test goes on after a failed open or add and sees default values.
 */
#include "archive/archive.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "model/calibration.h"
#include "support/capture_builders.h"

namespace tervalis {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes, so a refused open can be shown to have changed nothing; a missing
// file gives an empty string.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep concurrent runs and different tests out of each other's
    // folders. The remove_all before creating clears what a crashed earlier run left behind.
    dir_ = fs::temp_directory_path() /
           ("tervalis-archive-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = dir_ / "archive.sqlite";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Returns the same Archive so a call can be chained. A failed open is reported with its status
  // text and the test goes on.
  Archive& OpenWritable(Archive& a, int64_t max_pages = 0) {
    ArchiveOpenOptions o;
    o.writable = true;
    o.max_pages = max_pages;
    const Status s = a.Open(path_, o);
    EXPECT_TRUE(s.ok()) << s.text;
    return a;
  }
  // Yields 0 when SourceId fails, after recording the failure.
  int64_t Source(Archive& a, const char* station, const char* file) {
    int64_t id = 0;
    EXPECT_TRUE(a.SourceId(station, file, id).ok());
    return id;
  }
  // A received time of std::nullopt stores a frame with no reception time. On failure the
  // zero-initialised AddResult is returned.
  AddResult Add(Archive& a, std::string_view bytes, ArchiveKind kind, int64_t source,
                std::optional<int64_t> received) {
    AddResult r{};
    const Status s = a.AddFrame(ArchiveFrame{bytes, kind, received}, source, r);
    EXPECT_TRUE(s.ok()) << s.text;
    return r;
  }

  fs::path dir_;
  fs::path path_;
};

// Each non-archive must be refused by both a reader and a writer, with a message naming the
// reason. Its bytes must be unchanged and no -wal or -journal file may appear, which shows that
// open began no write.
TEST_F(ArchiveTest, RefusesFilesThatAreNotArchivesAndLeavesThemAlone) {
  // Another program's SQLite database.
  const fs::path other = dir_ / "other.sqlite";
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(other.c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES (1);", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  // An archive of a schema newer than this build knows.
  const fs::path newer = dir_ / "newer.sqlite";
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(newer.c_str(), &db), SQLITE_OK);
    // With the archive's own application id this file gets past the foreign-database check, so
    // only its user_version can make open fail.
    const std::string sql = "PRAGMA application_id=" + std::to_string(Archive::kApplicationId) +
                            "; PRAGMA user_version=99; CREATE TABLE t(x);";
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  const fs::path text = dir_ / "notes.txt";
  std::ofstream(text) << "IMAGE_PATH=/tmp\nthis is not a database, but it is long enough\n";
  const fs::path folder = dir_ / "folder";
  fs::create_directories(folder);

  const struct {
    fs::path path;
    const char* says;
  } cases[] = {
      {text, "not an SQLite database"},
      {other, "another program"},
      {newer, "newer version"},
      {folder, "not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    // A folder has no content to compare, so its before-value is empty.
    const std::string before = fs::is_regular_file(c.path) ? ReadAll(c.path) : "";
    for (bool writable : {false, true}) {
      Archive a;
      ArchiveOpenOptions o;
      o.writable = writable;
      const Status s = a.Open(c.path, o);
      EXPECT_FALSE(s.ok());
      EXPECT_NE(s.text.find(c.says), std::string::npos) << s.text;
    }
    if (fs::is_regular_file(c.path)) {
      EXPECT_EQ(ReadAll(c.path), before);
    }
    EXPECT_FALSE(fs::exists(c.path.string() + "-wal"));
    EXPECT_FALSE(fs::exists(c.path.string() + "-journal"));
  }
}

TEST_F(ArchiveTest, CreatesItsFolderAndReopensWithTheSameSchema) {
  // Neither a nor b exists yet, so a writable open must create both folders.
  path_ = dir_ / "a" / "b" / "archive.sqlite";
  {
    Archive a;
    OpenWritable(a);
  }
  Archive reader;
  // Default options open as a reader.
  ASSERT_TRUE(reader.Open(path_, {}).ok());
  ArchiveStats st;
  ASSERT_TRUE(reader.Stats(st).ok());
  EXPECT_EQ(st.receptions, 0);
  // A missing file is not created by a reader.
  Archive missing;
  EXPECT_FALSE(missing.Open(dir_ / "none.sqlite", {}).ok());
  EXPECT_FALSE(fs::exists(dir_ / "none.sqlite"));
}

TEST_F(ArchiveTest, StoresEachFrameOnceAndKeepsEveryReception) {
  Archive a;
  OpenWritable(a);
  const int64_t mine = Source(a, "DL1ABC", "pass.kss");
  const int64_t net = Source(a, "", "network.csv");
  const std::string frame = test::Tlm1Frame(1000, test::RampWords(kTlm1Channels));
  ASSERT_TRUE(a.Begin().ok());
  // The first copy is kNew. The same source and time again is kSameReception. The network copy at
  // 400 is a new reception of a stored frame, kDuplicate, and since 400 < 500 it becomes the first
  // reception.
  EXPECT_EQ(Add(a, frame, ArchiveKind::kTlm1, mine, 500), AddResult::kNew);
  // The same file again: the same reception.
  EXPECT_EQ(Add(a, frame, ArchiveKind::kTlm1, mine, 500), AddResult::kSameReception);
  // Received by the network earlier than by the station: a new reception, and the first.
  EXPECT_EQ(Add(a, frame, ArchiveKind::kTlm1, net, 400), AddResult::kDuplicate);
  // A frame that differs in one byte is a frame of its own.
  std::string other = frame;
  // Flips the lowest bit of the last byte, so the bytes differ and the frame is stored again.
  other.back() ^= 1;
  EXPECT_EQ(Add(a, other, ArchiveKind::kTlm1, mine, std::nullopt), AddResult::kNew);
  ASSERT_TRUE(a.Commit().ok());

  TrendResult r;
  // One row per stored frame, not per reception: three receptions give two rows, and the frame
  // with no time reports kNoTime.
  ASSERT_TRUE(a.Query({{0}, {}, {}}, r).ok());
  ASSERT_EQ(r.Rows(), 2u);
  EXPECT_EQ(r.received[0], 400);
  EXPECT_EQ(r.received[1], TrendResult::kNoTime);
  std::vector<std::string> stations;
  // station_set[row] picks a list in station_sets, whose entries index source_names.
  for (uint32_t s : r.station_sets[r.station_set[0]]) stations.push_back(r.source_names[s]);
  std::sort(stations.begin(), stations.end());
  // A source that names no station is this station's, whatever its file.
  EXPECT_EQ(stations, (std::vector<std::string>{"DL1ABC", "this station"}));

  ArchiveStats st;
  ASSERT_TRUE(a.Stats(st).ok());
  // Two distinct frames but three receptions: the duplicate added only a reception row.
  EXPECT_EQ(st.frames_per_kind[0], 2);
  EXPECT_EQ(st.receptions, 3);
  ASSERT_EQ(st.per_station.size(), 2u);
  EXPECT_EQ(st.per_station[0].name, "DL1ABC");
  EXPECT_EQ(st.per_station[0].frames, 2);
}

TEST_F(ArchiveTest, QueryComputesValuesThroughTheCalibrationInTimeOrder) {
  Archive a;
  OpenWritable(a);
  const int64_t src = Source(a, "", "x.kss");
  const auto words1 = test::RampWords(kTlm1Channels, 3);
  const auto words2 = test::RampWords(kTlm2Channels, 9);
  ASSERT_TRUE(a.Begin().ok());
  // Stored out of time order, of both kinds, with a bulletin that has no on-board time.
  Add(a, test::Tlm1Frame(300, words1), ArchiveKind::kTlm1, src, 1);
  Add(a, test::Tlm2Frame(200, words2), ArchiveKind::kTlm2, src, 2);
  Add(a, test::Tlm1Frame(100, words1, 1), ArchiveKind::kTlm1, src, 3);
  Add(a, test::Ax25Frame("LSTAT", "QTV7-1", "hello"), ArchiveKind::kLog, src, 4);
  bool is_new = false;
  // AddWodPoint takes slot, on-board time, value and source. Slots 3 and 38 at time 250 are
  // separate samples. A second value for slot 3 at 250 reports is_new false, and the query below
  // still sees 7.5.
  ASSERT_TRUE(a.AddWodPoint(3, 250, 7.5, src, is_new).ok());
  EXPECT_TRUE(is_new);
  ASSERT_TRUE(a.AddWodPoint(38, 250, 21.5, src, is_new).ok());
  ASSERT_TRUE(a.AddWodPoint(3, 250, 9.9, src, is_new).ok());
  EXPECT_FALSE(is_new);
  ASSERT_TRUE(a.Commit().ok());

  // Slot 3 is linear, slot 38 a thermistor, slot 75 a TLM2-1 channel (group 3).
  TrendResult r;
  // values is row-major with one column per requested slot, so row r, slot column c is values[r *
  // 3 + c]. The log frame has no on-board time and makes no row, so three frames and one WOD time
  // give four rows. A slot the row's kind does not carry reads NaN.
  ASSERT_TRUE(a.Query({{3, 38, 75}, {}, {}}, r).ok());
  ASSERT_EQ(r.Rows(), 4u);
  EXPECT_EQ(r.obc_time, (std::vector<int64_t>{100, 200, 250, 300}));
  EXPECT_EQ(r.values[0 * 3 + 0], Calibrate(3, words1[3]));
  EXPECT_EQ(r.values[0 * 3 + 1], Calibrate(38, words1[38]));
  EXPECT_TRUE(std::isnan(r.values[0 * 3 + 2]));
  EXPECT_TRUE(std::isnan(r.values[1 * 3 + 0]));
  EXPECT_EQ(r.values[1 * 3 + 2], Calibrate(75, words2[3]));
  // Samples of one WOD time share a row.
  EXPECT_EQ(r.values[2 * 3 + 0], 7.5);
  EXPECT_EQ(r.values[2 * 3 + 1], 21.5);
  EXPECT_TRUE(std::isnan(r.values[2 * 3 + 2]));
  // The frame at time 100 was received at 3.
  EXPECT_EQ(r.received[0], 3);

  // Bounds include both ends; a narrow one reads through the index.
  ASSERT_TRUE(a.Query({{3}, 250, 300}, r).ok());
  EXPECT_EQ(r.obc_time, (std::vector<int64_t>{250, 300}));
  ASSERT_TRUE(a.Query({{3}, 301, std::nullopt}, r).ok());
  EXPECT_EQ(r.Rows(), 0u);
  EXPECT_FALSE(a.Query({{256}, {}, {}}, r).ok());

  ArchiveStats st;
  ASSERT_TRUE(a.Stats(st).ok());
  EXPECT_EQ(st.first_obc_time, 100);
  EXPECT_EQ(st.last_obc_time, 300);
  EXPECT_EQ(st.wod_points, 2);
  EXPECT_EQ(st.frames_per_kind[static_cast<size_t>(ArchiveKind::kLog)], 1);
}

TEST_F(ArchiveTest, NarrowQueryUsesTheIndexAndAgreesWithAFullScan) {
  Archive a;
  OpenWritable(a);
  const int64_t src = Source(a, "", "x.kss");
  const auto words = test::RampWords(kTlm1Channels);
  ASSERT_TRUE(a.Begin().ok());
  // 7919 shares no factor with 400, so (t * 7919) % 400 visits each time from 0 to 399 exactly
  // once, in scrambled order. The tag t keeps every frame's bytes distinct.
  for (uint32_t t = 0; t < 400; ++t) {
    Add(a, test::Tlm1Frame((t * 7919) % 400, words, static_cast<uint8_t>(t)), ArchiveKind::kTlm1,
        src, t);
  }
  ASSERT_TRUE(a.Commit().ok());
  TrendResult narrow, full;
  ASSERT_TRUE(a.Query({{3}, 10, 19}, narrow).ok());
  ASSERT_TRUE(a.Query({{3}, {}, {}}, full).ok());
  ASSERT_EQ(full.Rows(), 400u);
  EXPECT_TRUE(std::is_sorted(full.obc_time.begin(), full.obc_time.end()));
  // With one frame per time and the full result sorted, times 10 to 19 are exactly full rows 10 to
  // 19.
  EXPECT_EQ(narrow.obc_time,
            std::vector<int64_t>(full.obc_time.begin() + 10, full.obc_time.begin() + 20));
}

// A whole-table scan split between two connections gives what one connection gives: the same
// rows in the same order, with the same values, receptions, stations and WOD marks.
TEST_F(ArchiveTest, SplitScanAgreesWithOneConnection) {
  {
    Archive a;
    OpenWritable(a);
    const int64_t one = Source(a, "DL1ABC", "one.kss");
    const int64_t two = Source(a, "G4XYZ", "two.kss");
    const auto words1 = test::RampWords(kTlm1Channels, 3);
    const auto words2 = test::RampWords(kTlm2Channels, 9);
    ASSERT_TRUE(a.Begin().ok());
    for (uint32_t t = 0; t < 300; ++t) {
      // Times are distinct multiples of 10 from 0 to 2990, and each TLM2 frame sits 5 later. WOD
      // times t * 60 + 1 match neither, so the rows are 300 + 300 + 50 = 650.
      const uint32_t obc = (t * 7919) % 300 * 10;
      const auto tag = static_cast<uint8_t>(t);
      Add(a, test::Tlm1Frame(obc, words1, tag), ArchiveKind::kTlm1, t % 3 ? one : two, obc + 2);
      Add(a, test::Tlm2Frame(obc + 5, words2, tag), ArchiveKind::kTlm2, one, std::nullopt);
      // Every seventh frame was received by the other station too.
      if (t % 7 == 0) {
        Add(a, test::Tlm1Frame(obc, words1, tag), ArchiveKind::kTlm1, t % 3 ? two : one, obc + 3);
      }
    }
    bool is_new = false;
    for (int64_t t = 0; t < 50; ++t)
      ASSERT_TRUE(a.AddWodPoint(3, t * 60 + 1, 7.5, two, is_new).ok());
    ASSERT_TRUE(a.Commit().ok());
  }
  TrendResult whole, split;
  // split_scan_frames 0 reads on one connection and 1 splits the scan, and the two results must
  // match field for field.
  for (auto [split_at, result] : {std::pair{int64_t{0}, &whole}, std::pair{int64_t{1}, &split}}) {
    Archive a;
    ArchiveOpenOptions o;
    o.split_scan_frames = split_at;
    ASSERT_TRUE(a.Open(path_, o).ok());
    ASSERT_TRUE(a.Query({{3, 75, 210}, {}, {}}, *result).ok());
  }
  ASSERT_EQ(whole.Rows(), 650u);
  EXPECT_EQ(split.obc_time, whole.obc_time);
  EXPECT_EQ(split.received, whole.received);
  EXPECT_EQ(split.wod, whole.wod);
  EXPECT_EQ(std::count(whole.wod.begin(), whole.wod.end(), 1), 50);
  ASSERT_EQ(split.values.size(), whole.values.size());
  for (size_t i = 0; i < whole.values.size(); ++i) {
    // NaN never equals NaN, so two empty cells are matched with isnan.
    EXPECT_TRUE(split.values[i] == whole.values[i] ||
                (std::isnan(split.values[i]) && std::isnan(whole.values[i])))
        << i;
  }
  const auto stations = [](const TrendResult& r) {
    std::vector<std::vector<std::string>> out;
    for (size_t row = 0; row < r.Rows(); ++row) {
      out.emplace_back();
      for (uint32_t s : r.station_sets[r.station_set[row]]) out.back().push_back(r.source_names[s]);
    }
    return out;
  };
  EXPECT_EQ(stations(split), stations(whole));
  // Row 0 is the TLM1 frame at time 0 from t = 0. Since 0 % 3 == 0 it came from G4XYZ, and since 0
  // % 7 == 0 DL1ABC received it too.
  EXPECT_EQ(stations(whole)[0], (std::vector<std::string>{"DL1ABC", "G4XYZ"}));
}

TEST_F(ArchiveTest, FullDiskFailsClearlyAndKeepsWhatWasCommitted) {
  // max_page_count stands in for a full file system: SQLite fails the write with SQLITE_FULL.
  Archive a;
  OpenWritable(a, 40);
  const int64_t src = Source(a, "", "x.kss");
  const auto words = test::RampWords(kTlm1Channels);
  ASSERT_TRUE(a.Begin().ok());
  for (uint32_t t = 0; t < 10; ++t) Add(a, test::Tlm1Frame(t, words), ArchiveKind::kTlm1, src, t);
  ASSERT_TRUE(a.Commit().ok());

  Status failed;
  ASSERT_TRUE(a.Begin().ok());
  for (uint32_t t = 10; t < 5000 && failed.ok(); ++t) {
    AddResult r;
    // AddFrame is called directly, not through Add, because the expected failure must not be
    // recorded as a test failure. The bound of 5000 ends the loop if the limit is never reached.
    failed = a.AddFrame({test::Tlm1Frame(t, words), ArchiveKind::kTlm1, t}, src, r);
  }
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.code, StatusCode::kCannotWrite);
  EXPECT_NE(failed.text.find("disk is full"), std::string::npos) << failed.text;
  // After the rollback, a fresh reader must still see exactly the 10 committed frames and pass an
  // integrity check.
  a.Rollback();

  Archive reader;
  ASSERT_TRUE(reader.Open(path_, {}).ok());
  TrendResult r;
  ASSERT_TRUE(reader.Query({{3}, {}, {}}, r).ok());
  EXPECT_EQ(r.Rows(), 10u);
  EXPECT_TRUE(reader.CheckIntegrity().ok());
}

TEST_F(ArchiveTest, ReadersAndAWriterShareTheFileWithoutLockErrors) {
  {
    Archive a;
    // Creates the file first, since a reader cannot create one.
    OpenWritable(a);
  }
  std::atomic<bool> done{false};
  std::atomic<int> reader_errors{0};
  std::atomic<int> reads{0};
  std::string first_error;
  std::thread reader([&] {
    Archive r;
    if (!r.Open(path_, {}).ok()) {
      ++reader_errors;
      return;
    }
    while (!done) {
      TrendResult t;
      ArchiveStats st;
      const Status a = r.Query({{3}, {}, {}}, t);
      const Status b = r.Stats(st);
      if (!a.ok() || !b.ok()) {
        // Only the first error text is kept. It is read only after reader.join().
        if (reader_errors++ == 0) first_error = a.ok() ? b.text : a.text;
      }
      ++reads;
    }
  });
  // Two writers take turns at the write lock, committing small batches.
  auto write = [&](const char* station, uint8_t lead) {
    Archive w;
    OpenWritable(w);
    const int64_t src = Source(w, station, "x.kss");
    const auto words = test::RampWords(kTlm1Channels);
    // Each writer commits 20 batches of 50 frames. The lead byte 1 or 2 keeps the two writers'
    // frames distinct, so 2 × 1000 = 2000 frames in total.
    for (uint32_t batch = 0; batch < 20; ++batch) {
      ASSERT_TRUE(w.Begin().ok());
      for (uint32_t i = 0; i < 50; ++i) {
        AddResult res;
        const uint32_t t = batch * 50 + i;
        ASSERT_TRUE(
            w.AddFrame({test::Tlm1Frame(t, words, lead), ArchiveKind::kTlm1, t}, src, res).ok());
      }
      const Status s = w.Commit();
      ASSERT_TRUE(s.ok()) << s.text;
    }
  };
  std::thread second(write, "B", 2);
  write("A", 1);
  second.join();
  done = true;
  reader.join();
  EXPECT_EQ(reader_errors, 0) << first_error;
  EXPECT_GT(reads, 0);
  Archive check;
  ASSERT_TRUE(check.Open(path_, {}).ok());
  ArchiveStats st;
  ASSERT_TRUE(check.Stats(st).ok());
  EXPECT_EQ(st.frames_per_kind[0], 2000);
}

// The stations that received the row's frame, sorted.
std::vector<std::string> StationsOf(const TrendResult& r, size_t row) {
  std::vector<std::string> names;
  for (uint32_t s : r.station_sets[r.station_set[row]]) names.push_back(r.source_names[s]);
  std::sort(names.begin(), names.end());
  return names;
}

// Each case forgets imports from a fresh copy of one template file. It checks the removed counts,
// the frames and WOD samples left, the integrity check and the number of imports left.
TEST_F(ArchiveTest, ForgetRemovesAnImportAndOnlyTheFramesNoOtherReceptionHolds) {
  // Frames at on-board times 1000 (import A alone), 2000 (A, and B later), 3000 (A, and a live
  // feed), 4000 (B alone); a WOD import W of two samples.
  const auto words = test::RampWords(kTlm1Channels);
  auto frame = [&](uint32_t t) { return test::Tlm1Frame(t, words); };
  struct Ids {
    int64_t a = 0, b = 0, w = 0;
  };
  auto build = [&](const fs::path& path) {
    Ids ids;
    Archive a;
    ArchiveOpenOptions o;
    o.writable = true;
    EXPECT_TRUE(a.Open(path, o).ok());
    const int64_t pass = Source(a, "DL1ABC", "a.kss");
    const int64_t net = Source(a, "", "b.csv");
    const int64_t live = Source(a, "DL1ABC", "TNC 127.0.0.1:8001");
    // The id starts at 0 and StartImport fills it in, as the returned Ids show. StartImport also
    // opens the transaction that Commit closes.
    ArchiveImport ia{0, "a.kss", "/x/a.kss", "DL1ABC", "capture", 1};
    EXPECT_TRUE(a.StartImport(ia).ok());
    for (uint32_t t : {1000u, 2000u, 3000u}) Add(a, frame(t), ArchiveKind::kTlm1, pass, t + 100);
    EXPECT_TRUE(a.Commit().ok());
    a.EndImport();
    ArchiveImport ib{0, "b.csv", "/x/b.csv", "", "network frame export", 2};
    EXPECT_TRUE(a.StartImport(ib).ok());
    for (uint32_t t : {2000u, 4000u}) Add(a, frame(t), ArchiveKind::kTlm1, net, t + 200);
    EXPECT_TRUE(a.Commit().ok());
    a.EndImport();
    // Added under Begin outside any import, so this live reception belongs to no import and Forget
    // cannot remove it.
    EXPECT_TRUE(a.Begin().ok());
    Add(a, frame(3000), ArchiveKind::kTlm1, live, 3300);
    EXPECT_TRUE(a.Commit().ok());
    ArchiveImport iw{0, "we171008.wod", "/x/we171008.wod", "", "WOD", 3};
    EXPECT_TRUE(a.StartImport(iw).ok());
    bool is_new = false;
    EXPECT_TRUE(a.AddWodPoint(3, 500, 7.5, pass, is_new).ok());
    EXPECT_TRUE(a.AddWodPoint(3, 510, 7.6, pass, is_new).ok());
    EXPECT_TRUE(a.Commit().ok());
    return Ids{ia.id, ib.id, iw.id};
  };

  const Ids ids = build(dir_ / "template.sqlite");
  {
    // What each import added, as stats list them.
    Archive a;
    ASSERT_TRUE(a.Open(dir_ / "template.sqlite", {}).ok());
    ArchiveStats st;
    ASSERT_TRUE(a.Stats(st).ok());
    ASSERT_EQ(st.imports.size(), 3u);
    EXPECT_EQ(st.imports[0].path, "a.kss");
    EXPECT_EQ(st.imports[0].station, "DL1ABC");
    EXPECT_EQ(st.imports[0].new_frames, 3);
    EXPECT_EQ(st.imports[0].receptions, 3);
    // Import B brought one new frame (4000) and two receptions, since 2000 was already stored.
    EXPECT_EQ(st.imports[1].new_frames, 1);
    EXPECT_EQ(st.imports[1].receptions, 2);
    EXPECT_EQ(st.imports[2].wod_points, 2);
  }

  const struct {
    const char* name;
    std::vector<int64_t> forget;
    ForgetResult removed;
    std::vector<int64_t> frames_left;  // on-board times
    size_t wod_left;
  } cases[] = {
      {"A", {ids.a}, {3, 1, 0}, {2000, 3000, 4000}, 2},
      {"B", {ids.b}, {2, 1, 0}, {1000, 2000, 3000}, 2},
      {"W", {ids.w}, {0, 0, 2}, {1000, 2000, 3000, 4000}, 0},
      {"A and B", {ids.a, ids.b}, {5, 3, 0}, {3000}, 2},
      {"none", {999}, {0, 0, 0}, {1000, 2000, 3000, 4000}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::copy_file(dir_ / "template.sqlite", path_, fs::copy_options::overwrite_existing);
    Archive a;
    OpenWritable(a);
    ForgetResult removed;
    ASSERT_TRUE(a.Forget(c.forget, removed).ok());
    EXPECT_EQ(removed.receptions, c.removed.receptions);
    EXPECT_EQ(removed.frames, c.removed.frames);
    EXPECT_EQ(removed.wod_points, c.removed.wod_points);
    TrendResult r;
    // Bounds of 1000 to 4000 keep the frames and leave out the WOD samples at 500 and 510; 0 to
    // 999 keeps only those samples.
    ASSERT_TRUE(a.Query({{0}, 1000, 4000}, r).ok());
    EXPECT_EQ(r.obc_time, c.frames_left);
    ASSERT_TRUE(a.Query({{3}, 0, 999}, r).ok());
    EXPECT_EQ(r.Rows(), c.wod_left);
    EXPECT_TRUE(a.CheckIntegrity().ok());
    ArchiveStats st;
    ASSERT_TRUE(a.Stats(st).ok());
    EXPECT_EQ(st.imports.size(), 3 - (c.forget[0] == 999 ? 0 : c.forget.size()));
  }

  // Without A, the frame B shares is B's alone: its first reception and station are B's.
  fs::copy_file(dir_ / "template.sqlite", path_, fs::copy_options::overwrite_existing);
  Archive a;
  OpenWritable(a);
  ForgetResult removed;
  ASSERT_TRUE(a.Forget({ids.a}, removed).ok());
  TrendResult r;
  ASSERT_TRUE(a.Query({{0}, 2000, 3000}, r).ok());
  ASSERT_EQ(r.Rows(), 2u);
  // With A gone, frame 2000's first reception is B's at 2200, and since B's source has an empty
  // station it lists as this station.
  EXPECT_EQ(r.received[0], 2200);
  EXPECT_EQ(StationsOf(r, 0), (std::vector<std::string>{"this station"}));
  // The live reception keeps its frame, under the station's callsign.
  EXPECT_EQ(r.received[1], 3300);
  EXPECT_EQ(StationsOf(r, 1), (std::vector<std::string>{"DL1ABC"}));
}

TEST_F(ArchiveTest, AnArchiveOfVersionOneIsReadAsItIsAndMigratedForWriting) {
  // The schema as version 1 of the archive wrote it, transcribed here so that a change to the
  // migrations cannot change what this test starts from.
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    const std::string frame = test::Tlm1Frame(1000, test::RampWords(kTlm1Channels));
    // Builds a version 1 archive by hand: the application id, the old tables, one source, frame,
    // reception and WOD sample, and user_version 1.
    const std::string sql =
        "PRAGMA application_id=" + std::to_string(Archive::kApplicationId) +
        ";"
        "CREATE TABLE sources(id INTEGER PRIMARY KEY, station TEXT NOT NULL, file TEXT NOT NULL,"
        "  UNIQUE(station, file));"
        "CREATE TABLE frames(id INTEGER PRIMARY KEY, key INTEGER NOT NULL, kind INTEGER NOT NULL,"
        "  obc_time INTEGER, first_received INTEGER, first_source INTEGER NOT NULL,"
        "  shared INTEGER NOT NULL DEFAULT 0, bytes BLOB NOT NULL);"
        "CREATE INDEX frames_key ON frames(key);"
        "CREATE INDEX frames_kind_time ON frames(kind, obc_time);"
        "CREATE TABLE receptions(frame INTEGER NOT NULL, source INTEGER NOT NULL,"
        "  received INTEGER NOT NULL, PRIMARY KEY(frame, source, received)) WITHOUT ROWID;"
        "CREATE TABLE wod_points(slot INTEGER NOT NULL, obc_time INTEGER NOT NULL,"
        "  value REAL NOT NULL, source INTEGER NOT NULL, PRIMARY KEY(slot, obc_time)) WITHOUT "
        "ROWID;"
        "INSERT INTO sources VALUES (1, '', 'old.kss');"
        "INSERT INTO frames VALUES (1, 42, 0, 1000, 1100, 1, 0, x'" +
        [&] {
          // Writes each byte as two lowercase hex digits, high nibble first, for SQLite's x'...'
          // blob literal.
          std::string hex;
          for (unsigned char c : frame) {
            static const char kDigits[] = "0123456789abcdef";
            hex += kDigits[c >> 4];
            hex += kDigits[c & 15];
          }
          return hex;
        }() +
        "');"
        "INSERT INTO receptions VALUES (1, 1, 1100);"
        "INSERT INTO wod_points VALUES (3, 500, 7.5, 1);"
        "PRAGMA user_version=1;";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  auto version = [&] {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &s, nullptr);
    const int v = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int(s, 0) : -1;
    sqlite3_finalize(s);
    sqlite3_close(db);
    return v;
  };
  {
    // A reader leaves it as it is, and finds no imports in it.
    Archive reader;
    ASSERT_TRUE(reader.Open(path_, {}).ok());
    ArchiveStats st;
    ASSERT_TRUE(reader.Stats(st).ok());
    EXPECT_EQ(st.receptions, 1);
    EXPECT_TRUE(st.imports.empty());
  }
  EXPECT_EQ(version(), 1);

  Archive a;
  OpenWritable(a);
  // Only a writable open brings the schema up to kSchemaVersion; the reader above left it at 1.
  EXPECT_EQ(version(), Archive::kSchemaVersion);
  // An import after the migration can be removed again; the rows from before belong to none.
  const int64_t src = Source(a, "DL1ABC", "new.kss");
  ArchiveImport import{0, "new.kss", "/x/new.kss", "DL1ABC", "capture", 1};
  ASSERT_TRUE(a.StartImport(import).ok());
  Add(a, test::Tlm1Frame(2000, test::RampWords(kTlm1Channels)), ArchiveKind::kTlm1, src, 2100);
  bool is_new = false;
  ASSERT_TRUE(a.AddWodPoint(3, 600, 7.7, src, is_new).ok());
  ASSERT_TRUE(a.Commit().ok());
  a.EndImport();
  ForgetResult removed;
  // Only the new import's reception, frame and WOD sample go. The old sample at 500 and old frame
  // at 1000 remain, the frame under this station because its source names none.
  ASSERT_TRUE(a.Forget({import.id}, removed).ok());
  EXPECT_EQ(removed.receptions, 1);
  EXPECT_EQ(removed.frames, 1);
  EXPECT_EQ(removed.wod_points, 1);
  TrendResult r;
  ASSERT_TRUE(a.Query({{3}, {}, {}}, r).ok());
  EXPECT_EQ(r.obc_time, (std::vector<int64_t>{500, 1000}));
  EXPECT_EQ(StationsOf(r, 1), (std::vector<std::string>{"this station"}));
  EXPECT_TRUE(a.CheckIntegrity().ok());
}

TEST(ArchivePathTest, FollowsTheDataFolderRules) {
  // An absolute data home gets tervalis/archive.sqlite appended. A null or relative one falls back
  // to home/.local/share, and with neither set the path is empty.
  EXPECT_EQ(DefaultArchivePath("/data", "/home/u"), fs::path("/data/tervalis/archive.sqlite"));
  EXPECT_EQ(DefaultArchivePath(nullptr, "/home/u"),
            fs::path("/home/u/.local/share/tervalis/archive.sqlite"));
  // A relative XDG_DATA_HOME is ignored, as the base directory rules say.
  EXPECT_EQ(DefaultArchivePath("data", "/home/u"),
            fs::path("/home/u/.local/share/tervalis/archive.sqlite"));
  EXPECT_EQ(DefaultArchivePath(nullptr, nullptr), fs::path());
}

}  // namespace
}  // namespace tervalis
