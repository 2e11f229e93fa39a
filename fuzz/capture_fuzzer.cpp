// Fuzz target: a whole capture load from bytes, with a listener that checks every line and
// record against the reader's state at the moment it is reported.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "capture/ax25_address.h"
#include "capture/capture_load.h"
#include "capture/kiss_reader.h"
#include "fuzz_check.h"
#include "model/telemetry_record.h"

namespace tervalis {
namespace {

// Positions first..last of the buffer, clipped to 1..512, as text.
std::string Positions(const FrameBytes& buf, int64_t first, int64_t last) {
  if (first < 1) first = 1;
  if (last > kFrameBufferSize) last = kFrameBufferSize;
  if (first > last) return {};
  return std::string(reinterpret_cast<const char*>(&buf[first]),
                     static_cast<size_t>(last - first + 1));
}

struct SeenRecord {
  uint32_t obc_time;
  std::string time_text;
  std::array<double, kTlm1Channels> values;
};

// Follows the load from outside: it keeps its own idea of the capture time, derived from the
// reader's buffer after every read, and holds every report up against it.
class CheckingListener : public CaptureListener {
 public:
  CheckingListener(const KissReaderState& reader, std::string_view bytes)
      : reader_(reader), bytes_(bytes) {}

  /// The decoder whose position the listener follows.
  void Follow(const CaptureDecoder& decoder) { decoder_ = &decoder; }

  void OnLine(LogBox box, std::string_view line) override {
    const FrameBytes& buf = reader_.FrameBuffer;
    const int64_t length = reader_.FrameLength;
    FUZZ_CHECK(length >= 0);
    const AddressField a = DecodeAddressField(buf);
    const bool timestamp = buf[1] == kiss::kTimestampCommand;
    if (box == LogBox::kDigi) {
      // A monitor line belongs to a data record whose digipeater walk ran and stayed in 1..10.
      FUZZ_CHECK(!timestamp);
      FUZZ_CHECK(a.HasDigipeaters && a.WalkRan());
      FUZZ_CHECK(a.DigipeaterCount >= 1 && a.DigipeaterCount <= kMaxDigipeaterTexts);
      FUZZ_CHECK(a.HasEndMark);
      const std::string expected =
          capture_time_ + ": fm " + a.Source.Str() + " to " + a.Destination.Str() + " via " +
          a.Digipeaters(a.DigipeaterCount).Str() + ": " + Positions(buf, a.InfoStart, length - 1);
      FUZZ_CHECK(line == expected);
    } else {
      // A log line starts with the capture time the record sees, then ": ", then the bytes of
      // positions 18 to FrameLength - 1.
      const std::string time = timestamp ? TimestampText(reader_) : capture_time_;
      FUZZ_CHECK(line.size() >= time.size() + 2);
      FUZZ_CHECK(line.substr(0, time.size()) == time);
      FUZZ_CHECK(line.substr(time.size(), 2) == ": ");
      FUZZ_CHECK(line.substr(time.size() + 2) == Positions(buf, 18, length - 1));
      const bool satellite = a.Source == "QTV7-1";
      FUZZ_CHECK(box == LogBox::kPctrl || satellite);
    }
  }

  void OnTelemetry(const DecodedTelemetry& f) override {
    const FrameBytes& buf = reader_.FrameBuffer;
    const bool tlm1 = f.kind == FrameKind::kTlm1;
    FUZZ_CHECK(buf[1] != kiss::kTimestampCommand);
    FUZZ_CHECK(reader_.FrameLength == (tlm1 ? kTlm1FrameLength : kTlm2FrameLength));
    const AddressField a = DecodeAddressField(buf);
    FUZZ_CHECK(a.Source == "QTV7-1");
    FUZZ_CHECK(a.Destination == (tlm1 ? "TLMI-1" : "TLM2-1"));
    FUZZ_CHECK(f.value_count == (tlm1 ? kTlm1Channels : kTlm2Channels));
    FUZZ_CHECK(f.first_slot == (tlm1 ? 0 : kTlm1Channels));
    FUZZ_CHECK(f.time_text == capture_time_);
    int64_t& seen = tlm1 ? tlm1_seen_ : tlm2_seen_;
    FUZZ_CHECK(f.number == ++seen);
    const uint32_t obc =
        buf[18] | buf[19] << 8 | buf[20] << 16 | static_cast<uint32_t>(buf[21]) << 24;
    FUZZ_CHECK(f.obc_time == obc);
    if (TelemetryStore::InRange(f.number)) {
      std::vector<SeenRecord>& records = tlm1 ? tlm1_ : tlm2_;
      FUZZ_CHECK(records.size() == static_cast<size_t>(f.number - 1));
      SeenRecord& r = records.emplace_back();
      r.obc_time = f.obc_time;
      r.time_text.assign(f.time_text);
      std::memcpy(r.values.data(), f.values, sizeof(double) * static_cast<size_t>(f.value_count));
    }
  }

