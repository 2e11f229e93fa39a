/*
 * Runs every forwarding-queue test on both an SQLite file and a PostgreSQL database through a
 * parameterised fixture. QueuedArchive opens a writable store, builds a queue on it, registers two
 * server URLs and installs a reception hook, so each reception AddFrame stores is queued once for
 * each server, held while hold is set. Tests read the queue through Counts, Due, NextTry and
 * ForEachWaiting, and change its rows with the Mark calls, ReleaseHeld, Forget and LockServer.
 */
#include "archive/forward_queue.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "archive/live_archiver.h"
#include "support/capture_builders.h"
#include "support/cli_runner.h"
#include "support/pg_cluster.h"

namespace tervalis {
namespace {

namespace fs = std::filesystem;

constexpr ForwardState kWaiting = ForwardState::kWaiting;

// Returns -1 when the server index is past the returned counts, so a missing server is not
// mistaken for an empty one.
int64_t Count(ForwardQueue& queue, size_t server_index, ForwardState state) {
  std::vector<ForwardServerCounts> counts;
  EXPECT_TRUE(queue.Counts(counts).ok());
  return server_index < counts.size() ? counts[server_index].count[static_cast<size_t>(state)] : -1;
}

// One cluster for the whole run of this program; each test takes a database of its own.
test::PgCluster& Cluster() {
  // Started on first use and shared by every PostgreSQL test.
  static test::PgCluster cluster;
  return cluster;
}

std::unique_ptr<ArchiveStore> OpenStore(const std::string& location, bool writable) {
  ArchiveOpenOptions open;
  open.writable = writable;
  Status s;
  std::unique_ptr<ArchiveStore> store = OpenArchiveStore(location, open, s);
  EXPECT_TRUE(s.ok()) << s.text;
  return store;
}

// An archive with a forwarding queue for two servers, whose receptions are queued as added.
struct QueuedArchive {
  explicit QueuedArchive(const std::string& location)
      : archive(OpenStore(location, true)), queue(MakeForwardQueue(*archive)) {
    EXPECT_TRUE(queue->Open().ok());
    for (const char* url : {"http://127.0.0.1:1/a", "http://127.0.0.1:1/b"}) {
      int64_t id = 0;
      EXPECT_TRUE(queue->ServerId(url, id).ok());
      servers.push_back(id);
    }
    // The hook captures this, so a QueuedArchive must stay where it was built. It reads hold on
    // each call, so setting hold affects only later receptions.
    archive->SetReceptionHook([this](int64_t frame, int64_t source, int64_t received) {
      return queue->Enqueue(servers, frame, source, received, hold);
    });
    EXPECT_TRUE(archive->SourceId("DL1ABC", "pass.kss", source).ok());
  }
  // Each call commits its own transaction, which fires the hook for a new reception.
  void Add(const std::string& bytes, std::optional<int64_t> received) {
    AddResult result;
    ASSERT_TRUE(archive->Begin().ok());
    ASSERT_TRUE(archive->AddFrame({bytes, ArchiveKind::kOther, received}, source, result).ok());
    ASSERT_TRUE(archive->Commit().ok());
  }

  std::unique_ptr<ArchiveStore> archive;
  std::unique_ptr<ForwardQueue> queue;
  std::vector<int64_t> servers;
  int64_t source = 0;
  bool hold = false;
};

// The queue on every store: an SQLite file and a PostgreSQL database.
class ForwardQueueTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (std::string(GetParam()) == "postgresql") {
      // Fails the test with the cluster's reason when PostgreSQL could not be started.
      ASSERT_TRUE(Cluster().Started()) << Cluster().Problem();
      location_ = Cluster().NewDatabase();
      ASSERT_FALSE(location_.empty()) << Cluster().Problem();
    } else {
      location_ = (dir_ / "archive.sqlite").string();
    }
  }

  test::TestFolder dir_;
  std::string location_;
};

INSTANTIATE_TEST_SUITE_P(Stores, ForwardQueueTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return std::string(info.param); });

