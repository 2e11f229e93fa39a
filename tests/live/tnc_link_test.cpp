/*
 * Drives TncLink against scripted TCP peers and a pseudo-terminal pair, and checks what reaches
 * its listener: KISS frames, link state events with reasons and retry waits, oversized-frame
 * totals and the hint for a port that sends no KISS frames. LinkRig is the listener. It runs the
 * link on its own thread, records every callback under one mutex, and lets a test block on a
 * condition variable until enough frames, states or hints have arrived. Expected frames come from
 * feeding the same bytes straight to a KissDeframer, so the link must pass on exactly what it
 * reads, however the reads are split.
 */
#include "live/tnc_link.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <ctime>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "live/kiss_deframer.h"
#include "live/live_status.h"
#include "support/capture_builders.h"
#include "support/test_peers.h"

namespace tervalis {
namespace {

using namespace std::chrono_literals;
using test::Bytes;
using Frames = std::vector<std::pair<int, std::string>>;

// Short retry timing keeps the refusal test quick. That test expects waits that double from 20 ms
// and stop at 80 ms.
constexpr LinkTiming kQuick{20ms, 80ms, 2000ms};

// Runs a link on a thread of its own and keeps what it reports.
class LinkRig : public TncLinkListener {
 public:
  // link_ is declared after the recorded state and before thread_. So the link is built, and the
  // callbacks have a mutex and vectors to use, before the thread calls Run.
  explicit LinkRig(const std::string& uri, LinkTiming timing = kQuick)
      : link_(*ParseTncSource(uri), *this, timing), thread_([this] { link_.Run(); }) {}
  // The join is required here. Destroying a joinable std::thread ends the program, and the link
  // thread must finish before the members it calls back into are destroyed.
  ~LinkRig() override { Stop(); }

  // Tests may call this early. The destructor's later call then skips the join, because the thread
  // is no longer joinable.
  void Stop() {
    link_.Stop();
    if (thread_.joinable()) thread_.join();
  }

  void OnLinkEvent(const LinkEvent& e) override {
    std::lock_guard lock(mutex_);
    events_.push_back(e);
    // Each recorder notifies while holding the lock, so a waiter's predicate sees the new entry.
    changed_.notify_all();
  }
  void OnKissFrame(uint8_t command, std::string_view content) override {
    std::lock_guard lock(mutex_);
    frames_.emplace_back(command, std::string(content));
    changed_.notify_all();
  }
  void OnOversizedFrame(uint64_t total) override {
    std::lock_guard lock(mutex_);
    oversized_ = total;
  }

  void OnNoKissFrames(const std::string& hint) override {
    std::lock_guard lock(mutex_);
    hints_.push_back(hint);
    changed_.notify_all();
  }

  // Returns false if the timeout passes first. The predicate also absorbs spurious wakeups.
  bool WaitForHints(size_t n, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return hints_.size() >= n; });
  }
  std::vector<std::string> Hints() {
    std::lock_guard lock(mutex_);
    return hints_;
  }

