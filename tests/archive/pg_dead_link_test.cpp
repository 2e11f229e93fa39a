// A database server that vanishes without closing the connection, as behind a pulled cable. The
// test runs in a network namespace of its own, where taking the loopback interface down cuts
// the link to a private cluster started inside it: packets go unanswered, and nothing outside
// the test sees a change.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "archive/archive_store.h"
#include "archive/background_archiver.h"
#include "archive/live_archiver.h"
#include "support/capture_builders.h"
#include "support/pg_cluster.h"

namespace tervalis {
namespace {

using namespace std::chrono_literals;

// Takes the namespace's loopback interface up or down; false when it could not.
bool SetLoopback(bool up) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  if (ok) {
    request.ifr_flags =
        static_cast<short>(up ? request.ifr_flags | IFF_UP : request.ifr_flags & ~IFF_UP);
    ok = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  }
  close(fd);
  return ok;
}

// Waits up to a minute for done; false if it never came.
template <typename Done>
bool WaitFor(Done done) {
  for (int i = 0; i < 600 && !done(); ++i) std::this_thread::sleep_for(100ms);
  return done();
}

// A private cluster in a network namespace of the test's own, its loopback up. The whole process
// goes into the namespace, so these tests have an executable of their own.
class PgDeadLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (unshare(CLONE_NEWNET) != 0 || !SetLoopback(true)) {
      GTEST_SKIP() << "no network namespace of its own: " << std::strerror(errno);
    }
    cluster_ = std::make_unique<test::PgCluster>();
    ASSERT_TRUE(cluster_->Started()) << cluster_->Problem();
    uri_ = cluster_->NewDatabase();
    ASSERT_FALSE(uri_.empty()) << cluster_->Problem();
  }
  // A live archiver of the test's database that tries a lost server again at every flush.
  std::unique_ptr<LiveArchiver> OpenArchiver() {
    auto archiver = std::make_unique<LiveArchiver>("DL1ABC");
    archiver->SetReconnectPause(0ms, 0ms);
    EXPECT_TRUE(archiver->Open(uri_).ok());
    return archiver;
  }
  // Hands n bulletins to archiver, a second apart.
  template <typename Archiver>
  void Add(Archiver& archiver, int n) {
    for (int i = 0; i < n; ++i, now_ += 1000) {
      archiver.Add(test::Ax25Frame("LSTAT", "QTV7-1", "N" + std::to_string(now_)),
                   ArchiveKind::kLog, now_, "TNC");
    }
  }
  std::unique_ptr<test::PgCluster> cluster_;
  std::string uri_;
  int64_t now_ = 1797128100000;
};

TEST_F(PgDeadLinkTest, ALivePassMeetsAPulledCableAndStoresItsFramesOnceTheLinkIsBack) {
  std::unique_ptr<LiveArchiver> owned = OpenArchiver();
  LiveArchiver& archiver = *owned;
  Add(archiver, 3);
  ASSERT_TRUE(archiver.Flush().ok());

  // The flush's statement goes unanswered: the connection gives the server up, and the frames
  // wait (without the connection's timeouts this flush waited for a quarter of an hour).
  ASSERT_TRUE(SetLoopback(false));
  Add(archiver, 2);
  EXPECT_EQ(archiver.Flush().code, StatusCode::kCannotWrite);
  EXPECT_EQ(archiver.Queued(), 2u);
  EXPECT_NE(archiver.ProblemText().find("(2 frames waiting)"), std::string::npos)
      << archiver.ProblemText();

  ASSERT_TRUE(SetLoopback(true));
  Add(archiver, 1);
  Status back = archiver.Flush();
  // The first try after the link is back may still meet what is left of the dead connection.
  if (!back.ok()) back = archiver.Flush();
  EXPECT_TRUE(back.ok()) << back.text;
  EXPECT_EQ(archiver.Queued(), 0u);
  EXPECT_EQ(archiver.NewFrames(), 6);

  Status s;
  std::unique_ptr<ArchiveStore> store = OpenArchiveStore(uri_, {}, s);
  ASSERT_TRUE(s.ok()) << s.text;
  ArchiveStats stats;
  ASSERT_TRUE(store->Stats(stats).ok());
  EXPECT_EQ(stats.receptions, 6);
}

// The window hands its frames to an archiving thread: while that thread is stuck on a dead
// connection, handing over frames and reading the status never wait for it.
TEST_F(PgDeadLinkTest, FramesHandedToTheArchivingThreadNeverWaitForADeadServer) {
  std::atomic<int> told{0};
  BackgroundArchiver archiver(OpenArchiver(), [&] { ++told; });
  Add(archiver, 3);
  archiver.Flush();
  ASSERT_TRUE(WaitFor([&] { return archiver.NewFrames() == 3 && told == 1; }));

  ASSERT_TRUE(SetLoopback(false));
  Add(archiver, 2);
  archiver.Flush();
  ASSERT_TRUE(WaitFor([&] { return archiver.Busy(); }));
  Add(archiver, 1);
  EXPECT_EQ(archiver.Queued(), 3u);
  EXPECT_EQ(archiver.ProblemText(), "");
  // All of that happened while the thread was still waiting for the server.
  EXPECT_TRUE(archiver.Busy());
  ASSERT_TRUE(WaitFor([&] { return !archiver.Busy(); }));
  EXPECT_NE(archiver.ProblemText().find("(3 frames waiting)"), std::string::npos)
      << archiver.ProblemText();

  ASSERT_TRUE(SetLoopback(true));
  ASSERT_TRUE(WaitFor([&] {
    archiver.Flush();
    return archiver.NewFrames() == 6;
  })) << archiver.ProblemText();
  archiver.Stop();
  EXPECT_EQ(archiver.Queued(), 0u);
  EXPECT_EQ(archiver.ProblemText(), "");
  EXPECT_EQ(told, 2);
}

}  // namespace
}  // namespace tervalis
