// The archive's behaviour on every store, SQLite and PostgreSQL, so that they cannot drift; then
// what only a shared database meets: another program's database, writers at once, notifications.
#include "archive/archive_store.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive.h"
#include "archive/importer.h"
#include "archive/pg_archive.h"
#include "archive/trend_block.h"
#include "archive/trend_packer.h"
#include "model/calibration.h"
#include "support/capture_builders.h"
#include "support/cli_runner.h"
#include "support/pg_cluster.h"
#include "wod/wod_writer.h"

namespace tervalis {
namespace {

namespace fs = std::filesystem;

// One cluster for the whole run of this program; each test takes a database of its own.
test::PgCluster& Cluster() {
  static test::PgCluster cluster;
  return cluster;
}

using Connection = std::unique_ptr<PGconn, decltype(&PQfinish)>;

Connection Connect(const std::string& uri) { return {PQconnectdb(uri.c_str()), &PQfinish}; }

bool Exec(PGconn* c, const std::string& sql) {
  PGresult* r = PQexec(c, sql.c_str());
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
  PQclear(r);
  return ok;
}

// A fresh database on the cluster; its URI.
std::string NewDatabase() {
  static int made = 0;
  const std::string name = "t_" + std::to_string(++made);
  Connection c = Connect(Cluster().Uri());
  EXPECT_TRUE(Exec(c.get(), "CREATE DATABASE " + name)) << PQerrorMessage(c.get());
  const std::string& uri = Cluster().Uri();
  return uri.substr(0, uri.rfind('/') + 1) + name;
}

std::string Hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// A row of a trend as text, with its stations resolved and sorted, so that results of two
// stores compare whatever order their station sets were made in.
std::vector<std::string> Rows(const TrendResult& r) {
  std::vector<std::string> rows;
  for (size_t row = 0; row < r.Rows(); ++row) {
    std::string text = std::to_string(r.obc_time[row]) + " rx " + std::to_string(r.received[row]) +
                       (r.wod[row] ? " wod" : " frame");
    for (size_t c = 0; c < r.channels; ++c) {
      const double v = r.values[row * r.channels + c];
      text += std::isnan(v) ? " -" : " " + std::to_string(v);
    }
    std::vector<std::string> names;
    for (uint32_t s : r.station_sets[r.station_set[row]]) names.push_back(r.source_names[s]);
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) text += " [" + n + "]";
    rows.push_back(std::move(text));
  }
  return rows;
}

class ArchiveStoreTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (Postgres()) {
      ASSERT_TRUE(Cluster().Started()) << Cluster().Problem();
      location_ = NewDatabase();
    } else {
      location_ = (folder_ / "archive.sqlite").string();
    }
  }
  bool Postgres() const { return std::string(GetParam()) == "postgresql"; }

  // A file archive, written beside this store, that its results are compared with.
  Status OpenReference(Archive& reference) {
    ArchiveOpenOptions o;
    o.writable = true;
    return reference.Open(folder_ / "reference.sqlite", o);
  }

  std::unique_ptr<ArchiveStore> Open(bool writable = true) {
    ArchiveOpenOptions o;
    o.writable = writable;
    Status s;
    std::unique_ptr<ArchiveStore> store = OpenArchiveStore(location_, o, s);
    EXPECT_TRUE(s.ok()) << s.text;
    return store;
  }
  fs::path Write(const std::string& name, const std::string& bytes) {
    return test::WriteFile(folder_ / name, bytes);
  }
  FileImportReport Import(ArchiveStore& store, const fs::path& path, const std::string& station) {
    Importer importer(store, station);
    FileImportReport report;
    const Status s = importer.ImportFile(path, report);
    EXPECT_TRUE(s.ok()) << s.text;
    return report;
  }

  test::TestFolder folder_;
  std::string location_;
};

INSTANTIATE_TEST_SUITE_P(Stores, ArchiveStoreTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return std::string(info.param); });

// Frames at on-board times 1000..1000+n of a capture received by station, dated from received.
std::string CaptureOf(uint32_t first, int n, const char* received) {
  std::string capture = test::TimestampRecord(received);
  const auto words = test::RampWords(kTlm1Channels);
  for (int i = 0; i < n; ++i) capture += test::Tlm1Record(first + static_cast<uint32_t>(i), words);
  return capture;
}