  bool WaitForFrames(size_t n, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return frames_.size() >= n; });
  }
  // Counts all events of that state so far, so times = 2 waits for the second occurrence.
  bool WaitForState(LinkState state, int times, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return Count(state) >= times; });
  }
  Frames TakeFrames() {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  std::vector<LinkEvent> Events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  uint64_t Oversized() {
    std::lock_guard lock(mutex_);
    return oversized_;
  }

 private:
  int Count(LinkState state) const {
    int n = 0;
    for (const LinkEvent& e : events_) n += e.state == state;
    return n;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<LinkEvent> events_;
  Frames frames_;
  std::vector<std::string> hints_;
  uint64_t oversized_ = 0;
  TncLink link_;
  std::thread thread_;
};

// Reference decoding: the same bytes go through a KissDeframer in a single Feed, independent of
// how the link split its reads.
Frames Deframe(std::string_view stream) {
  Frames frames;
  KissDeframer d(
      [&](uint8_t c, std::string_view content) { frames.emplace_back(c, std::string(content)); });
  d.Feed(stream);
  return frames;
}

// Turns off Nagle's algorithm, so each small send leaves as its own segment instead of being
// merged with the next.
void NoDelay(int fd) {
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// A stream with every case at once: escapes, shared FENDs, empty frames, other commands.
std::string MixedStream() {
  // This yields nine frames. The five records give five. Of the raw bytes, the three FENDs in a
  // row give none. Then come 'x' under command 0, 'y' under command 0x10, and the eight bytes
  // under command 0x09, which the next FEND ends. Last, FESC TFEND decodes to a single 0xC0.
  std::string s;
  for (int i = 0; i < 5; ++i) {
    s += test::KissRecord(test::Ax25Frame("LSTAT", "QTV7-1", Bytes({'a' + i, 0xC0, 0xDB})));
  }
  s += Bytes({0xC0, 0xC0, 0xC0, 0x00, 'x', 0xC0, 0x10, 'y', 0xC0, 0x09, 1, 2, 3, 4, 5, 6, 7, 8});
  s += Bytes({0xC0, 0x00, 0xDB, 0xDC, 0xC0});
  return s;
}

TEST(TncLinkTest, AStreamSentOneByteASegmentArrivesWhole) {
  const std::string stream = MixedStream();
  test::ScriptedServer server([&](int fd, int) {
    NoDelay(fd);
    for (char b : stream) {
      test::SendAll(fd, std::string_view(&b, 1));
      // The pause keeps each byte in its own read, so the deframer's state must carry across
      // reads.
      std::this_thread::sleep_for(200us);
    }
    test::WaitForPeerClose(fd, 10s);
  });
  LinkRig rig(server.Uri());
  const Frames expected = Deframe(stream);
  ASSERT_EQ(expected.size(), 9u);
  ASSERT_TRUE(rig.WaitForFrames(expected.size()));
  EXPECT_EQ(rig.TakeFrames(), expected);
}

TEST(TncLinkTest, ManyFramesInOneSegmentAndAnEscapeSplitBetweenSegments) {
  std::string burst;
  for (int i = 0; i < 2000; ++i) burst += test::KissRecord(std::to_string(i));
  test::ScriptedServer server([&](int fd, int) {
    NoDelay(fd);
    test::SendAll(fd, burst);
    // The FESC ends this send and its TFEND starts the next one, 50 ms later. The split escape
    // must still decode to 0xC0 between 'a' and 'b'.
    test::SendAll(fd, Bytes({0xC0, 0x00, 'a', 0xDB}));
    std::this_thread::sleep_for(50ms);
    test::SendAll(fd, Bytes({0xDC, 'b', 0xC0}));
    test::WaitForPeerClose(fd, 10s);
  });
  LinkRig rig(server.Uri());
  ASSERT_TRUE(rig.WaitForFrames(2001));
  const Frames frames = rig.TakeFrames();
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(frames[i].second, std::to_string(i));
  EXPECT_EQ(frames[2000].second, Bytes({'a', 0xC0, 'b'}));
}

// Returns the resident set size in KiB from the VmRSS line of /proc/self/status, or 0 when that
// line is absent.
long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word) {
    if (word == "VmRSS:") {
      long kib = 0;
      status >> kib;
      return kib;
    }
  }
  return 0;
}

TEST(TncLinkTest, GarbageForeverCostsBoundedMemoryAndAnOversizedFrameIsDropped) {
  test::ScriptedServer server([&](int fd, int) {
    // Opens a data frame that the 100 MiB of 'g' never closes. The FEND in the final send ends it,
    // so it is dropped as oversized, and the frame "ok" after it still arrives.
    test::SendAll(fd, Bytes({0xC0, 0x00}));
    const std::string garbage(1 << 16, 'g');
    for (int i = 0; i < 1600; ++i) test::SendAll(fd, garbage);  // 100 MiB without a FEND
    test::SendAll(fd, Bytes({0xC0, 0x00, 'o', 'k', 0xC0}));
    test::WaitForPeerClose(fd, 10s);
  });
  const long before = ResidentKiB();
  LinkRig rig(server.Uri());
  ASSERT_TRUE(rig.WaitForFrames(1, 20s));
  EXPECT_EQ(rig.TakeFrames(), (Frames{{0, "ok"}}));
  EXPECT_EQ(rig.Oversized(), 1u);
  // Growth under 16 * 1024 KiB shows the link did not buffer the whole 100 MiB frame.
  EXPECT_LT(ResidentKiB() - before, 16 * 1024);
}

