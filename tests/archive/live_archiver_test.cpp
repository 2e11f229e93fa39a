#include "archive/live_archiver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "archive/importer.h"
#include "live/live_session.h"
#include "support/archive_support.h"
#include "support/capture_builders.h"
#include "support/cli_runner.h"
#include "support/pg_cluster.h"

namespace tervalis {
namespace {

using namespace std::chrono_literals;

namespace fs = std::filesystem;

TEST(ArchiveLiveWantedTest, ConfIniDecidesAndWithoutItAnExistingArchive) {
  test::TestFolder dir;
  const fs::path there = test::WriteFile(dir / "archive.sqlite", "");
  const fs::path missing = dir / "none.sqlite";
  const struct {
    std::optional<bool> setting;
    fs::path path;
    bool wanted;
  } cases[] = {
      {std::nullopt, there, true}, {std::nullopt, missing, false}, {std::nullopt, {}, false},
      {true, missing, true},       {false, there, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ(ArchiveLiveWanted(c.setting, c.path), c.wanted);
  }
  // A database is not a file that may be missing: naming it is enough.
  EXPECT_TRUE(ArchiveLiveWanted(std::nullopt, "postgresql://tervalis@127.0.0.1:5433/tervalis"));
  EXPECT_FALSE(ArchiveLiveWanted(false, "host=127.0.0.1 dbname=tervalis"));
}

// Opens the archive as another program would and starts writing, which holds its write lock.
bool HoldWriteLock(Archive& other, const fs::path& path) {
  ArchiveOpenOptions writable;
  writable.writable = true;
  return other.Open(path, writable).ok() && other.Begin().ok();
}

std::string Bulletin(std::string_view text) { return test::Ax25Frame("LSTAT", "QTV7-1", text); }

TEST(LiveArchiverTest, AFeedAndAnImportOfItsRecordingKeepEachReceptionOnce) {
  test::TestFolder dir;
  // A pass recorded into a folder, each frame archived as it comes, some of them late in their
  // second: the archive keeps the second the recording's timestamp records name.
  LiveArchiver archiver;
  ASSERT_TRUE(archiver.Open(dir / "archive.sqlite").ok());
  KissReaderState reader;
  auto stores = std::make_unique<TelemetryStores>();
  int64_t now = 1797128100999;  // 2026-12-13 02:15:00.999 UTC
  struct Forward : LiveSessionListener {
    void OnFrame(const LiveFrame& f) override {
      archiver->Add(f.content, f.kind, f.received_ms,
                    LiveSourceName(session->Recorder().CurrentFile(), "127.0.0.1:8001"));
    }
    LiveArchiver* archiver = nullptr;
    LiveSession* session = nullptr;
  } forward;
  forward.archiver = &archiver;
  LiveSessionOptions options;
  options.record = {RecordTarget::Kind::kFolder, dir / "passes"};
  options.now_ms = [&] { return now; };
  LiveSession session(options, reader, *stores, forward);
  forward.session = &session;
  const std::vector<uint16_t> words = test::RampWords(72);
  const std::string frames[] = {
      test::Tlm1Frame(1507464000, words),
      Bulletin("BAT OK"),
      test::Tlm1Frame(1507464010, words),
      test::Tlm2Frame(1507464010, test::RampWords(63)),
      Bulletin("BAT OK"),  // the same bulletin again, a second later: a second reception
  };
  for (const std::string& f : frames) {
    session.OnKissFrame(0, f);
    now += 1000;
  }
  session.EndPass();
  ASSERT_TRUE(archiver.Flush().ok());
  EXPECT_EQ(archiver.NewFrames(), 4);
  EXPECT_EQ(archiver.Queued(), 0u);
  EXPECT_EQ(archiver.ProblemText(), "");

  Archive archive;
  ArchiveOpenOptions writable;
  writable.writable = true;
  ASSERT_TRUE(archive.Open(dir / "archive.sqlite", writable).ok());
  Importer importer(archive, "");
  FileImportReport report;
  const fs::path recording = *fs::directory_iterator(dir / "passes");
  ASSERT_TRUE(importer.ImportFile(recording, report).ok());
  EXPECT_EQ(report.frames, 5);
  EXPECT_EQ(report.new_frames, 0);
  EXPECT_EQ(report.duplicates, 0);
  EXPECT_EQ(report.known_receptions, 5);
  ArchiveStats stats;
  ASSERT_TRUE(archive.Stats(stats).ok());
  EXPECT_EQ(stats.receptions, 5);
  EXPECT_EQ(stats.frames_per_kind[static_cast<int>(ArchiveKind::kTlm1)], 2);
  EXPECT_EQ(stats.frames_per_kind[static_cast<int>(ArchiveKind::kTlm2)], 1);
}

TEST(LiveArchiverTest, FramesWaitWhileAnotherProgramWritesAndGoInAfterwards) {
  test::TestFolder dir;
  LiveArchiver archiver;
  ASSERT_TRUE(archiver.Open(dir / "archive.sqlite").ok());
  Archive other;
  ASSERT_TRUE(HoldWriteLock(other, dir / "archive.sqlite"));

  archiver.Add(Bulletin("ONE"), ArchiveKind::kLog, 1797128100000, "TNC 127.0.0.1:8001");
  archiver.Add(Bulletin("TWO"), ArchiveKind::kLog, 1797128101000, "TNC 127.0.0.1:8001");
  const Status busy = archiver.Flush();
  EXPECT_EQ(busy.code, StatusCode::kCannotWrite);
  EXPECT_EQ(archiver.Queued(), 2u);
  EXPECT_NE(archiver.ProblemText().find("another program is writing to it (2 frames waiting)"),
            std::string::npos)
      << archiver.ProblemText();

  ASSERT_TRUE(other.Commit().ok());
  // A slice stores the oldest frames first.
  EXPECT_TRUE(archiver.Flush(1).ok());
  EXPECT_EQ(archiver.Queued(), 1u);
  EXPECT_EQ(archiver.NewFrames(), 1);
  EXPECT_TRUE(archiver.Flush().ok());
  EXPECT_EQ(archiver.Queued(), 0u);
  EXPECT_EQ(archiver.NewFrames(), 2);
  EXPECT_EQ(archiver.ProblemText(), "");
}

TEST(LiveArchiverTest, AnArchiveBusyWhenTheFeedStartsIsOpenedOnceItIsFree) {
  test::TestFolder dir;
  ASSERT_TRUE(test::MakeEmptyArchive(dir / "archive.sqlite"));
  Archive other;
  ASSERT_TRUE(HoldWriteLock(other, dir / "archive.sqlite"));
  LiveArchiver archiver;
  EXPECT_EQ(archiver.Open(dir / "archive.sqlite").code, StatusCode::kCannotWrite);
  archiver.Add(Bulletin("ONE"), ArchiveKind::kLog, 1797128100000, "f");
  EXPECT_FALSE(archiver.Flush().ok());
  EXPECT_EQ(archiver.Queued(), 1u);
  ASSERT_TRUE(other.Commit().ok());
  EXPECT_TRUE(archiver.Flush().ok());
  EXPECT_EQ(archiver.NewFrames(), 1);
  EXPECT_EQ(test::ArchivedFrames(dir / "archive.sqlite"), 1);
}

TEST(LiveArchiverTest, AFullQueueCountsWhatItDrops) {
  test::TestFolder dir;
  LiveArchiver archiver;
  ASSERT_TRUE(archiver.Open(dir / "archive.sqlite").ok());
  Archive other;
  ASSERT_TRUE(HoldWriteLock(other, dir / "archive.sqlite"));
  const std::string frame = Bulletin("X");
  for (size_t i = 0; i < LiveArchiver::kMaxQueued + 2; ++i) {
    archiver.Add(frame, ArchiveKind::kLog, 1797128100000 + static_cast<int64_t>(i) * 1000, "f");
  }
  EXPECT_FALSE(archiver.Flush().ok());
  EXPECT_EQ(archiver.Queued(), LiveArchiver::kMaxQueued);
  EXPECT_EQ(archiver.Dropped(), 2);
  EXPECT_NE(archiver.ProblemText().find("2 frames not archived"), std::string::npos);
}

TEST(LiveArchiverTest, AFileThatIsNotAnArchiveIsNeitherUsedNorChanged) {
  test::TestFolder dir;
  const std::string text = "callsign,grid\nDL1ABC,JO62\n";
  const fs::path path = test::WriteFile(dir / "stations.csv", text);
  LiveArchiver archiver;
  EXPECT_EQ(archiver.Open(path).code, StatusCode::kRefused);
  archiver.Add(Bulletin("ONE"), ArchiveKind::kLog, 1797128100000, "f");
  EXPECT_FALSE(archiver.Flush().ok());
  EXPECT_EQ(archiver.Queued(), 0u);
  EXPECT_EQ(
      archiver.ProblemText().rfind("not archiving: " + path.string() + ": is not an archive", 0),
      0u)
      << archiver.ProblemText();
  EXPECT_EQ(test::ReadFile(path), text);
}

TEST(LiveArchiverTest, ADatabaseServerRestartingInAPassLosesNoFrameAndStoresEachOnce) {
  test::PgCluster cluster;
  ASSERT_TRUE(cluster.Started()) << cluster.Problem();
  const std::string uri = cluster.NewDatabase();
  ASSERT_FALSE(uri.empty()) << cluster.Problem();
  // The password (which the test cluster does not ask for) is never shown.
  const std::string with_password = "postgresql://tervalis:secret@" + uri.substr(uri.find('@') + 1);
  LiveArchiver archiver("DL1ABC");
  archiver.SetReconnectPause(0ms, 0ms);
  archiver.ForwardTo({"http://127.0.0.1:1/a"}, [] { return false; });
  ASSERT_TRUE(archiver.Open(with_password).ok());
  int64_t now = 1797128100000;
  auto add = [&](int n) {
    for (int i = 0; i < n; ++i, now += 1000) {
      archiver.Add(Bulletin("N" + std::to_string(now)), ArchiveKind::kLog, now, "TNC");
    }
  };
  add(3);
  ASSERT_TRUE(archiver.Flush().ok());

  ASSERT_TRUE(cluster.Pause());
  add(4);
  for (int flush = 0; flush < 2; ++flush) {
    EXPECT_EQ(archiver.Flush().code, StatusCode::kCannotWrite);
    add(1);
  }
  EXPECT_EQ(archiver.Queued(), 6u);
  EXPECT_EQ(archiver.ProblemText(),
            "not archiving: " + uri + ": server unreachable (6 frames waiting)");

  ASSERT_TRUE(cluster.Resume());
  add(1);
  const Status back = archiver.Flush();
  EXPECT_TRUE(back.ok()) << back.text;
  EXPECT_EQ(archiver.Queued(), 0u);
  EXPECT_EQ(archiver.NewFrames(), 10);
  EXPECT_EQ(archiver.ProblemText(), "");
  // Frames of a flush whose commit went unanswered are added again: nothing is stored or
  // counted twice.
  now = 1797128100000;
  add(2);
  ASSERT_TRUE(archiver.Flush().ok());
  EXPECT_EQ(archiver.NewFrames(), 10);

  Status s;
  std::unique_ptr<ArchiveStore> store = OpenArchiveStore(uri, {}, s);
  ASSERT_TRUE(s.ok()) << s.text;
  ArchiveStats stats;
  ASSERT_TRUE(store->Stats(stats).ok());
  EXPECT_EQ(stats.receptions, 10);
  EXPECT_EQ(stats.frames_per_kind[static_cast<int>(ArchiveKind::kLog)], 10);
  std::unique_ptr<ForwardQueue> queue = MakeForwardQueue(*store);
  ASSERT_TRUE(queue->Open().ok());
  std::vector<ForwardServerCounts> counts;
  ASSERT_TRUE(queue->Counts(counts).ok());
  ASSERT_EQ(counts.size(), 1u);
  EXPECT_EQ(counts[0].count[static_cast<size_t>(ForwardState::kWaiting)], 10);
}

TEST(LiveArchiverTest, ADatabaseServerDownWhenThePassStartsGetsItsFramesOnceItIsUp) {
  test::PgCluster cluster;
  ASSERT_TRUE(cluster.Started()) << cluster.Problem();
  const std::string uri = cluster.NewDatabase();
  ASSERT_TRUE(cluster.Pause());
  LiveArchiver archiver;
  // Out of reach, the server is tried again only after a pause: a flush meanwhile keeps the
  // frames and says why without waiting on the network.
  archiver.SetReconnectPause(400ms, 400ms);
  EXPECT_EQ(archiver.Open(uri).code, StatusCode::kCannotWrite);
  archiver.Add(Bulletin("ONE"), ArchiveKind::kLog, 1797128100000, "f");
  EXPECT_FALSE(archiver.Flush().ok());
  EXPECT_EQ(archiver.ProblemText(),
            "not archiving: " + uri + ": server unreachable (1 frame waiting)");
  ASSERT_TRUE(cluster.Resume());
  EXPECT_FALSE(archiver.Flush().ok());
  EXPECT_EQ(archiver.Queued(), 1u);
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(archiver.Flush().ok());
  EXPECT_EQ(archiver.NewFrames(), 1);
}

}  // namespace
}  // namespace tervalis
