#include "archive/archive.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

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

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tervalis-archive-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = dir_ / "archive.sqlite";
  }
  void TearDown() override { fs::remove_all(dir_); }

  Archive& OpenWritable(Archive& a, int64_t max_pages = 0) {
    ArchiveOpenOptions o;
    o.writable = true;
    o.max_pages = max_pages;
    const Status s = a.Open(path_, o);
    EXPECT_TRUE(s.ok()) << s.text;
    return a;
  }
  int64_t Source(Archive& a, const char* station, const char* file) {
    int64_t id = 0;
    EXPECT_TRUE(a.SourceId(station, file, id).ok());
    return id;
  }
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
  path_ = dir_ / "a" / "b" / "archive.sqlite";
  {
    Archive a;
    OpenWritable(a);
  }
  Archive reader;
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
  EXPECT_EQ(Add(a, frame, ArchiveKind::kTlm1, mine, 500), AddResult::kNew);
  // The same file again: the same reception.
  EXPECT_EQ(Add(a, frame, ArchiveKind::kTlm1, mine, 500), AddResult::kSameReception);
  // Received by the network earlier than by the station: a new reception, and the first.
  EXPECT_EQ(Add(a, frame, ArchiveKind::kTlm1, net, 400), AddResult::kDuplicate);
  // A frame that differs in one byte is a frame of its own.
  std::string other = frame;
  other.back() ^= 1;
  EXPECT_EQ(Add(a, other, ArchiveKind::kTlm1, mine, std::nullopt), AddResult::kNew);
  ASSERT_TRUE(a.Commit().ok());

  TrendResult r;
  ASSERT_TRUE(a.Query({{0}, {}, {}}, r).ok());
  ASSERT_EQ(r.Rows(), 2u);
  EXPECT_EQ(r.received[0], 400);
  EXPECT_EQ(r.received[1], TrendResult::kNoTime);
  std::vector<std::string> stations;
  for (uint32_t s : r.station_sets[r.station_set[0]]) stations.push_back(r.source_names[s]);
  std::sort(stations.begin(), stations.end());
  EXPECT_EQ(stations, (std::vector<std::string>{"DL1ABC", "network.csv"}));

  ArchiveStats st;
  ASSERT_TRUE(a.Stats(st).ok());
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
  ASSERT_TRUE(a.AddWodPoint(3, 250, 7.5, src, is_new).ok());
  EXPECT_TRUE(is_new);
  ASSERT_TRUE(a.AddWodPoint(38, 250, 21.5, src, is_new).ok());
  ASSERT_TRUE(a.AddWodPoint(3, 250, 9.9, src, is_new).ok());
  EXPECT_FALSE(is_new);
  ASSERT_TRUE(a.Commit().ok());

  // Slot 3 is linear, slot 38 a thermistor, slot 75 a TLM2-1 channel (group 3).
  TrendResult r;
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
  EXPECT_EQ(narrow.obc_time,
            std::vector<int64_t>(full.obc_time.begin() + 10, full.obc_time.begin() + 20));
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
    failed = a.AddFrame({test::Tlm1Frame(t, words), ArchiveKind::kTlm1, t}, src, r);
  }
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.code, StatusCode::kCannotWrite);
  EXPECT_NE(failed.text.find("disk is full"), std::string::npos) << failed.text;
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

TEST(ArchivePathTest, FollowsTheDataFolderRules) {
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