TEST(TncLinkTest, ASilentPeerCostsNoCpu) {
  test::ScriptedServer server([&](int fd, int) { test::WaitForPeerClose(fd, 10s); });
  LinkRig rig(server.Uri());
  ASSERT_TRUE(rig.WaitForState(LinkState::kConnected, 1));
  timespec a{};
  timespec b{};
  // Process CPU time counts every thread, both the link's and the server's, over one idle second.
  // A link that polled in a loop would pass 50 ms.
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &a);
  std::this_thread::sleep_for(1s);
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &b);
  const double cpu_ms = (b.tv_sec - a.tv_sec) * 1e3 + (b.tv_nsec - a.tv_nsec) / 1e6;
  EXPECT_LT(cpu_ms, 50.0);
}

TEST(TncLinkTest, ReconnectsAfterAResetAndAClose) {
  // n counts connections from 1. The first is reset, the second ends once this callback returns,
  // and the third stays open. That gives three frames and two losses, in that order.
  test::ScriptedServer server([&](int fd, int n) {
    test::SendAll(fd, test::KissRecord("frame " + std::to_string(n)));
    std::this_thread::sleep_for(100ms);
    if (n == 1) test::ResetConnection(fd);
    if (n == 3) test::WaitForPeerClose(fd, 10s);
  });
  LinkRig rig(server.Uri());
  ASSERT_TRUE(rig.WaitForFrames(3));
  EXPECT_EQ(rig.TakeFrames(), (Frames{{0, "frame 1"}, {0, "frame 2"}, {0, "frame 3"}}));
  std::vector<std::string> lost;
  for (const LinkEvent& e : rig.Events()) {
    if (e.state == LinkState::kLost) lost.push_back(e.reason);
  }
  EXPECT_EQ(lost, (std::vector<std::string>{"connection reset by peer", "closed by the TNC"}));
}

TEST(TncLinkTest, WaitsLongerAfterEachRefusalAndConnectsOnceTheTncIsUp) {
  // Nothing listens on this port, so each connect is refused until the server below starts on it.
  const uint16_t port = test::FreePort();
  LinkRig rig("tcp://127.0.0.1:" + std::to_string(port));
  ASSERT_TRUE(rig.WaitForState(LinkState::kWaiting, 5));
  std::vector<int64_t> waits;
  std::vector<std::string> text;
  for (const LinkEvent& e : rig.Events()) {
    if (e.state == LinkState::kWaiting) waits.push_back(e.wait.count());
    if (text.size() < 4) text.push_back(LinkStateText(e.state, e.reason, e.wait_seconds));
  }
  // More waits may have arrived before Events was read, so only the first five are compared.
  waits.resize(5);
  EXPECT_EQ(waits, (std::vector<int64_t>{20, 40, 80, 80, 80}));
  // The first wait is only 20 ms, yet it is still worded as 1 s.
  EXPECT_EQ(text, (std::vector<std::string>{"connecting", "connection refused", "retrying in 1 s",
                                            "connecting"}));
  // Starting a server on the same port lets the next retry connect and read its frame.
  test::ScriptedServer server(
      [&](int fd, int) {
        test::SendAll(fd, test::KissRecord("up"));
        test::WaitForPeerClose(fd, 10s);
      },
      port);
  ASSERT_TRUE(rig.WaitForFrames(1));
  EXPECT_EQ(rig.TakeFrames(), (Frames{{0, "up"}}));
  rig.Stop();
}