TEST_P(ArchiveStoreTest, ImportsCapturesWodAndNetworkExportsAndCountsDuplicatesAcrossStations) {
  auto store = Open();
  ASSERT_NE(store, nullptr);
  const auto words1 = test::RampWords(kTlm1Channels);
  const auto words2 = test::RampWords(kTlm2Channels, 9);
  const std::string capture =
      test::TimestampRecord("2017-10-08 12:01:05") + test::Tlm1Record(1507464100, words1) +
      test::Tlm2Record(1507464110, words2) + test::BulletinRecord("LSTAT", "battery ok");
  const FileImportReport a = Import(*store, Write("pass.kss", capture), "DL1ABC");
  EXPECT_EQ(a.frames, 3);
  EXPECT_EQ(a.new_frames, 3);
  // The same file again adds nothing; another station's copy adds receptions.
  const FileImportReport again = Import(*store, Write("pass.kss", capture), "DL1ABC");
  EXPECT_EQ(again.known_receptions, 3);
  const FileImportReport b = Import(*store, Write("other.kss", capture), "G4XYZ");
  EXPECT_EQ(b.new_frames, 0);
  EXPECT_EQ(b.duplicates, 3);
  // The network heard the TLMI-1 frame earlier, and one frame no station heard.
  const std::string csv = "2017-10-08 12:01:00|" + Hex(test::Tlm1Frame(1507464100, words1)) +
                          "\n2017-10-08 12:02:00|" + Hex(test::Tlm1Frame(1507464200, words1)) +
                          "\n";
  const FileImportReport net = Import(*store, Write("net.csv", csv), "");
  EXPECT_EQ(net.new_frames, 1);
  EXPECT_EQ(net.duplicates, 1);
  const std::string wod = EncodeWodFile({1507464000, 0, 10, {3, 38}, {{100, 200}, {110, 210}}});
  const FileImportReport w = Import(*store, Write("we171008.wod", wod), "");
  EXPECT_EQ(w.new_wod_points, 4);

  ArchiveStats st;
  ASSERT_TRUE(store->Stats(st).ok());
  EXPECT_EQ(st.frames_per_kind[static_cast<size_t>(ArchiveKind::kTlm1)], 2);
  EXPECT_EQ(st.frames_per_kind[static_cast<size_t>(ArchiveKind::kTlm2)], 1);
  EXPECT_EQ(st.frames_per_kind[static_cast<size_t>(ArchiveKind::kLog)], 1);
  EXPECT_EQ(st.receptions, 3 + 3 + 2);
  EXPECT_EQ(st.wod_points, 4);
  EXPECT_EQ(st.first_obc_time, 1507464000);
  EXPECT_EQ(st.last_obc_time, 1507464200);
  ASSERT_EQ(st.per_station.size(), 3u);
  EXPECT_EQ(st.per_station[0].name, "DL1ABC");
  EXPECT_EQ(st.per_station[0].frames, 3);
  EXPECT_EQ(st.per_station[1].name, "G4XYZ");
  EXPECT_EQ(st.per_station[2].name, "this station");
  ASSERT_EQ(st.imports.size(), 5u);
  EXPECT_EQ(st.imports[3].new_frames, 1);
  EXPECT_EQ(st.imports[3].receptions, 2);
  EXPECT_EQ(st.imports[4].wod_points, 4);

  TrendResult t;
  ASSERT_TRUE(store->Query({{3, 75}, {}, {}}, t).ok());
  ASSERT_EQ(t.Rows(), 5u);
  // The first reception is the network's, and three stations hold the frame.
  EXPECT_EQ(t.obc_time[2], 1507464100);
  EXPECT_EQ(t.received[2], 1507464060);
  EXPECT_EQ(t.values[2 * 2], Calibrate(3, words1[3]));
  EXPECT_EQ(Rows(t)[2].substr(Rows(t)[2].find('[')), "[DL1ABC] [G4XYZ] [this station]");
  EXPECT_EQ(t.values[3 * 2 + 1], Calibrate(75, words2[3]));
  EXPECT_TRUE(store->CheckIntegrity().ok());
}

TEST_P(ArchiveStoreTest, QueryGivesTheRowsOfTheFileArchiveForTheSameWrites) {
  // The same writes go into this store and into a file archive, the reference.
  Archive reference;
  ASSERT_TRUE(OpenReference(reference).ok());
  auto store = Open();
  ASSERT_NE(store, nullptr);
  const auto words1 = test::RampWords(kTlm1Channels, 3);
  const auto words2 = test::RampWords(kTlm2Channels, 9);
  for (ArchiveStore* a : {static_cast<ArchiveStore*>(&reference), store.get()}) {
    int64_t one = 0, two = 0, none = 0;
    ASSERT_TRUE(a->SourceId("DL1ABC", "one.kss", one).ok());
    ASSERT_TRUE(a->SourceId("G4XYZ", "two.kss", two).ok());
    ASSERT_TRUE(a->SourceId("", "net.csv", none).ok());
    ASSERT_TRUE(a->Begin().ok());
    for (uint32_t t = 0; t < 120; ++t) {
      // Out of time order, equal times of both kinds, some received again, some undated.
      const uint32_t obc = (t * 7919) % 120 * 10;
      const auto tag = static_cast<uint8_t>(t);
      AddResult r;
      const std::optional<int64_t> when =
          t % 5 ? std::optional<int64_t>(obc + 2) : std::optional<int64_t>();
      ASSERT_TRUE(
          a->AddFrame({test::Tlm1Frame(obc, words1, tag), ArchiveKind::kTlm1, when}, one, r).ok());
      ASSERT_TRUE(a->AddFrame({test::Tlm2Frame(obc, words2, tag), ArchiveKind::kTlm2, obc + 1},
                              t % 2 ? one : two, r)
                      .ok());
      if (t % 7 == 0) {
        ASSERT_TRUE(
            a->AddFrame({test::Tlm1Frame(obc, words1, tag), ArchiveKind::kTlm1, obc}, none, r)
                .ok());
      }
    }
    bool is_new = false;
    for (int64_t t = 0; t < 30; ++t) {
      ASSERT_TRUE(a->AddWodPoint(3, t * 40, 7.5 + static_cast<double>(t), two, is_new).ok());
    }
    ASSERT_TRUE(a->Commit().ok());
  }
  const TrendQuery queries[] = {
      {{3, 75, 210}, {}, {}},
      {{0}, 200, 400},
      {{3}, std::nullopt, 90},
      {{75, 3}, 1190, std::nullopt},
  };
  for (const TrendQuery& q : queries) {
    SCOPED_TRACE(q.slots[0]);
    TrendResult want, got;
    ASSERT_TRUE(reference.Query(q, want).ok());
    ASSERT_TRUE(store->Query(q, got).ok());
    EXPECT_GT(want.Rows(), 0u);
    EXPECT_EQ(Rows(got), Rows(want));
    EXPECT_EQ(got.source_names, want.source_names);
  }
  ArchiveStats want, got;
  ASSERT_TRUE(reference.Stats(want).ok());
  ASSERT_TRUE(store->Stats(got).ok());
  EXPECT_EQ(got.frames_per_kind, want.frames_per_kind);
  EXPECT_EQ(got.receptions, want.receptions);
  EXPECT_EQ(got.first_obc_time, want.first_obc_time);
  EXPECT_EQ(got.last_obc_time, want.last_obc_time);
}

