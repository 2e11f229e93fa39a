// The live feed in the real window, offscreen, from a local KISS server on a thread of its own:
//   live_latency_p99_ms      a TLMI-1 frame written by the server until the window's counter
//                            and value boxes show it, at 20 frames/s (99th percentile);
//   live_burst_max_stall_ms  10,000 frames in one burst: the longest gap between two turns of
//                            the event loop, measured by a 1 ms timer;
//   live_burst_lost          frames of that burst that never reached the window.
// The same three again with every frame forwarded to a local HTTP server that takes 200 ms to
// answer each one (live_forward_latency_p99_ms, live_forward_burst_max_stall_ms,
// live_forward_burst_lost): forwarding runs on threads of its own and must not slow the window.
// The frames are the data frames of a capture. Prints one JSON object on stdout.
//   live_window_bench CAPTURE
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "capture/capture_load.h"
#include "live/kiss_deframer.h"
#include "ui/form1.h"
#include "ui/live_controller.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string KissDataRecord(std::string_view content) {
  std::string out = "\xC0";
  out += '\0';
  for (char c : content) {
    if (c == '\xC0') {
      out += "\xDB\xDC";
    } else if (c == '\xDB') {
      out += "\xDB\xDD";
    } else {
      out += c;
    }
  }
  out += '\xC0';
  return out;
}

// A KISS server on 127.0.0.1 that accepts one client.
class Server {
 public:
  Server() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 1);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~Server() {
    if (fd_ >= 0) ::close(fd_);
    ::close(listener_);
  }
  std::string Uri() const { return "tcp://127.0.0.1:" + std::to_string(port_); }
  void Accept() { fd_ = ::accept(listener_, nullptr, nullptr); }
  bool Send(std::string_view bytes) const {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

 private:
  int listener_ = -1;
  int fd_ = -1;
  uint16_t port_ = 0;
};

// Counts TLMI-1 frames as a capture load decodes them, one record at a time.
struct Counter : tervalis::CaptureListener {
  bool WantsValues() const override { return false; }
};

tervalis::Form1Options Options(const QString& dir) {
  tervalis::Form1Options options;
  options.program_dir = dir;
  options.locale = QLocale(QLocale::English, QLocale::UnitedStates);
  return options;
}

// Runs the event loop until done() holds or the time runs out.
template <typename Done>
bool RunUntil(Done done, std::chrono::seconds timeout) {
  const auto end = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

struct Figures {
  double p99 = -1;
  double max_stall_ms = 0;
  int64_t lost = 0;
};

Figures Measure(const QString& home, const std::vector<std::string>& records,
                const std::vector<size_t>& tlm1_records, size_t burst_frames);

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: live_window_bench CAPTURE\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string capture{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::string> records;
  tervalis::KissDeframer deframer([&](uint8_t command, std::string_view content) {
    if ((command & 0x0F) == 0) records.push_back(KissDataRecord(content));
  });
  deframer.Feed(capture);
  constexpr size_t kBurst = 10'000;
  constexpr int kLatencyTlm1Frames = 200;
  if (records.size() < kBurst) {
    std::fprintf(stderr, "the capture holds fewer than %zu data frames\n", kBurst);
    return 1;
  }

  // Which records are TLMI-1 frames, for the latency run.
  std::vector<size_t> tlm1_records;
  {
    tervalis::KissReaderState reader;
    auto stores = std::make_unique<tervalis::TelemetryStores>();
    Counter counter;
    tervalis::CaptureDecoder decoder(reader, *stores, counter);
    for (size_t i = 0; i < records.size() && tlm1_records.size() < kLatencyTlm1Frames; ++i) {
      const int64_t before = stores->Tlm1Count;
      decoder.Feed({reinterpret_cast<const uint8_t*>(records[i].data()), records[i].size()});
      if (stores->Tlm1Count != before) tlm1_records.push_back(i);
    }
  }

  // Settings and recordings stay in a folder of the bench's own.
  QTemporaryDir home;
  setenv("XDG_CONFIG_HOME", (home.path() + "/config").toLocal8Bit().constData(), 1);
  setenv("XDG_DATA_HOME", (home.path() + "/data").toLocal8Bit().constData(), 1);
  QApplication app(argc, argv);
  const Figures plain = Measure(home.path(), records, tlm1_records, kBurst);

  // The same with forwarding to a slow server, as conf.ini beside the program asks for it.
  httplib::Server collector;
  collector.set_keep_alive_max_count(1000000);
  collector.Post("/api/telemetry/", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    res.status = 201;
  });
  const int port = collector.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { collector.listen_after_bind(); });
  std::ofstream(home.path().toStdString() + "/conf.ini")
      << "CALLSIGN=DL1ABC\nLOCATOR=JO62qm\nNORAD_ID=99999\nFORWARD_UNSYNCED_CLOCK=YES\n"
      << "FORWARD=http://127.0.0.1:" << port << "/api/telemetry/\n";
  const Figures forwarding = Measure(home.path(), records, tlm1_records, kBurst);
  collector.stop();
  serving.join();

  std::printf(
      "{\"live_latency_p99_ms\": %.2f, \"live_burst_max_stall_ms\": %.2f, \"live_burst_lost\": "
      "%lld, \"live_forward_latency_p99_ms\": %.2f, \"live_forward_burst_max_stall_ms\": %.2f, "
      "\"live_forward_burst_lost\": %lld}\n",
      plain.p99, plain.max_stall_ms, static_cast<long long>(plain.lost), forwarding.p99,
      forwarding.max_stall_ms, static_cast<long long>(forwarding.lost));
  return 0;
}

