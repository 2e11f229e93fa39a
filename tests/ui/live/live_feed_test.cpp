/*
 * Runs LiveFeed against a scripted TNC on a local socket, with a fake view that records every call
 * the feed makes to the window. Each test builds a World holding the reader state, stores and view
 * the feed writes into. It then turns the Qt event loop with RunUntil until the expected frames
 * and view calls have arrived, because the feed hands its results to the GUI thread.
 */
#include "ui/live_feed.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/capture_builders.h"
#include "support/test_peers.h"

namespace tervalis {
namespace {

using namespace std::chrono_literals;

// Keeps each call: log lines with their box, counts of record shows and graph redraws, and the
// last status text.
struct FakeView : LiveView {
  void AppendLiveLine(LogBox box, std::string_view line) override {
    lines.emplace_back(box, std::string(line));
  }
  void ShowNewRecords() override { ++shows; }
  void RedrawLiveGraph() override { ++redraws; }
  void ShowLiveStatus(const QString& text) override { status = text; }
  std::vector<std::pair<LogBox, std::string>> lines;
  int shows = 0;
  int redraws = 0;
  QString status;
};

// Runs the event loop until done() holds; false when the time runs out. Also measures the
// longest time between two turns of the loop.
template <typename Done>
bool RunUntil(Done done, std::chrono::milliseconds timeout, qint64* longest_gap_ms = nullptr) {
  QElapsedTimer total;
  total.start();
  QElapsedTimer gap;
  gap.start();
  while (!done()) {
    if (total.elapsed() > timeout.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // restart() returns the time since the previous turn, so the maximum is the longest single
    // processEvents call plus one done() check.
    if (longest_gap_ms != nullptr) *longest_gap_ms = std::max(*longest_gap_ms, gap.restart());
  }
  return true;
}

// Groups what a LiveFeed writes into. Each test creates it before the feed, so the feed is
// destroyed first while these still exist.
struct World {
  KissReaderState reader;
  TelemetryStores stores;
  FakeView view;
};

TEST(LiveFeedTest, FramesArriveOnTheGuiThreadAndFillTheStoresAndBoxes) {
  test::TestFolder dir;
  test::ScriptedServer server([](int fd, int) {
    test::SendAll(fd, test::Capture({test::BulletinRecord("LSTAT", "up"),
                                     test::Tlm1Record(5, test::RampWords(72)),
                                     test::Tlm1Record(6, test::RampWords(72))}));
    test::WaitForPeerClose(fd, 10s);
  });
  auto world = std::make_unique<World>();
  LiveFeed feed(*ParseTncSource(server.Uri()), {RecordTarget::Kind::kFolder, dir.path()}, 10min,
                world->reader, world->stores, world->view);
  // Three frames arrive: one bulletin and two TLMI-1 records. The bulletin becomes the only log
  // line, and the records go to the stores.
  ASSERT_TRUE(RunUntil([&] { return feed.Frames() == 3 && world->view.shows > 0; }, 5s));
  EXPECT_EQ(world->stores.Tlm1Count, 2);
  ASSERT_EQ(world->view.lines.size(), 1u);
  EXPECT_TRUE(world->view.lines[0].second.ends_with(": up"));
  // The graph redraw is waited for on its own, separately from the record show.
  ASSERT_TRUE(RunUntil([&] { return world->view.redraws > 0; }, 2s));
  EXPECT_EQ(feed.StatusText().toStdString(), "TNC 127.0.0.1:" + std::to_string(server.Port()) +
                                                 ": connected, 3 frames, last 0 s ago");
  EXPECT_FALSE(feed.RecordingFile().isEmpty());
}

TEST(LiveFeedTest, ABurstOfTenThousandFramesLosesNoneAndKeepsTheLoopTurning) {
  std::string burst;
  for (int i = 0; i < 10000; ++i) burst += test::Tlm1Record(i, test::RampWords(72));
  test::ScriptedServer server([&](int fd, int) {
    test::SendAll(fd, burst);
    test::WaitForPeerClose(fd, 20s);
  });
  auto world = std::make_unique<World>();
  // An empty record target is given here, because this test only counts frames.
  LiveFeed feed(*ParseTncSource(server.Uri()), {}, 10min, world->reader, world->stores,
                world->view);
  qint64 longest_gap = 0;
  ASSERT_TRUE(RunUntil([&] { return feed.Frames() == 10000; }, 20s, &longest_gap));
  EXPECT_EQ(world->stores.Tlm1Count, 10000);
  // Far fewer updates than frames: each run of queued frames gets one.
  EXPECT_LT(world->view.shows, 10000);
  // The longest gap goes into the test report; it is not checked against a limit.
  RecordProperty("longest_gap_ms", static_cast<int>(longest_gap));
}

TEST(LiveFeedTest, SaysAtOnceWhenItCannotRecordAndWhenTheTncRefuses) {
  test::TestFolder dir;
  // A plain file sits where a folder is needed, so the recording folder file/passes cannot be
  // made.
  std::ofstream(dir.path() / "file") << "x";
  auto world = std::make_unique<World>();
  // A free port with nothing listening, so every connect is refused.
  const uint16_t port = test::FreePort();
  LiveFeed feed(*ParseTncSource("tcp://127.0.0.1:" + std::to_string(port)),
                {RecordTarget::Kind::kFolder, dir.path() / "file" / "passes"}, 10min, world->reader,
                world->stores, world->view);
  // This is checked before any event is processed, so the feed says it cannot record during
  // construction.
  EXPECT_TRUE(world->view.status.contains("not recording")) << world->view.status.toStdString();
  ASSERT_TRUE(RunUntil([&] { return world->view.status.contains("retrying in 1 s"); }, 5s));
  EXPECT_TRUE(world->view.status.startsWith("TNC 127.0.0.1:" + QString::number(port) +
                                            ": connection refused, retrying in 1 s"));
}

}  // namespace
}  // namespace tervalis