TEST_P(ArchiveStoreTest, ABatchStoresAndCountsWhatOneByOneDoes) {
  // The reference takes each frame and sample alone; this store takes them as batches.
  Archive reference;
  ASSERT_TRUE(OpenReference(reference).ok());
  auto store = Open();
  ASSERT_NE(store, nullptr);
  const auto words = test::RampWords(kTlm1Channels, 5);
  const std::string a = test::Tlm1Frame(100, words, 1);
  const std::string b = test::Tlm1Frame(100, words, 2);
  const std::string c = test::Tlm1Frame(90, words, 3);
  const std::string d = test::Tlm1Frame(80, words, 4);
  const std::string e = test::Tlm1Frame(85, words, 5);
  const std::string f = test::Tlm1Frame(75, words, 6);
  const std::string g = test::Tlm1Frame(70, words, 7);
  const std::optional<int64_t> undated;
  struct Add {
    const std::string* frame;
    std::optional<int64_t> received;
    int source;  // index into the sources below
  };
  // Two transactions: a frame met again in its batch (the same reception, an earlier one, an
  // equal time from another station, first undated), and frames the first one stored, among
  // them frames it received once that now gain one later or one earlier reception.
  const std::vector<std::vector<Add>> transactions = {
      {{&a, undated, 0},
       {&a, undated, 0},
       {&a, 50, 1},
       {&b, 60, 0},
       {&a, 50, 0},
       {&a, 40, 2},
       {&b, 60, 1},
       {&a, 40, 2},
       {&d, 80, 0},
       {&e, 90, 0}},
      {{&c, 70, 1},
       {&b, 55, 2},
       {&a, 40, 0},
       {&a, 45, 1},
       {&c, 70, 1},
       {&b, 60, 0},
       {&d, 85, 1},
       {&e, 75, 2}},
      // Given to the batch store as two batches in one transaction: the second meets frames the
      // first one added (an earlier and a later reception, the same one again) and adds its own.
      {{&f, 30, 0},
       {&g, 35, 1},
       {&a, 38, 1},
       {&f, 20, 1},
       {&g, 35, 1},
       {&f, 40, 2},
       {&g, undated, 0},
       {&g, 36, 2}},
  };
  // Where the batch store splits the last transaction.
  constexpr size_t kSplitAt = 3;
  const std::vector<WodSample> wod = {{3, 10, 1.5, 0}, {3, 10, 2.5, 1}, {3, 20, 3.5, 0}};
  std::vector<AddCounts> want_counts, got_counts;
  for (ArchiveStore* s : {static_cast<ArchiveStore*>(&reference), store.get()}) {
    const bool batch = s == store.get();
    int64_t sources[3] = {};
    ASSERT_TRUE(s->SourceId("DL1ABC", "one.kss", sources[0]).ok());
    ASSERT_TRUE(s->SourceId("G4XYZ", "two.kss", sources[1]).ok());
    ASSERT_TRUE(s->SourceId("", "net.csv", sources[2]).ok());
    for (const std::vector<Add>& adds : transactions) {
      ASSERT_TRUE(s->Begin().ok());
      AddCounts counts;
      if (batch) {
        const bool split = &adds == &transactions.back();
        std::vector<SourcedFrame> frames;
        for (size_t i = 0; i < adds.size(); ++i) {
          const Add& add = adds[i];
          frames.push_back({{*add.frame, ArchiveKind::kTlm1, add.received}, sources[add.source]});
          if ((split && i + 1 == kSplitAt) || i + 1 == adds.size()) {
            AddCounts part;
            ASSERT_TRUE(s->AddFrames(frames, part).ok());
            counts.new_frames += part.new_frames;
            counts.duplicates += part.duplicates;
            counts.same_receptions += part.same_receptions;
            frames.clear();
          }
        }
      } else {
        for (const Add& add : adds) {
          AddResult r;
          ASSERT_TRUE(
              s->AddFrame({*add.frame, ArchiveKind::kTlm1, add.received}, sources[add.source], r)
                  .ok());
          ++(r == AddResult::kNew         ? counts.new_frames
             : r == AddResult::kDuplicate ? counts.duplicates
                                          : counts.same_receptions);
        }
      }
      (batch ? got_counts : want_counts).push_back(counts);
      ASSERT_TRUE(s->Commit().ok());
    }
    std::vector<WodSample> points = wod;
    for (WodSample& p : points) p.source = sources[p.source];
    ASSERT_TRUE(s->Begin().ok());
    int64_t new_points = 0;
    if (batch) {
      ASSERT_TRUE(s->AddWodPoints(points, new_points).ok());
    } else {
      for (const WodSample& p : points) {
        bool is_new = false;
        ASSERT_TRUE(s->AddWodPoint(p.slot, p.obc_time, p.value, p.source, is_new).ok());
        new_points += is_new;
      }
    }
    EXPECT_EQ(new_points, 2);
    ASSERT_TRUE(s->Commit().ok());
  }
  ASSERT_EQ(got_counts.size(), want_counts.size());
  for (size_t i = 0; i < want_counts.size(); ++i) {
    EXPECT_EQ(got_counts[i].new_frames, want_counts[i].new_frames) << i;
    EXPECT_EQ(got_counts[i].duplicates, want_counts[i].duplicates) << i;
    EXPECT_EQ(got_counts[i].same_receptions, want_counts[i].same_receptions) << i;
  }
  TrendResult want, got;
  ASSERT_TRUE(reference.Query({{3}, {}, {}}, want).ok());
  ASSERT_TRUE(store->Query({{3}, {}, {}}, got).ok());
  EXPECT_EQ(Rows(got), Rows(want));
  ArchiveStats want_stats, got_stats;
  ASSERT_TRUE(reference.Stats(want_stats).ok());
  ASSERT_TRUE(store->Stats(got_stats).ok());
  EXPECT_EQ(got_stats.receptions, want_stats.receptions);
  EXPECT_EQ(got_stats.wod_points, want_stats.wod_points);
  EXPECT_TRUE(store->CheckIntegrity().ok());
}