namespace {

Figures Measure(const QString& home, const std::vector<std::string>& records,
                const std::vector<size_t>& tlm1_records, size_t burst_frames) {
  const size_t kBurst = burst_frames;
  // Latency: one frame every 50 ms; each TLMI-1 frame's time from send to shown.
  std::vector<double> latencies;
  {
    tervalis::Form1 form(Options(home));
    form.show();
    Server server;
    std::vector<std::atomic<int64_t>> sent(tlm1_records.size());
    const size_t last = tlm1_records.back();
    std::thread sender([&] {
      server.Accept();
      auto next = Clock::now();
      size_t t = 0;
      for (size_t i = 0; i <= last; ++i) {
        std::this_thread::sleep_until(next);
        next += std::chrono::milliseconds(50);
        if (t < tlm1_records.size() && tlm1_records[t] == i) {
          sent[t++] = Clock::now().time_since_epoch().count();
        }
        server.Send(records[i]);
      }
    });
    form.Live().Connect(*tervalis::ParseTncSource(server.Uri()));
    size_t shown = 0;
    QObject::connect(form.Text2(), &QLineEdit::textChanged, [&] {
      const auto now = Clock::now().time_since_epoch().count();
      const auto count = static_cast<size_t>(form.State().Stores.Tlm1Count);
      for (; shown < std::min(count, sent.size()); ++shown) {
        latencies.push_back(static_cast<double>(now - sent[shown]) / 1e6);
      }
    });
    RunUntil([&] { return shown >= tlm1_records.size(); }, std::chrono::seconds(60));
    sender.join();
  }
  std::sort(latencies.begin(), latencies.end());
  const double p99 = latencies.empty()
                         ? -1
                         : latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];

  // Burst: every frame at once; a 1 ms timer measures how long the loop is kept from turning.
  qint64 max_stall_ns = 0;
  int64_t lost = 0;
  {
    tervalis::Form1 form(Options(home));
    form.show();
    Server server;
    std::string burst;
    for (size_t i = 0; i < kBurst; ++i) burst += records[i];
    std::thread sender([&] {
      server.Accept();
      server.Send(burst);
    });
    form.Live().Connect(*tervalis::ParseTncSource(server.Uri()));
    RunUntil([&] { return form.Live().Feed()->Frames() > 0; }, std::chrono::seconds(10));
    QElapsedTimer since;
    since.start();
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
      max_stall_ns = std::max(max_stall_ns, since.nsecsElapsed());
      since.restart();
    });
    tick.start();
    RunUntil([&] { return form.Live().Feed()->Frames() >= kBurst; }, std::chrono::seconds(60));
    // A little longer, for the updates that follow the last frame.
    RunUntil([] { return false; }, std::chrono::seconds(1));
    lost = static_cast<int64_t>(kBurst) - static_cast<int64_t>(form.Live().Feed()->Frames());
    sender.join();
  }

  return {p99, static_cast<double>(max_stall_ns) / 1e6, lost};
}

}  // namespace
