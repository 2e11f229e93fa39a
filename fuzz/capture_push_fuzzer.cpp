// Fuzz target: the capture load in push form. The input's first two bytes choose how the rest is
// cut into pieces; the pieces must give the same reports, yields and reader state as the whole
// stream fed at once.
#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "capture/capture_load.h"
#include "capture/kiss_reader.h"
#include "fuzz_check.h"
#include "model/telemetry_record.h"

namespace tervalis {
namespace {

// Everything one load reports, with the reader's state at every yield.
class TraceListener : public CaptureListener {
 public:
  explicit TraceListener(const KissReaderState& reader) : reader_(reader) {}

  void OnLine(LogBox box, std::string_view line) override {
    lines.emplace_back(static_cast<int>(box), std::string(line));
  }
  void OnTelemetry(const DecodedTelemetry& f) override {
    std::string values(reinterpret_cast<const char*>(f.values),
                       sizeof(double) * static_cast<size_t>(f.value_count));
    telemetry.emplace_back(f.number, f.obc_time, std::string(f.time_text), std::move(values));
  }
  YieldAction Yield() override {
    yields.emplace_back(reader_.FrameLength, reader_.EscapeFlag);
    return YieldAction::kContinue;
  }

  std::vector<std::pair<int, std::string>> lines;
  std::vector<std::tuple<int64_t, uint32_t, std::string, std::string>> telemetry;
  std::vector<std::pair<int64_t, bool>> yields;

 private:
  const KissReaderState& reader_;
};

struct Trace {
  std::vector<std::pair<int, std::string>> lines;
  std::vector<std::tuple<int64_t, uint32_t, std::string, std::string>> telemetry;
  std::vector<std::pair<int64_t, bool>> yields;
  FrameBytes buffer;
  int64_t tlm1_count;
  int64_t tlm2_count;
  friend bool operator==(const Trace&, const Trace&) = default;
};

// Loads bytes fed in pieces that end at the cuts, from a buffer that starts as given.
Trace Load(std::string_view bytes, const std::vector<size_t>& cuts, const FrameBytes& start,
           TelemetryStores& stores) {
  KissReaderState reader;
  reader.FrameBuffer = start;
  TraceListener listener(reader);
  CaptureDecoder decoder(reader, stores, listener);
  size_t from = 0;
  for (size_t i = 0; i <= cuts.size(); ++i) {
    const size_t to = i < cuts.size() ? cuts[i] : bytes.size();
    FUZZ_CHECK(decoder.Feed(bytes.substr(from, to - from)));
    FUZZ_CHECK(decoder.BytesConsumed() == to);
    from = to;
  }
  FUZZ_CHECK(decoder.Finish());
  FUZZ_CHECK(!listener.yields.empty());
  return Trace{std::move(listener.lines),  std::move(listener.telemetry),
               std::move(listener.yields), reader.FrameBuffer,
               stores.Tlm1Count,           stores.Tlm2Count};
}

}  // namespace
}  // namespace tervalis

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tervalis;
  if (size < 2) return 0;
  static TelemetryStores stores;
  const uint8_t max_piece = data[0];
  std::minstd_rand rng(data[1] + 1u);
  const std::string_view bytes(reinterpret_cast<const char*>(data + 2), size - 2);
  // The buffer starts with the stream's own bytes, standing for what earlier records left.
  FrameBytes start{};
  std::memcpy(&start[1], bytes.data(), std::min<size_t>(bytes.size(), kFrameBufferSize));

  // Pieces of one byte mixed with pieces of up to max_piece + 1 bytes, and some empty ones.
  std::vector<size_t> cuts;
  for (size_t c = 0; c < bytes.size();) {
    const uint32_t r = static_cast<uint32_t>(rng());
    if (r % 8 == 0) {
      cuts.push_back(c);
      continue;
    }
    c += r % 3 == 0 ? 1 : 1 + r / 8 % (max_piece + 1u);
    if (c < bytes.size()) cuts.push_back(c);
  }
  const Trace whole = Load(bytes, {}, start, stores);
  const Trace pieces = Load(bytes, cuts, start, stores);
  FUZZ_CHECK(pieces == whole);
  return 0;
}
