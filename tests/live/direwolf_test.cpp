// The whole station chain: a pass as on-air audio, decoded by Dire Wolf (a software TNC),
// served over KISS TCP to tervalis-cli live.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "live/kiss_deframer.h"
#include "live_feed_support.h"
#include "sim/air_audio.h"
#include "support/test_peers.h"

namespace tervalis {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Audio sample rate shared by the Dire Wolf configuration, the generated air audio and the silence
// block.
constexpr int kRate = 48000;

// Keeps the contents of KISS data frames (command 0) in stream order; these are what the live
// client is expected to report.
std::vector<std::string> DataFrames(std::string_view capture) {
  std::vector<std::string> frames;
  KissDeframer d([&](uint8_t command, std::string_view content) {
    if (command == 0) frames.emplace_back(content);
  });
  d.Feed(capture);
  return frames;
}

// Reinterprets each 16-bit sample as two bytes in host byte order, the raw stream Dire Wolf reads
// from stdin.
std::string Pcm(const std::vector<int16_t>& samples) {
  return {reinterpret_cast<const char*>(samples.data()), samples.size() * 2};
}

// Counts overlapping matches too, since each search restarts one byte after the last hit.
size_t Count(const std::string& text, std::string_view part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Dire Wolf reading audio from a pipe, fed silence whenever there is nothing else to send, since
// it ends at the end of its input.
class DireWolf {
 public:
  DireWolf(const fs::path& dir, int baud, uint16_t port, int run) {
    // Dire Wolf cuts a configuration path at 99 characters: the file gets a short name.
    conf_ = fs::temp_directory_path() /
            ("tervalis-dw-" + std::to_string(::getpid()) + "-" + std::to_string(port) + ".conf");
    const fs::path& conf = conf_;
    // Audio comes from stdin with no output device, and KISS is served on the test's port.
    std::ofstream(conf) << "ADEVICE stdin null\nARATE " << kRate << "\nMODEM " << baud
                        << "\nAGWPORT 0\nKISSPORT " << port << "\n";
    // Logs are named by run, so a restarted TNC does not overwrite the first one's output.
    process_ = std::make_unique<test::ChildProcess>(
        std::vector<std::string>{"direwolf", "-c", conf.string(), "-t", "0", "-q", "hd"},
        dir / ("direwolf" + std::to_string(run) + ".err"),
        dir / ("direwolf" + std::to_string(run) + ".out"));
    // The queue is swapped out under the lock so Send never waits on a pipe write; a failed write
    // means the process is gone and ends the feeder.
    feeder_ = std::thread([this] {
      // kRate / 50 = 960 samples, or 1920 bytes.
      const std::string silence(kRate / 50 * 2, '\0');  // 20 ms
      while (!stop_) {
        std::string audio;
        {
          std::lock_guard lock(mutex_);
          audio.swap(queued_);
        }
        if (!test::SendAll(process_->In(), audio.empty() ? silence : audio)) return;
        if (audio.empty()) std::this_thread::sleep_for(5ms);
      }
    });
  }
  ~DireWolf() {
    // The feeder is joined before the process is killed, so it never writes to a process being
    // torn down.
    stop_ = true;
    feeder_.join();
    process_->Kill(SIGTERM);
    process_->Wait(5s);
    std::error_code ignored;
    fs::remove(conf_, ignored);
  }
  void Send(std::string pcm) {
    std::lock_guard lock(mutex_);
    queued_ += pcm;
  }

 private:
  fs::path conf_;
  std::unique_ptr<test::ChildProcess> process_;
  std::mutex mutex_;
  std::string queued_;
  std::atomic<bool> stop_{false};
  std::thread feeder_;
};

class DireWolfTest : public testing::TestWithParam<int> {
 protected:
  // A write to a pipe whose reader has exited then fails with an error instead of ending the test
  // binary.
  void SetUp() override { signal(SIGPIPE, SIG_IGN); }

  // Counts connection lines in the client's log cumulatively, so after one restart the caller
  // waits for 2; it polls every 20 ms for up to 20 s.
  bool WaitForConnections(size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (Count(test::ReadWhole((dir_.path() / "cli.err").string()), ": connected\n") >= n) {
        return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  std::vector<nlohmann::json> ReadFrames(test::ChildProcess& cli, size_t n) {
    std::vector<nlohmann::json> frames;
    std::string line;
    // Stops early when no line comes within 30 s, so callers compare the size with what they asked
    // for.
    while (frames.size() < n && cli.ReadLine(line, 30s)) {
      frames.push_back(nlohmann::json::parse(line));
    }
    return frames;
  }

  test::TestFolder dir_;
};

TEST_P(DireWolfTest, EveryFrameOfAPassArrivesAndDecodesAsTheFileLoad) {
  const int baud = GetParam();
  const std::string capture = test::ShortPassCapture();
  const std::vector<std::string> frames = DataFrames(capture);
  const uint16_t port = test::FreeRegisteredPort();
  // The client starts before its TNC and connects once the TNC is up.
  test::ChildProcess cli({TERVALIS_CLI, "live", "tcp://127.0.0.1:" + std::to_string(port),
                          "--frames", std::to_string(frames.size())},
                         dir_.path() / "cli.err");
  // Lets the client start before the TNC opens its port.
  std::this_thread::sleep_for(200ms);
  DireWolf tnc(dir_.path(), baud, port, 1);
  ASSERT_TRUE(WaitForConnections(1));
  tnc.Send(Pcm(AirAudio(frames, baud == 1200 ? AirModem::kAfsk1200 : AirModem::kG3ruh9600, kRate)));
  const std::vector<nlohmann::json> got = ReadFrames(cli, frames.size());
  // The client exits on its own once it has reported the number of frames given by --frames.
  EXPECT_EQ(cli.Wait(10s), 0);
  ASSERT_EQ(got.size(), frames.size()) << test::ReadWhole((dir_.path() / "cli.err").string());
  test::ExpectSamePass(test::NdjsonOf(got), test::FileLoadOf(capture));
}

TEST_P(DireWolfTest, TheClientReconnectsWhenTheTncRestartsMidPass) {
  const int baud = GetParam();
  const std::string capture = test::ShortPassCapture();
  const std::vector<std::string> frames = DataFrames(capture);
  // With 7 frames, 3 go to the first TNC and 4 to the restarted one.
  const size_t half = frames.size() / 2;
  const std::vector<std::string> first(frames.begin(), frames.begin() + half);
  const std::vector<std::string> second(frames.begin() + half, frames.end());
  const AirModem modem = baud == 1200 ? AirModem::kAfsk1200 : AirModem::kG3ruh9600;
  const uint16_t port = test::FreeRegisteredPort();
  test::ChildProcess cli({TERVALIS_CLI, "live", "tcp://127.0.0.1:" + std::to_string(port),
                          "--frames", std::to_string(frames.size())},
                         dir_.path() / "cli.err");
  std::vector<nlohmann::json> got;
  {
    // Leaving this block destroys the TNC mid-pass, which closes its connection; a second run then
    // serves the same port.
    DireWolf tnc(dir_.path(), baud, port, 1);
    ASSERT_TRUE(WaitForConnections(1));
    tnc.Send(Pcm(AirAudio(first, modem, kRate)));
    got = ReadFrames(cli, half);
    ASSERT_EQ(got.size(), half);
  }
  DireWolf restarted(dir_.path(), baud, port, 2);
  ASSERT_TRUE(WaitForConnections(2)) << test::ReadWhole((dir_.path() / "cli.err").string());
  restarted.Send(Pcm(AirAudio(second, modem, kRate)));
  for (nlohmann::json& f : ReadFrames(cli, frames.size() - half)) got.push_back(std::move(f));
  EXPECT_EQ(cli.Wait(10s), 0);
  ASSERT_EQ(got.size(), frames.size());
  test::ExpectSamePass(test::NdjsonOf(got), test::FileLoadOf(capture));
  const std::string err = test::ReadWhole((dir_.path() / "cli.err").string());
  // The drop must show in the client's log as a close by the TNC.
  EXPECT_NE(err.find("closed by the TNC"), std::string::npos) << err;
}

// Each test runs once per modem: AFSK at 1200 baud and G3RUH at 9600.
INSTANTIATE_TEST_SUITE_P(Bauds, DireWolfTest, testing::Values(1200, 9600));

}  // namespace
}  // namespace tervalis