TEST_P(ArchiveStoreTest, ForgetRemovesAnImportAndOnlyTheFramesNoOtherReceptionHolds) {
  auto store = Open();
  ASSERT_NE(store, nullptr);
  // A: frames 1000..1002; B: frames 1001..1004, received earlier.
  const fs::path a_path = Write("a.kss", CaptureOf(1000, 3, "2017-10-08 12:00:00"));
  const FileImportReport a = Import(*store, a_path, "DL1ABC");
  const FileImportReport b =
      Import(*store, Write("b.kss", CaptureOf(1001, 4, "2017-10-08 11:00:00")), "G4XYZ");
  std::vector<ArchiveImport> found;
  ASSERT_TRUE(store->FindImports(a_path.string(), "/nowhere/a.kss", found).ok());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].id, a.import_id);
  ASSERT_TRUE(store->FindImport(b.import_id, found).ok());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].receptions, 4);

  ForgetResult removed;
  ASSERT_TRUE(store->Forget({b.import_id}, removed).ok());
  EXPECT_EQ(removed.receptions, 4);
  EXPECT_EQ(removed.frames, 2);
  TrendResult t;
  ASSERT_TRUE(store->Query({{0}, {}, {}}, t).ok());
  EXPECT_EQ(t.obc_time, (std::vector<int64_t>{1000, 1001, 1002}));
  // The frames A shares are A's alone again: A's station and reception time.
  EXPECT_EQ(t.received[1], 1507464000);
  EXPECT_EQ(Rows(t)[1].substr(Rows(t)[1].find('[')), "[DL1ABC]");
  ASSERT_TRUE(store->FindImport(b.import_id, found).ok());
  EXPECT_TRUE(found.empty());
  EXPECT_TRUE(store->CheckIntegrity().ok());
}

// What only a database server meets.
class PgArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Cluster().Started()) << Cluster().Problem();
    uri_ = NewDatabase();
  }
  // Imports frames 1000 .. 1000 + n - 1 of a capture DL1ABC received into the test's database.
  void ImportFrames(int n) {
    PgArchive a;
    ArchiveOpenOptions writable;
    writable.writable = true;
    ASSERT_TRUE(a.Open(uri_, writable).ok());
    Importer importer(a, "DL1ABC");
    FileImportReport report;
    const fs::path file =
        test::WriteFile(folder_ / "frames.kss", CaptureOf(1000, n, "2017-10-08 12:00:00"));
    ASSERT_TRUE(importer.ImportFile(file, report).ok());
  }
  std::string uri_;
  test::TestFolder folder_;
};

TEST_F(PgArchiveTest, ADatabaseOfAnotherProgramIsRefusedAndLeftAlone) {
  Connection c = Connect(uri_);
  ASSERT_TRUE(
      Exec(c.get(), "CREATE TABLE customers(id integer); INSERT INTO customers VALUES (7)"));
  for (bool writable : {false, true}) {
    PgArchive a;
    ArchiveOpenOptions o;
    o.writable = writable;
    const Status s = a.Open(uri_, o);
    EXPECT_FALSE(s.ok());
    EXPECT_EQ(s.code, StatusCode::kRefused);
    EXPECT_NE(s.text.find("another program"), std::string::npos) << s.text;
  }
  PGresult* r = PQexec(c.get(),
                       "SELECT string_agg(tablename, ',') FROM pg_tables"
                       " WHERE schemaname = 'public'");
  EXPECT_STREQ(PQgetvalue(r, 0, 0), "customers");
  PQclear(r);
  // An empty database is no archive to a reader, and is left empty.
  PgArchive reader;
  EXPECT_FALSE(reader.Open(NewDatabase(), {}).ok());
}

TEST_F(PgArchiveTest, WritersAtOnceGiveWhatOneWriterGives) {
  // Eight stations import overlapping captures at once; one serial import is the reference.
  constexpr int kStations = 8;
  std::vector<fs::path> files;
  for (int i = 0; i < kStations; ++i) {
    // Each capture holds half of its neighbours' frames.
    std::string capture = CaptureOf(1000 + 150 * static_cast<uint32_t>(i), 300,
                                    i % 2 ? "2017-10-08 12:00:00" : "2017-10-08 12:00:01");
    files.push_back(test::WriteFile(folder_ / ("s" + std::to_string(i) + ".kss"), capture));
  }
  const std::string serial = NewDatabase();
  ArchiveOpenOptions o;
  o.writable = true;
  {
    PgArchive a;
    ASSERT_TRUE(a.Open(serial, o).ok());
    for (int i = 0; i < kStations; ++i) {
      Importer importer(a, "S" + std::to_string(i));
      FileImportReport r;
      ASSERT_TRUE(importer.ImportFile(files[static_cast<size_t>(i)], r).ok());
    }
  }
  std::atomic<int> failures{0};
  std::mutex mutex;
  std::string first_failure;
  std::vector<std::thread> writers;
  for (int i = 0; i < kStations; ++i) {
    writers.emplace_back([&, i] {
      PgArchive a;
      FileImportReport r;
      Status s = a.Open(uri_, o);
      if (s.ok()) {
        Importer importer(a, "S" + std::to_string(i));
        s = importer.ImportFile(files[static_cast<size_t>(i)], r);
      }
      if (!s.ok() && failures++ == 0) {
        std::lock_guard<std::mutex> lock(mutex);
        first_failure = s.text;
      }
    });
  }
  for (std::thread& t : writers) t.join();
  EXPECT_EQ(failures, 0) << first_failure;

  PgArchive once, many;
  ASSERT_TRUE(once.Open(serial, {}).ok());
  ASSERT_TRUE(many.Open(uri_, {}).ok());
  ArchiveStats want, got;
  ASSERT_TRUE(once.Stats(want).ok());
  ASSERT_TRUE(many.Stats(got).ok());
  EXPECT_EQ(want.frames_per_kind[0], 150 * (kStations + 1));
  EXPECT_EQ(got.frames_per_kind, want.frames_per_kind);
  EXPECT_EQ(got.receptions, want.receptions);
  TrendResult a, b;
  ASSERT_TRUE(once.Query({{3}, {}, {}}, a).ok());
  ASSERT_TRUE(many.Query({{3}, {}, {}}, b).ok());
  EXPECT_EQ(Rows(b), Rows(a));
  EXPECT_TRUE(many.CheckIntegrity().ok());
}