TEST(TncLinkTest, ReadsASerialLine) {
  test::TestFolder dir;
  const std::string a = (dir.path() / "a").string();
  const std::string b = (dir.path() / "b").string();
  auto socat = std::make_unique<test::ChildProcess>(
      std::vector<std::string>{"socat", "pty,raw,echo=0,link=" + a, "pty,raw,echo=0,link=" + b},
      dir.path() / "socat.err");
  // Waits up to 200 x 10 ms = 2 s for both pty links to appear.
  for (int i = 0; i < 200 && !(std::filesystem::exists(a) && std::filesystem::exists(b)); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  LinkRig rig("serial://" + a + "?baud=9600");
  ASSERT_TRUE(rig.WaitForState(LinkState::kConnected, 1));
  const int fd = ::open(b.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::string stream = MixedStream();
  // Sends seven bytes, then the rest, so a record is cut across two reads of the serial line.
  test::SendAll(fd, stream.substr(0, 7));
  std::this_thread::sleep_for(20ms);
  test::SendAll(fd, stream.substr(7));
  ASSERT_TRUE(rig.WaitForFrames(9));
  EXPECT_EQ(rig.TakeFrames(), Deframe(stream));
  ::close(fd);
  // The line goes away: the link says so and keeps trying.
  socat.reset();
  ASSERT_TRUE(rig.WaitForState(LinkState::kLost, 1));
  // A second wait means the link retried after the loss and is still going.
  ASSERT_TRUE(rig.WaitForState(LinkState::kWaiting, 2));
}

// What a port that speaks something else sends: HTTP text, then 100 KB without a FEND.
std::string HttpAndNoise(bool stray_fends) {
  // The stray bytes are written as two literals because a hex escape takes every hex digit after
  // it, so "\xC00" would not be one byte followed by '0'.
  std::string s = "HTTP/1.1 400 Bad Request\r\nContent-Type: text/html\r\n\r\n<html>";
  // Windows-1252 text with capital A grave is a FEND, and a stray one makes a "frame".
  if (stray_fends)
    s += "\xC0"
         "0 Voil\xC0 ";
  // Pads the text to 100 KiB with the top byte of a linear congruential generator, skipping 0xC0
  // so the noise itself holds no FEND.
  uint32_t x = 12345;
  while (s.size() < 100 * 1024) {
    x = x * 1103515245u + 12345u;
    const auto b = static_cast<char>(x >> 24);
    if (b != '\xC0') s += b;
  }
  return s;
}

TEST(TncLinkTest, APortWithoutKissFramesGetsAHintOnceAConnection) {
  // Runs once with plain noise and once with stray FENDs that cut frames out of the noise. Neither
  // run may produce a data frame or avoid the hint.
  for (const bool stray_fends : {false, true}) {
    SCOPED_TRACE(stray_fends);
    const std::string noise = HttpAndNoise(stray_fends);
    // Every connection gets the same noise. The first ends after sending and the second is held
    // open, so each of the two connections earns one hint.
    test::ScriptedServer server([&](int fd, int n) {
      test::SendAll(fd, noise);
      if (n == 2) test::WaitForPeerClose(fd, 10s);
    });
    LinkRig rig(server.Uri());
    ASSERT_TRUE(rig.WaitForHints(2));
    rig.Stop();
    EXPECT_EQ(rig.Hints(), std::vector<std::string>(
                               2, "no KISS frames from 127.0.0.1:" + std::to_string(server.Port()) +
                                      ": is this the TNC's KISS port? "
                                      "(Dire Wolf: 8001)"));
    int data_frames = 0;
    for (const auto& [command, content] : rig.TakeFrames()) {
      // Stray FENDs may yield frames, but none of them may count as TNC data.
      data_frames += IsTncDataFrame(static_cast<uint8_t>(command), content);
    }
    EXPECT_EQ(data_frames, 0);
  }
}

TEST(TncLinkTest, AKissPortGetsNoHintEvenWhenNoiseFollowsItsFrames) {
  std::string frames;
  for (int i = 0; i < 100; ++i) {
    frames += test::KissRecord(test::Ax25Frame("LSTAT", "QTV7-1", std::string(40, 'b')));
  }
  // The real frames alone exceed the no-frame threshold, and the noise is three times that
  // threshold. So only the frames seen before the noise can keep the hint away.
  ASSERT_GT(frames.size(), kiss::kNoFrameHintBytes);
  test::ScriptedServer server([&](int fd, int) {
    test::SendAll(fd, frames);
    test::SendAll(fd, std::string(3 * kiss::kNoFrameHintBytes, 'n'));
    test::SendAll(fd, test::KissRecord(test::Ax25Frame("LSTAT", "QTV7-1", "last")));
    test::WaitForPeerClose(fd, 10s);
  });
  LinkRig rig(server.Uri());
  // The noise arrives as one frame of another command between the last two.
  ASSERT_TRUE(rig.WaitForFrames(102));
  rig.Stop();
  EXPECT_EQ(rig.Hints(), std::vector<std::string>{});
}

}  // namespace
}  // namespace tervalis