TEST_P(ForwardQueueTest, EachReceptionIsQueuedOncePerServer) {
  QueuedArchive a(location_);
  const std::string frame = test::Ax25Frame("LSTAT", "QTV7-1", "hello");
  a.Add(frame, 1000);
  a.Add(frame, 1000);  // the same reception again: no second row
  a.Add(frame, 2000);  // received again later: a reception of its own
  a.Add(test::Ax25Frame("LSTAT", "QTV7-1", "no time"), std::nullopt);
  // The same reception added twice queues once, so 1000 and 2000 give two waiting rows for each
  // server, and the untimed frame counts as kNoTime.
  for (size_t s = 0; s < 2; ++s) {
    EXPECT_EQ(Count(*a.queue, s, kWaiting), 2);
    EXPECT_EQ(Count(*a.queue, s, ForwardState::kNoTime), 1);
  }
  std::vector<ForwardItem> due;
  ASSERT_TRUE(a.queue->Due(a.servers[0], 0, 10, due).ok());
  ASSERT_EQ(due.size(), 2u);
  EXPECT_EQ(due[0].bytes, frame);
}

TEST_P(ForwardQueueTest, AnswersMoveARowAndRetriesWaitTheirTurn) {
  QueuedArchive a(location_);
  for (int i = 0; i < 3; ++i)
    a.Add(test::Ax25Frame("LSTAT", "QTV7-1", std::to_string(i)), 1000 + i);
  std::vector<ForwardItem> due;
  ASSERT_TRUE(a.queue->Due(a.servers[0], 0, 10, due).ok());
  ASSERT_EQ(due.size(), 3u);
  ASSERT_TRUE(a.queue->MarkSent(due[0], "201", 5000).ok());
  ASSERT_TRUE(a.queue->MarkRefused(due[1], "400 Bad callsign", 5000).ok());
  // The retry keeps the row waiting until 10000, as the Due calls below show. Since it is answered
  // last, its 503 becomes the server's last answer.
  ASSERT_TRUE(a.queue->MarkRetry(due[2], "503", 10000, 5000).ok());
  EXPECT_EQ(Count(*a.queue, 0, ForwardState::kSent), 1);
  EXPECT_EQ(Count(*a.queue, 0, ForwardState::kRefused), 1);
  EXPECT_EQ(Count(*a.queue, 0, kWaiting), 1);
  // The other server's rows are untouched by the first one's answers.
  EXPECT_EQ(Count(*a.queue, 1, kWaiting), 3);

  ASSERT_TRUE(a.queue->Due(a.servers[0], 9999, 10, due).ok());
  EXPECT_TRUE(due.empty());
  ASSERT_TRUE(a.queue->Due(a.servers[0], 10000, 10, due).ok());
  ASSERT_EQ(due.size(), 1u);
  // The retry counted one try.
  EXPECT_EQ(due[0].tries, 1);
  int64_t next = 0;
  ASSERT_TRUE(a.queue->NextTry(a.servers[0], next).ok());
  EXPECT_EQ(next, 10000);

  std::vector<ForwardServerCounts> counts;
  ASSERT_TRUE(a.queue->Counts(counts).ok());
  EXPECT_EQ(counts[0].last_answer, "503");
}

TEST_P(ForwardQueueTest, HeldReceptionsWaitForRelease) {
  QueuedArchive a(location_);
  a.hold = true;
  a.Add(test::Ax25Frame("LSTAT", "QTV7-1", "held"), 1000);
  EXPECT_EQ(Count(*a.queue, 0, ForwardState::kHeld), 1);
  std::vector<ForwardItem> due;
  ASSERT_TRUE(a.queue->Due(a.servers[0], 1 << 30, 10, due).ok());
  EXPECT_TRUE(due.empty());
  int64_t released = 0;
  ASSERT_TRUE(a.queue->ReleaseHeld(released).ok());
  // One held row for each of the two servers makes 2 released.
  EXPECT_EQ(released, 2);
  EXPECT_EQ(Count(*a.queue, 0, kWaiting), 1);
}

