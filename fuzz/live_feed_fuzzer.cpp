// Fuzz target: a TNC's byte stream as the live feed takes it, deframed and decoded through a
// session. The input's first two bytes choose how the rest is cut into pieces, as TCP segments
// or serial reads would cut it; the pieces must give the same frames, records and lines as the
// whole stream at once, and a frame without a FEND must not grow past its limit.
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "live/kiss_deframer.h"
#include "live/live_session.h"
#include "model/telemetry_record.h"

namespace tervalis {
namespace {

struct Trace : LiveSessionListener {
  void OnFrame(const LiveFrame& f) override {
    FUZZ_CHECK(f.content.size() <= kiss::kMaxLiveFrame);
    text += std::to_string(f.seq) + " " + std::to_string(f.received_ms) + " " +
            std::to_string(f.port) + " " + std::string(FrameRouteName(f.kind)) + " " +
            std::to_string(f.record) + " " + std::to_string(f.obc_time) + " " + f.content + "\n";
    for (double v : f.values) text.append(reinterpret_cast<const char*>(&v), sizeof v);
    for (const auto& [box, line] : f.lines) text += std::to_string(static_cast<int>(box)) + line;
  }
  std::string text;
};

std::string Run(std::string_view bytes, const std::vector<size_t>& cuts, TelemetryStores& stores) {
  KissReaderState reader;
  Trace trace;
  LiveSessionOptions options;
  int64_t clock = 1797128100000;
  options.now_ms = [&] { return clock += 250; };
  LiveSession session(options, reader, stores, trace);
  KissDeframer deframer(
      [&](uint8_t command, std::string_view content) { session.OnKissFrame(command, content); });
  size_t from = 0;
  for (size_t i = 0; i <= cuts.size(); ++i) {
    const size_t to = i < cuts.size() ? cuts[i] : bytes.size();
    deframer.Feed(bytes.substr(from, to - from));
    from = to;
  }
  return trace.text + std::to_string(deframer.OversizedFrames()) + " " +
         std::to_string(stores.Tlm1Count) + " " + std::to_string(stores.Tlm2Count);
}

}  // namespace
}  // namespace tervalis

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tervalis;
  if (size < 2) return 0;
  static TelemetryStores* stores = new TelemetryStores;
  const uint8_t max_piece = data[0];
  std::minstd_rand rng(data[1] + 1u);
  const std::string_view bytes(reinterpret_cast<const char*>(data + 2), size - 2);
  std::vector<size_t> cuts;
  for (size_t c = 0; c < bytes.size();) {
    const uint32_t r = static_cast<uint32_t>(rng());
    c += r % 3 == 0 ? 1 : 1 + r / 8 % (max_piece + 1u);
    if (c < bytes.size()) cuts.push_back(c);
  }
  FUZZ_CHECK(Run(bytes, cuts, *stores) == Run(bytes, {}, *stores));
  return 0;
}
