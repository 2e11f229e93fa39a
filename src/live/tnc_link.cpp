#include "live/tnc_link.h"

#include <array>
#include <asio.hpp>
#include <atomic>

#include "live/kiss_deframer.h"

namespace tervalis {
namespace {

// A message from the system in the form a status line continues it: "connection refused".
std::string Reason(const std::error_code& ec) {
  if (ec == asio::error::eof) return "closed by the TNC";
  std::string text = ec.message();
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
      !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

}  // namespace

std::string NoKissFramesHint(const TncSource& source) {
  if (source.kind == TncSource::Kind::kSerial) {
    return "no KISS frames from " + source.Label() + ": is the TNC in KISS mode at " +
           std::to_string(source.baud) + " baud?";
  }
  return "no KISS frames from " + source.Label() +
         ": is this the TNC's KISS port? (Dire Wolf: " + std::to_string(kDefaultKissPort) + ")";
}

struct TncLink::Impl {
  Impl(TncSource s, TncLinkListener& l, LinkTiming t)
      : source(std::move(s)),
        listener(l),
        timing(t),
        wait(t.first_wait),
        deframer([this](uint8_t command, std::string_view content) {
          if (IsTncDataFrame(command, content)) data_frame_seen = true;
          listener.OnKissFrame(command, content);
        }) {}

  void Start() {
    if (stopped) return;
    Report({LinkState::kConnecting, {}, 0, {}});
    ++attempt;
    if (source.kind == TncSource::Kind::kSerial) {
      OpenSerial();
      return;
    }
    const uint64_t this_attempt = attempt;
    connect_timer.expires_after(timing.connect_timeout);
    connect_timer.async_wait([this, this_attempt](const std::error_code& ec) {
      if (ec || this_attempt != attempt || connected) return;
      timed_out = true;
      resolver.cancel();
      socket.close();
    });
    timed_out = false;
    resolver.async_resolve(
        source.host_or_device, std::to_string(source.port),
        [this](const std::error_code& ec, asio::ip::tcp::resolver::results_type results) {
          if (stopped) return;
          if (ec) return Lost(timed_out ? "timed out" : Reason(ec));
          asio::async_connect(socket, results,
                              [this](const std::error_code& ec2, const asio::ip::tcp::endpoint&) {
                                if (stopped) return;
                                if (ec2) return Lost(timed_out ? "timed out" : Reason(ec2));
                                std::error_code ignored;
                                socket.set_option(asio::socket_base::keep_alive(true), ignored);
                                Connected();
                              });
        });
  }

  void OpenSerial() {
    std::error_code ec;
    serial.open(source.host_or_device, ec);
    if (!ec) serial.set_option(asio::serial_port::baud_rate(source.baud), ec);
    if (!ec) serial.set_option(asio::serial_port::character_size(8), ec);
    if (!ec) serial.set_option(asio::serial_port::parity(asio::serial_port::parity::none), ec);
    if (!ec) {
      serial.set_option(asio::serial_port::stop_bits(asio::serial_port::stop_bits::one), ec);
    }
    if (!ec) {
      serial.set_option(asio::serial_port::flow_control(asio::serial_port::flow_control::none), ec);
    }
    if (ec) {
      // Let the report run after this call returns, as a TCP failure's would.
      asio::post(io, [this, reason = Reason(ec)] { Lost(reason); });
      return;
    }
    Connected();
  }

  void Connected() {
    connected = true;
    connect_timer.cancel();
    wait = timing.first_wait;
    deframer.Reset();
    bytes_this_connection = 0;
    data_frame_seen = false;
    hinted = false;
    Report({LinkState::kConnected, {}, 0, {}});
    Read();
  }

  void Read() {
    auto handler = [this](const std::error_code& ec, size_t n) {
      if (stopped) return;
      if (ec) return Lost(Reason(ec));
      const uint64_t before = deframer.OversizedFrames();
      deframer.Feed(std::span<const uint8_t>(buffer.data(), n));
      if (stopped) return;
      if (deframer.OversizedFrames() != before) {
        listener.OnOversizedFrame(deframer.OversizedFrames());
      }
      // A port that speaks another protocol (HTTP, AGW, a terminal) sends bytes but no frames.
      bytes_this_connection += n;
      if (!data_frame_seen && !hinted && bytes_this_connection >= kiss::kNoFrameHintBytes) {
        hinted = true;
        listener.OnNoKissFrames(NoKissFramesHint(source));
        if (stopped) return;
      }
      Read();
    };
    if (source.kind == TncSource::Kind::kSerial) {
      serial.async_read_some(asio::buffer(buffer), handler);
    } else {
      socket.async_read_some(asio::buffer(buffer), handler);
    }
  }

  void Lost(const std::string& reason) {
    connected = false;
    connect_timer.cancel();
    CloseAll();
    deframer.Reset();
    Report({LinkState::kLost, reason, 0, {}});
    if (stopped) return;
    const auto this_wait = wait;
    wait = std::min(wait * 2, timing.longest_wait);
    Report({LinkState::kWaiting, {}, (this_wait.count() + 999) / 1000, this_wait});
    retry_timer.expires_after(this_wait);
    retry_timer.async_wait([this](const std::error_code& ec) {
      if (!ec) Start();
    });
  }

  void CloseAll() {
    std::error_code ignored;
    socket.close(ignored);
    serial.close(ignored);
  }

  void Report(const LinkEvent& event) {
    if (!stopped) listener.OnLinkEvent(event);
  }

  TncSource source;
  TncLinkListener& listener;
  LinkTiming timing;
  std::chrono::milliseconds wait;
  asio::io_context io;
  asio::ip::tcp::resolver resolver{io};
  asio::ip::tcp::socket socket{io};
  asio::serial_port serial{io};
  asio::steady_timer retry_timer{io};
  asio::steady_timer connect_timer{io};
  std::array<uint8_t, 64 * 1024> buffer{};
  KissDeframer deframer;
  std::atomic<bool> stopped{false};
  bool connected = false;
  bool timed_out = false;
  uint64_t attempt = 0;
  /// Bytes read on this connection, whether a data frame was among them, and whether the hint
  /// that the port may not speak KISS was given.
  uint64_t bytes_this_connection = 0;
  bool data_frame_seen = false;
  bool hinted = false;
};

TncLink::TncLink(TncSource source, TncLinkListener& listener, LinkTiming timing)
    : impl_(std::make_unique<Impl>(std::move(source), listener, timing)) {}

TncLink::~TncLink() = default;

void TncLink::Run() {
  if (impl_->stopped) return;
  asio::post(impl_->io, [this] { impl_->Start(); });
  // The work guard keeps run() going while the link waits for nothing but Stop().
  auto guard = asio::make_work_guard(impl_->io);
  impl_->io.run();
  impl_->CloseAll();
}

void TncLink::Stop() {
  impl_->stopped = true;
  impl_->io.stop();
}

const TncSource& TncLink::Source() const { return impl_->source; }

}  // namespace tervalis