TEST_P(ForwardQueueTest, ForgettingAnImportTakesItsReceptionsOutOfTheQueue) {
  QueuedArchive a(location_);
  ArchiveImport import;
  import.path = import.absolute_path = "/x/pass.kss";
  import.type = "capture";
  ASSERT_TRUE(a.archive->StartImport(import).ok());
  AddResult result;
  ASSERT_TRUE(a.archive
                  ->AddFrame({test::Ax25Frame("LSTAT", "QTV7-1", "x"), ArchiveKind::kOther, 1000},
                             a.source, result)
                  .ok());
  ASSERT_TRUE(a.archive->Commit().ok());
  a.archive->EndImport();
  EXPECT_EQ(Count(*a.queue, 0, kWaiting), 1);
  ForgetResult forgot;
  // Forget also removes the import's reception from the queue.
  ASSERT_TRUE(a.archive->Forget({import.id}, forgot).ok());
  EXPECT_EQ(Count(*a.queue, 0, kWaiting), 0);
}

TEST_P(ForwardQueueTest, EveryWaitingReceptionIsReadOnceWhateverTheBacklog) {
  QueuedArchive a(location_);
  // More receptions than one read of the queue takes at a time.
  constexpr int kFrames = 1200;
  AddResult result;
  ASSERT_TRUE(a.archive->Begin().ok());
  for (int i = 0; i < kFrames; ++i) {
    const std::string f = test::Ax25Frame("LSTAT", "QTV7-1", std::to_string(i));
    // The index i gives every frame distinct bytes, so a set of bytes can show that each was read
    // exactly once.
    ASSERT_TRUE(a.archive->AddFrame({f, ArchiveKind::kOther, 1000 + i}, a.source, result).ok());
  }
  ASSERT_TRUE(a.archive->Commit().ok());
  std::set<std::string> seen;
  int64_t calls = 0;
  ASSERT_TRUE(a.queue
                  ->ForEachWaiting(a.servers[1],
                                   [&](const ForwardItem& item) {
                                     seen.insert(item.bytes);
                                     ++calls;
                                   })
                  .ok());
  EXPECT_EQ(calls, kFrames);
  EXPECT_EQ(seen.size(), static_cast<size_t>(kFrames));
}

TEST_P(ForwardQueueTest, OneProgramAtATimeSendsAServersReceptions) {
  QueuedArchive a(location_);
  // A second QueuedArchive has its own store connection, and so acts as another program.
  auto other = std::make_unique<QueuedArchive>(location_);
  bool taken = false;
  ASSERT_TRUE(other->queue->LockServer(a.servers[0], taken).ok());
  EXPECT_TRUE(taken);
  // Taken again by its holder; refused to another; another server's is free.
  ASSERT_TRUE(other->queue->LockServer(a.servers[0], taken).ok());
  EXPECT_TRUE(taken);
  ASSERT_TRUE(a.queue->LockServer(a.servers[0], taken).ok());
  EXPECT_FALSE(taken);
  ASSERT_TRUE(a.queue->LockServer(a.servers[1], taken).ok());
  EXPECT_TRUE(taken);
  // The holder ends: its lock goes with it.
  other.reset();
  ASSERT_TRUE(a.queue->LockServer(a.servers[0], taken).ok());
  EXPECT_TRUE(taken);
}

TEST_P(ForwardQueueTest, ALiveArchiverQueuesWhatItArchivesAndHoldsWhatTheClockCannotVouchFor) {
  bool synchronised = false;
  LiveArchiver archiver("DL1ABC");
  // The predicate holds a reception while it returns true, so the frame added before synchronised
  // is set is held and the one after it waits.
  archiver.ForwardTo({"http://127.0.0.1:1/a"}, [&] { return !synchronised; });
  ASSERT_TRUE(archiver.Open(location_).ok());
  archiver.Add(test::Ax25Frame("LSTAT", "QTV7-1", "1"), ArchiveKind::kOther, 1797128100999, "tnc");
  synchronised = true;
  archiver.Add(test::Ax25Frame("LSTAT", "QTV7-1", "2"), ArchiveKind::kOther, 1797128101999, "tnc");
  ASSERT_TRUE(archiver.Flush().ok());

  // A separate read-only store shows what Flush wrote.
  std::unique_ptr<ArchiveStore> archive = OpenStore(location_, false);
  ASSERT_NE(archive, nullptr);
  std::unique_ptr<ForwardQueue> queue = MakeForwardQueue(*archive);
  ASSERT_TRUE(queue->Open().ok());
  EXPECT_EQ(Count(*queue, 0, ForwardState::kHeld), 1);
  EXPECT_EQ(Count(*queue, 0, kWaiting), 1);
}

}  // namespace
}  // namespace tervalis
