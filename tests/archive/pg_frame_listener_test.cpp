// The listener for new frames against a PostgreSQL cluster of the test's own: notifications of
// another connection's commits, a server that goes down and comes back, a server not there.
#include "archive/pg_frame_listener.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "archive/pg_archive.h"
#include "support/capture_builders.h"
#include "support/pg_cluster.h"

namespace tervalis {
namespace {

using namespace std::chrono_literals;

test::PgCluster& Cluster() {
  static test::PgCluster cluster;
  return cluster;
}

// The listener's events until until() holds of them, or deadline passes; what was seen, merged.
FrameListenerEvents WaitFor(PgFrameListener& listener,
                            const std::function<bool(const FrameListenerEvents&)>& until,
                            std::chrono::seconds deadline) {
  FrameListenerEvents seen;
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!until(seen) && std::chrono::steady_clock::now() < end) {
    const FrameListenerEvents e = listener.Wait(200ms);
    seen.frames |= e.frames;
    seen.catch_up |= e.catch_up;
    seen.lost |= e.lost;
    seen.back |= e.back;
    if (!e.problem.empty()) seen.problem = e.problem;
  }
  return seen;
}

class PgFrameListenerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Cluster().Started()) << Cluster().Problem(); }

  // Commits frames of on-board times first to first + count - 1 on a connection of its own, as
  // another station's program does.
  static void CommitFrames(uint32_t first, uint32_t count) {
    PgArchive writer;
    ArchiveOpenOptions o;
    o.writable = true;
    ASSERT_TRUE(writer.Open(Cluster().Uri(), o).ok());
    int64_t source = 0;
    ASSERT_TRUE(writer.SourceId("DL1ABC", "live", source).ok());
    ASSERT_TRUE(writer.Begin().ok());
    const auto words = test::RampWords(kTlm1Channels);
    AddResult r;
    for (uint32_t t = first; t < first + count; ++t) {
      ASSERT_TRUE(
          writer.AddFrame({test::Tlm1Frame(t, words), ArchiveKind::kTlm1, t}, source, r).ok());
    }
    const Status s = writer.Commit();
    ASSERT_TRUE(s.ok()) << s.text;
  }

  // The highest frame id in the archive, read on a connection of its own.
  static int64_t HighestFrameId() {
    std::unique_ptr<PGconn, decltype(&PQfinish)> c(PQconnectdb(Cluster().Uri().c_str()), &PQfinish);
    PGresult* r = PQexec(c.get(), "SELECT max(id) FROM frames");
    const int64_t id = PQresultStatus(r) == PGRES_TUPLES_OK ? std::stoll(PQgetvalue(r, 0, 0)) : -1;
    PQclear(r);
    return id;
  }
};

TEST_F(PgFrameListenerTest, AnotherConnectionsCommitReachesItWithTheHighestNewId) {
  PgFrameListener listener(Cluster().Uri());
  listener.Start();
  // The first LISTEN asks for a catch-up too: commits before it are not notified.
  const FrameListenerEvents up = WaitFor(
      listener, [](const FrameListenerEvents& e) { return e.catch_up; }, 30s);
  ASSERT_TRUE(up.catch_up);
  EXPECT_TRUE(listener.Listening());
  EXPECT_FALSE(up.lost);
  EXPECT_GE(listener.Socket(), 0);

  CommitFrames(100, 3);
  const FrameListenerEvents got = WaitFor(
      listener, [](const FrameListenerEvents& e) { return e.frames; }, 30s);
  ASSERT_TRUE(got.frames);
  EXPECT_EQ(listener.HighestId(), HighestFrameId());
  const int64_t first = listener.HighestId();

  // Two commits before the listener reads: it keeps the higher id.
  CommitFrames(200, 2);
  CommitFrames(300, 1);
  WaitFor(
      listener, [&](const FrameListenerEvents&) { return listener.HighestId() > first + 2; }, 30s);
  EXPECT_EQ(listener.HighestId(), HighestFrameId());
  EXPECT_EQ(listener.HighestId(), first + 3);
}

TEST_F(PgFrameListenerTest, AfterTheServerRestartsItListensAgainAndAsksForACatchUp) {
  PgFrameListener listener(Cluster().Uri());
  listener.Start();
  ASSERT_TRUE(WaitFor(
                  listener, [](const FrameListenerEvents& e) { return e.catch_up; }, 30s)
                  .catch_up);

  ASSERT_TRUE(Cluster().Pause());
  const FrameListenerEvents down = WaitFor(
      listener, [](const FrameListenerEvents& e) { return e.lost; }, 30s);
  EXPECT_TRUE(down.lost);
  EXPECT_FALSE(down.problem.empty());
  EXPECT_FALSE(listener.Listening());
  // While the server is away the listener waits to try again: the caller has a time to wake at.
  EXPECT_TRUE(listener.NextDue().has_value());

  ASSERT_TRUE(Cluster().Resume());
  const FrameListenerEvents back = WaitFor(
      listener, [](const FrameListenerEvents& e) { return e.back; }, 90s);
  EXPECT_TRUE(back.back);
  EXPECT_TRUE(back.catch_up);
  EXPECT_FALSE(back.lost);
  ASSERT_TRUE(listener.Listening());

  CommitFrames(400, 2);
  ASSERT_TRUE(WaitFor(
                  listener, [](const FrameListenerEvents& e) { return e.frames; }, 30s)
                  .frames);
  EXPECT_EQ(listener.HighestId(), HighestFrameId());
}

TEST(PgFrameListenerNoServerTest, SaysWhyOnceAndNeverNamesThePassword) {
  // Port 1 of this machine refuses at once.
  PgFrameListener listener("postgresql://tervalis:hunter2@127.0.0.1:1/tervalis");
  listener.Start();
  const FrameListenerEvents e = WaitFor(
      listener, [](const FrameListenerEvents& seen) { return seen.lost; }, 30s);
  ASSERT_TRUE(e.lost);
  EXPECT_FALSE(e.problem.empty());
  EXPECT_EQ(e.problem.find("hunter2"), std::string::npos) << e.problem;
  EXPECT_EQ(listener.Socket(), -1);
  ASSERT_TRUE(listener.NextDue().has_value());
  // Trying again fails again, without saying so a second time.
  const FrameListenerEvents again = WaitFor(
      listener, [](const FrameListenerEvents&) { return false; }, std::chrono::seconds(3));
  EXPECT_FALSE(again.lost);
  EXPECT_FALSE(listener.Listening());
}

}  // namespace
}  // namespace tervalis