TEST_F(PgArchiveTest, ACommitThatAddsFramesNotifiesTheHighestNewId) {
  Connection listener = Connect(uri_);
  ASSERT_TRUE(Exec(listener.get(), "LISTEN tervalis_frames"));
  PgArchive a;
  ArchiveOpenOptions o;
  o.writable = true;
  ASSERT_TRUE(a.Open(uri_, o).ok());
  int64_t source = 0;
  ASSERT_TRUE(a.SourceId("DL1ABC", "live", source).ok());
  ASSERT_TRUE(a.Begin().ok());
  const auto words = test::RampWords(kTlm1Channels);
  AddResult r;
  for (uint32_t t = 0; t < 3; ++t) {
    ASSERT_TRUE(a.AddFrame({test::Tlm1Frame(t, words), ArchiveKind::kTlm1, t}, source, r).ok());
  }
  // A frame met again adds nothing new.
  ASSERT_TRUE(a.AddFrame({test::Tlm1Frame(0, words), ArchiveKind::kTlm1, 9}, source, r).ok());
  ASSERT_TRUE(a.Commit().ok());

  pollfd p{PQsocket(listener.get()), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  PQconsumeInput(listener.get());
  std::unique_ptr<PGnotify, decltype(&PQfreemem)> n(PQnotifies(listener.get()), &PQfreemem);
  ASSERT_NE(n, nullptr);
  EXPECT_STREQ(n->relname, "tervalis_frames");
  PGresult* max = PQexec(listener.get(), "SELECT max(id) FROM frames");
  EXPECT_STREQ(n->extra, PQgetvalue(max, 0, 0));
  PQclear(max);
  // A commit of receptions alone notifies nobody.
  ASSERT_TRUE(a.Begin().ok());
  ASSERT_TRUE(a.AddFrame({test::Tlm1Frame(1, words), ArchiveKind::kTlm1, 20}, source, r).ok());
  ASSERT_TRUE(a.Commit().ok());
  EXPECT_EQ(poll(&p, 1, 300), 0);
}

// A number that a statement gives; -1 when it fails.
int64_t Number(PGconn* c, const std::string& sql) {
  PGresult* r = PQexec(c, sql.c_str());
  const int64_t n = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1
                        ? std::atoll(PQgetvalue(r, 0, 0))
                        : -1;
  PQclear(r);
  return n;
}

TEST_F(PgArchiveTest, PackedTrendsFollowEveryChangeOfTheirFrames) {
  Archive reference;
  PgArchive store;
  ArchiveOpenOptions writable;
  writable.writable = true;
  ASSERT_TRUE(reference.Open(folder_.path() / "reference.sqlite", writable).ok());
  ASSERT_TRUE(store.Open(uri_, writable).ok());
  auto import = [&](const std::string& name, const std::string& bytes, const char* station) {
    const fs::path file = test::WriteFile(folder_ / name, bytes);
    std::vector<int64_t> ids;
    for (ArchiveStore* a :
         {static_cast<ArchiveStore*>(&reference), static_cast<ArchiveStore*>(&store)}) {
      Importer importer(*a, station);
      FileImportReport report;
      EXPECT_TRUE(importer.ImportFile(file, report).ok());
      ids.push_back(report.import_id);
    }
    return ids;
  };
  auto forget = [&](const std::vector<int64_t>& ids) {
    ForgetResult removed;
    EXPECT_TRUE(reference.Forget({ids[0]}, removed).ok());
    EXPECT_TRUE(store.Forget({ids[1]}, removed).ok());
  };
  Connection c = Connect(uri_);
  auto blocks = [&] { return Number(c.get(), "SELECT count(DISTINCT block) FROM trend_blocks"); };
  auto same = [&](const TrendQuery& q) {
    TrendResult want, got;
    ASSERT_TRUE(reference.Query(q, want).ok());
    ASSERT_TRUE(store.Query(q, got).ok());
    EXPECT_GT(got.Rows(), 0u);
    EXPECT_EQ(Rows(got), Rows(want));
  };
  // 9,000 frames: two complete blocks of ids and part of a third.
  const std::vector<int64_t> a =
      import("a.kss", CaptureOf(1000, 9000, "2017-10-08 12:00:00"), "DL1ABC");

  // A role that may only read packs nothing, and reads the rows.
  ASSERT_TRUE(Exec(c.get(),
                   "CREATE ROLE tervalis_reader LOGIN;"
                   " GRANT SELECT ON ALL TABLES IN SCHEMA public TO tervalis_reader"));
  {
    PgArchive reader;
    const std::string as_reader =
        uri_.substr(0, uri_.find("://") + 3) + "tervalis_reader" + uri_.substr(uri_.find('@'));
    ASSERT_TRUE(reader.Open(as_reader, {}).ok());
    reader.PackTrends({});
    EXPECT_EQ(blocks(), 0);
    TrendResult want, got;
    ASSERT_TRUE(reference.Query({{3}, {}, {}}, want).ok());
    ASSERT_TRUE(reader.Query({{3}, {}, {}}, got).ok());
    EXPECT_EQ(Rows(got), Rows(want));
  }

  // A writer between its change of frames and its commit holds the packing back.
  PgArchive writer;
  ASSERT_TRUE(writer.Open(uri_, writable).ok());
  int64_t source = 0;
  ASSERT_TRUE(writer.SourceId("DL1ABC", "late.kss", source).ok());
  ASSERT_TRUE(writer.Begin().ok());
  const std::string late = test::Tlm1Frame(20000, test::RampWords(kTlm1Channels, 4));
  AddResult added;
  ASSERT_TRUE(writer.AddFrame({late, ArchiveKind::kTlm1, 1507470000}, source, added).ok());
  store.PackTrends({});
  EXPECT_EQ(blocks(), 0);
  ASSERT_TRUE(writer.Commit().ok());
  ASSERT_TRUE(reference.SourceId("DL1ABC", "late.kss", source).ok());
  ASSERT_TRUE(reference.Begin().ok());
  ASSERT_TRUE(reference.AddFrame({late, ArchiveKind::kTlm1, 1507470000}, source, added).ok());
  ASSERT_TRUE(reference.Commit().ok());
  same({{3}, {}, {}});
  store.PackTrends({});
  EXPECT_EQ(blocks(), 2);
  same({{3}, {}, {}});
  same({{0, 9, 71}, 2000, 7000});

  // Another station received frames of the first block earlier: that block goes, and comes back
  // with their new first reception.
  const std::vector<int64_t> b =
      import("b.kss", CaptureOf(1500, 100, "2017-10-08 11:00:00"), "G4XYZ");
  EXPECT_EQ(blocks(), 1);
  same({{3}, {}, {}});
  store.PackTrends({});
  EXPECT_EQ(blocks(), 2);
  same({{3}, {}, {}});
  forget(b);
  store.PackTrends({});
  same({{3}, {}, {}});
  forget(a);
  store.PackTrends({});
  same({{3}, {}, {}});
}

// An archive of the first schema is moved up by a writer, in one transaction that either
// completes or leaves it as it was; a reader reads it as it is.
TEST_F(PgArchiveTest, AnArchiveOfTheFirstSchemaIsMovedUpByAWriter) {
  ArchiveOpenOptions writable;
  writable.writable = true;
  ImportFrames(50);
  Connection c = Connect(uri_);
  // Back to the first schema: what the later ones added, removed by hand, and what they
  // removed, put back.
  ASSERT_TRUE(Exec(c.get(),
                   "SET client_min_messages = warning; DROP TABLE trend_blocks;"
                   " DROP FUNCTION tervalis_unpack_frames() CASCADE;"
                   " ALTER TABLE receptions ADD FOREIGN KEY (frame) REFERENCES frames(id);"
                   " UPDATE tervalis_meta SET schema_version = 1"));
  auto version = [&] { return Number(c.get(), "SELECT schema_version FROM tervalis_meta"); };
  auto triggers = [&] {
    return Number(c.get(),
                  "SELECT count(*) FROM pg_trigger WHERE tgrelid = 'frames'::regclass"
                  " AND NOT tgisinternal");
  };
  auto foreign_keys = [&] {
    return Number(c.get(),
                  "SELECT count(*) FROM pg_constraint WHERE conrelid = 'receptions'::regclass"
                  " AND contype = 'f'");
  };
  TrendResult before;
  {
    PgArchive reader;
    ASSERT_TRUE(reader.Open(uri_, {}).ok());
    ASSERT_TRUE(reader.Query({{3}, {}, {}}, before).ok());
  }
  EXPECT_EQ(before.Rows(), 50u);
  EXPECT_EQ(version(), 1);

  // A table of that name made by someone else stops the step, and nothing changes.
  ASSERT_TRUE(Exec(c.get(), "CREATE TABLE trend_blocks(note text)"));
  {
    PgArchive writer;
    const Status s = writer.Open(uri_, writable);
    EXPECT_FALSE(s.ok());
    EXPECT_NE(s.text.find("cannot move the archive to schema 2"), std::string::npos) << s.text;
  }
  EXPECT_EQ(version(), 1);
  EXPECT_EQ(triggers(), 0);
  EXPECT_EQ(foreign_keys(), 1);
  EXPECT_EQ(Number(c.get(), "SELECT count(*) FROM frames"), 50);

  ASSERT_TRUE(Exec(c.get(), "DROP TABLE trend_blocks"));
  PgArchive writer;
  ASSERT_TRUE(writer.Open(uri_, writable).ok());
  EXPECT_EQ(version(), PgArchive::kSchemaVersion);
  EXPECT_EQ(triggers(), 3);
  EXPECT_EQ(foreign_keys(), 0);
  TrendResult after;
  ASSERT_TRUE(writer.Query({{3}, {}, {}}, after).ok());
  EXPECT_EQ(Rows(after), Rows(before));
}

// A writer whose frames land in a block packed while it was adding them waits for the packing
// to commit, then drops that block, which could not see its frames.
TEST_F(PgArchiveTest, AWriterDropsABlockPackedBesideIt) {
  ArchiveOpenOptions writable;
  writable.writable = true;
  PgArchive writer;
  ASSERT_TRUE(writer.Open(uri_, writable).ok());
  int64_t source = 0;
  ASSERT_TRUE(writer.SourceId("DL1ABC", "a.kss", source).ok());
  Connection packing = Connect(uri_);
  const int64_t next = Number(packing.get(), "SELECT last_value + 1 FROM frames_id_seq");
  ASSERT_GT(next, 0);
  // The packing's transaction holds the lock and has stored the block of the writer's next id.
  ASSERT_TRUE(Exec(packing.get(),
                   "BEGIN; SELECT pg_advisory_xact_lock(hashtext('tervalis_trend_blocks'));"
                   " INSERT INTO trend_blocks VALUES (" +
                       std::to_string(next >> kTrendBlockShift) + ", 0, 0, NULL, NULL, '')"));
  std::atomic<bool> stored{false};
  std::thread adding([&] {
    AddResult r;
    const std::string frame = test::Tlm1Frame(1000, test::RampWords(kTlm1Channels));
    EXPECT_TRUE(writer.Begin().ok());
    EXPECT_TRUE(writer.AddFrame({frame, ArchiveKind::kTlm1, 1507464000}, source, r).ok());
    EXPECT_TRUE(writer.Commit().ok());
    stored = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(stored);
  ASSERT_TRUE(Exec(packing.get(), "COMMIT"));
  adding.join();
  EXPECT_TRUE(stored);
  EXPECT_EQ(Number(packing.get(), "SELECT count(*) FROM trend_blocks"), 0);
  EXPECT_EQ(Number(packing.get(), "SELECT count(*) FROM frames"), 1);
}

// Receptions name their frame without a foreign key: a writer that met a held frame and is
// adding its reception must end before Forget decides that nothing else holds the frame.
TEST_F(PgArchiveTest, ForgetWaitsForAWriterAddingAReceptionOfAFrameItWouldRemove) {
  ImportFrames(1);
  ArchiveOpenOptions writable;
  writable.writable = true;
  PgArchive writer, forgetting;
  ASSERT_TRUE(writer.Open(uri_, writable).ok());
  ASSERT_TRUE(forgetting.Open(uri_, writable).ok());
  Connection c = Connect(uri_);
  const int64_t import = Number(c.get(), "SELECT id FROM imports");
  int64_t source = 0;
  ASSERT_TRUE(writer.SourceId("G4XYZ", "live", source).ok());
  AddResult r;
  ASSERT_TRUE(writer.Begin().ok());
  ASSERT_TRUE(writer
                  .AddFrame({test::Tlm1Frame(1000, test::RampWords(kTlm1Channels)),
                             ArchiveKind::kTlm1, 1507464000},
                            source, r)
                  .ok());
  std::atomic<bool> forgot{false};
  ForgetResult removed;
  std::thread forget([&] {
    EXPECT_TRUE(forgetting.Forget({import}, removed).ok());
    forgot = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(forgot);
  ASSERT_TRUE(writer.Commit().ok());
  forget.join();
  EXPECT_EQ(removed.receptions, 1);
  EXPECT_EQ(removed.frames, 0);
  EXPECT_EQ(Number(c.get(), "SELECT count(*) FROM frames"), 1);
  EXPECT_EQ(Number(c.get(), "SELECT count(*) FROM receptions"), 1);
  EXPECT_TRUE(writer.CheckIntegrity().ok());
}

TEST_F(PgArchiveTest, TheCheckFindsReceptionsWhoseFrameIsGone) {
  ImportFrames(3);
  Connection c = Connect(uri_);
  ASSERT_TRUE(Exec(c.get(), "DELETE FROM frames WHERE id = (SELECT min(id) FROM frames)"));
  PgArchive a;
  ASSERT_TRUE(a.Open(uri_, {}).ok());
  const Status s = a.CheckIntegrity();
  EXPECT_EQ(s.code, StatusCode::kCannotRead);
  EXPECT_EQ(s.text, "damaged: 1 receptions without a frame");
}

TEST_F(PgArchiveTest, APackerPacksOnItsOwnThreadWhenAsked) {
  ImportFrames(5000);
  Connection c = Connect(uri_);
  TrendPacker packer(uri_);
  EXPECT_TRUE(packer.Idle());
  EXPECT_EQ(Number(c.get(), "SELECT count(*) FROM trend_blocks"), 0);
  packer.Request();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!packer.Idle() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(packer.Idle());
  // One complete block of ids, a row for each kind of telemetry frame.
  EXPECT_EQ(Number(c.get(), "SELECT count(*) FROM trend_blocks"), 2);
  EXPECT_EQ(Number(c.get(), "SELECT sum(frames) FROM trend_blocks"), 4095);
}

TEST_F(PgArchiveTest, AServerRestartIsMetByANewConnection) {
  PgArchive a;
  ArchiveOpenOptions o;
  o.writable = true;
  ASSERT_TRUE(a.Open(uri_, o).ok());
  ASSERT_TRUE(Cluster().Pause());
  ArchiveStats st;
  const Status down = a.Stats(st);
  EXPECT_FALSE(down.ok());
  ASSERT_TRUE(Cluster().Resume());
  const Status up = a.Stats(st);
  EXPECT_TRUE(up.ok()) << up.text;
}

// A store that stops the server once its first commit is through, as a server restarted in
// the middle of an import.
class StopAfterFirstCommit : public PgArchive {
 public:
  Status Commit() override {
    Status s = PgArchive::Commit();
    if (s.ok() && !stopped_) stopped_ = Cluster().Pause();
    return s;
  }

 private:
  bool stopped_ = false;
};

TEST_F(PgArchiveTest, AnImportCutByAServerRestartCountsWhatItCommittedAndARerunCompletesIt) {
  constexpr int kFrames = static_cast<int>(Importer::kCommitEvery) + 700;
  const fs::path capture =
      test::WriteFile(folder_ / "long.kss", CaptureOf(1000, kFrames, "2017-10-08 12:00:00"));
  StopAfterFirstCommit a;
  ArchiveOpenOptions o;
  o.writable = true;
  ASSERT_TRUE(a.Open(uri_, o).ok());
  FileImportReport cut;
  const Status failed = Importer(a, "DL1ABC").ImportFile(capture, cut);
  ASSERT_TRUE(Cluster().Resume());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.code, StatusCode::kCannotWrite);
  EXPECT_EQ(failed.text.find('\n'), std::string::npos) << failed.text;
  EXPECT_NE(failed.text.find("connection to the server is lost"), std::string::npos) << failed.text;
  // What was committed is counted, in the report and in the import's row; nothing else is.
  EXPECT_EQ(cut.frames, Importer::kCommitEvery);
  EXPECT_EQ(cut.new_frames, Importer::kCommitEvery);
  std::vector<ArchiveImport> found;
  ASSERT_TRUE(a.FindImport(cut.import_id, found).ok());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].new_frames, Importer::kCommitEvery);
  EXPECT_EQ(found[0].receptions, Importer::kCommitEvery);
  ArchiveStats st;
  ASSERT_TRUE(a.Stats(st).ok());
  EXPECT_EQ(st.frames_per_kind[0], Importer::kCommitEvery);

  // The same file again takes in the rest, and meets what the first run stored.
  FileImportReport rest;
  const Status again = Importer(a, "DL1ABC").ImportFile(capture, rest);
  ASSERT_TRUE(again.ok()) << again.text;
  EXPECT_EQ(rest.frames, kFrames);
  EXPECT_EQ(rest.new_frames, kFrames - Importer::kCommitEvery);
  EXPECT_EQ(rest.known_receptions, Importer::kCommitEvery);
  ASSERT_TRUE(a.Stats(st).ok());
  EXPECT_EQ(st.frames_per_kind[0], kFrames);
  EXPECT_EQ(st.receptions, kFrames);
  EXPECT_TRUE(a.CheckIntegrity().ok());
}

TEST_F(PgArchiveTest, TwoWritersInADeadlockBothEndStored) {
  ArchiveOpenOptions o;
  o.writable = true;
  PgArchive a, b;
  ASSERT_TRUE(a.Open(uri_, o).ok());
  ASSERT_TRUE(b.Open(uri_, o).ok());
  int64_t source_a = 0, source_b = 0;
  ASSERT_TRUE(a.SourceId("DL1ABC", "live", source_a).ok());
  ASSERT_TRUE(b.SourceId("G4XYZ", "live", source_b).ok());
  const auto words = test::RampWords(kTlm1Channels);
  const std::string one = test::Tlm1Frame(1, words), two = test::Tlm1Frame(2, words);
  AddResult r;
  // Each holds one frame and then wants the other's: the server ends one of them, which runs
  // its transaction again once the other has committed.
  ASSERT_TRUE(a.Begin().ok());
  ASSERT_TRUE(a.AddFrame({one, ArchiveKind::kTlm1, 10}, source_a, r).ok());
  ASSERT_TRUE(b.Begin().ok());
  ASSERT_TRUE(b.AddFrame({two, ArchiveKind::kTlm1, 20}, source_b, r).ok());
  Status from_a;
  std::thread other([&] {
    AddResult ra;
    from_a = a.AddFrame({two, ArchiveKind::kTlm1, 11}, source_a, ra);
    if (from_a.ok()) from_a = a.Commit();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Status from_b = b.AddFrame({one, ArchiveKind::kTlm1, 21}, source_b, r);
  if (from_b.ok()) from_b = b.Commit();
  other.join();
  EXPECT_TRUE(from_a.ok()) << from_a.text;
  EXPECT_TRUE(from_b.ok()) << from_b.text;
  ArchiveStats st;
  ASSERT_TRUE(a.Stats(st).ok());
  EXPECT_EQ(st.frames_per_kind[0], 2);
  EXPECT_EQ(st.receptions, 4);
  EXPECT_TRUE(a.CheckIntegrity().ok());
  // The server counted the deadlock (its statistics arrive within a second or so).
  Connection c = Connect(uri_);
  int64_t deadlocks = 0;
  for (int i = 0; i < 50 && deadlocks == 0; ++i) {
    PGresult* d = PQexec(
        c.get(), "SELECT deadlocks FROM pg_stat_database WHERE datname = current_database()");
    deadlocks = std::atoll(PQgetvalue(d, 0, 0));
    PQclear(d);
    if (deadlocks == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(deadlocks, 1);
}

TEST_F(PgArchiveTest, TheCommandLineImportsIntoAndQueriesTheDatabase) {
  const auto words = test::RampWords(kTlm1Channels);
  const fs::path capture =
      test::WriteFile(folder_ / "pass.kss", test::TimestampRecord("2017-10-08 12:01:05") +
                                                test::Tlm1Record(1507464100, words) +
                                                test::Tlm1Record(1507464110, words));
  // A password given in the URI is never shown.
  const std::string with_password =
      "postgresql://tervalis:hunter2@" + uri_.substr(uri_.find('@') + 1);
  test::CliRun run = test::RunCli(folder_.path(), {"archive", "import", "--db", with_password,
                                                   "--station", "DL1ABC", capture.string()});
  ASSERT_EQ(run.status, 0) << run.err << run.out;
  EXPECT_NE(run.out.find("2 frames, 2 new"), std::string::npos) << run.out;
  run = test::RunCli(folder_.path(), {"archive", "query", "--db", uri_, "--channel", "3"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("2017-10-08T12:01:40"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("DL1ABC"), std::string::npos) << run.out;
  run = test::RunCli(folder_.path(), {"archive", "stats", "--db", with_password});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.find("hunter2"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("tervalis@127.0.0.1"), std::string::npos) << run.out;
  // A database that is not there: one line naming it, without the password.
  run = test::RunCli(folder_.path(), {"archive", "stats", "--db", with_password + "_none"});
  EXPECT_NE(run.status, 0);
  EXPECT_EQ(run.err.find("hunter2"), std::string::npos) << run.err;
}

TEST(ArchiveLocationTest, TellsDatabasesFromFilesAndHidesPasswords) {
  const struct {
    const char* location;
    bool postgres;
    const char* shown;
  } cases[] = {
      {"archive.sqlite", false, "archive.sqlite"},
      {"/data/tervalis/archive.sqlite", false, "/data/tervalis/archive.sqlite"},
      {"postgresql://db.example/tervalis", true, "postgresql://db.example/tervalis"},
      {"postgres://me:s3cret@db.example:5433/tervalis", true,
       "postgres://me@db.example:5433/tervalis"},
      {"postgresql://me@db.example/t?password=s3cret&sslmode=require", true,
       "postgresql://me@db.example/t?sslmode=require"},
      {"host=db.example dbname=tervalis password=s3cret user=me", true,
       "host=db.example dbname=tervalis user=me"},
      {"dbname=tervalis password='a b\\'c'", true, "dbname=tervalis"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    EXPECT_EQ(IsPostgresLocation(c.location), c.postgres);
    EXPECT_EQ(ShownLocation(c.location), c.shown);
  }
}

TEST(ArchiveLocationTest, MessagesLoseThePasswordsOfTheirLocation) {
  const struct {
    const char* text;
    const char* location;
    const char* cleaned;
  } cases[] = {
      {"invalid percent-encoded token: \"s3%zzt\"", "postgres://me:s3%zzt@db/t",
       "invalid percent-encoded token: \"***\""},
      {"bad: s3cret s3cret", "postgresql://me@db/t?password=s3cret&sslmode=require",
       "bad: *** ***"},
      {"missing \"=\" after \"password=a b'c x\"", "dbname=t password='a b\\'c' x",
       "missing \"=\" after \"password=*** x\""},
      {"no password here", "archive.sqlite", "no password here"},
      {"empty: ", "postgresql://me:@db/t", "empty: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    EXPECT_EQ(WithoutPassword(c.text, c.location), c.cleaned);
  }
}

}  // namespace
}  // namespace tervalis