  YieldAction Yield() override {
    ++yields_;
    // The read that just ended took a record when the first byte it read was a FEND. A record
    // whose command byte position holds 9 sets the capture time.
    const uint64_t consumed = decoder_->BytesConsumed();
    FUZZ_CHECK(consumed > consumed_ || consumed == bytes_.size());
    const bool record =
        consumed_ < bytes_.size() && static_cast<uint8_t>(bytes_[consumed_]) == kiss::kFend;
    if (record && reader_.FrameBuffer[1] == kiss::kTimestampCommand) {
      capture_time_ = TimestampText(reader_);
    }
    consumed_ = consumed;
    return YieldAction::kContinue;
  }

  // The stores hold exactly the first 1000 records reported for each kind.
  void CheckStores(const TelemetryStores& stores) const {
    FUZZ_CHECK(stores.Tlm1Count == tlm1_seen_);
    FUZZ_CHECK(stores.Tlm2Count == tlm2_seen_);
    CheckStore(stores.Tlm1Store, tlm1_seen_, tlm1_, 0, kTlm1Channels);
    CheckStore(stores.Tlm2Store, tlm2_seen_, tlm2_, kTlm1Channels, kTlm2Channels);
  }

  int64_t yields() const { return yields_; }

 private:
  static void CheckStore(const TelemetryStore& store, int64_t count,
                         const std::vector<SeenRecord>& seen, int first_slot, int channels) {
    for (int64_t n = 1; n <= count && n <= TelemetryStore::kCapacity; ++n) {
      const TelemetryRecord* record = store.At(n);
      FUZZ_CHECK(record != nullptr);
      const SeenRecord& r = seen[static_cast<size_t>(n - 1)];
      if (r.obc_time <= 0x7FFFFFFFu)
        FUZZ_CHECK(record->ObcTime == static_cast<int32_t>(r.obc_time));
      FUZZ_CHECK(record->TimeText == r.time_text);
      FUZZ_CHECK(std::memcmp(&record->Values[first_slot], r.values.data(),
                             sizeof(double) * static_cast<size_t>(channels)) == 0);
    }
  }

  const KissReaderState& reader_;
  const CaptureDecoder* decoder_ = nullptr;
  std::string_view bytes_;
  uint64_t consumed_ = 0;
  std::string capture_time_;
  int64_t tlm1_seen_ = 0;
  int64_t tlm2_seen_ = 0;
  std::vector<SeenRecord> tlm1_;
  std::vector<SeenRecord> tlm2_;
  int64_t yields_ = 0;
};

void LoadAndCheck(std::string_view bytes, KissReaderState& reader, TelemetryStores& stores) {
  CheckingListener listener(reader, bytes);
  CaptureDecoder decoder(reader, stores, listener);
  listener.Follow(decoder);
  FUZZ_CHECK(decoder.Feed(bytes));
  FUZZ_CHECK(decoder.Finish());
  FUZZ_CHECK(decoder.BytesConsumed() == bytes.size());
  FUZZ_CHECK(listener.yields() >= 1);
  FUZZ_CHECK(reader.FrameLength >= 0);
  FUZZ_CHECK(reader.FrameLength <= static_cast<int64_t>(bytes.size()) + 1);
  listener.CheckStores(stores);
}

}  // namespace
}  // namespace tervalis

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tervalis;
  // The stores outlive a load, as in the program: shared by every input.
  static TelemetryStores stores;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The buffer starts with the input's own bytes, standing for what earlier records of this
  // or an earlier load left behind: short records read on into them.
  KissReaderState reader;
  std::memcpy(&reader.FrameBuffer[1], data, std::min<size_t>(size, kFrameBufferSize));
  LoadAndCheck(bytes, reader, stores);
  return 0;
}
