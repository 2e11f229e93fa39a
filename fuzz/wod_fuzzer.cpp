// Fuzz target: a WOD load from bytes, checked against the file layout: the record count, the
// information lines, and which words have a value.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "model/channel_catalogue.h"
#include "model/channel_rows.h"
#include "model/telemetry_record.h"
#include "model/time_helpers.h"
#include "wod/wod_load.h"

namespace tervalis {
namespace {

class CheckingListener : public WodListener {
 public:
  CheckingListener(std::string_view bytes, int64_t start_time, int n)
      : bytes_(bytes), start_time_(start_time), n_(n) {}

  void OnRecord(const DecodedWodRecord& r) override {
    const int64_t size = static_cast<int64_t>(bytes_.size());
    FUZZ_CHECK(r.number == ++seen_);
    FUZZ_CHECK(r.obc_time == start_time_ + 10 * (r.number - 1));
    FUZZ_CHECK(r.value_count == std::min(n_, kMaxStoredWodColumns));
    // "hh:mm:ss"
    FUZZ_CHECK(r.time_text.size() == 8 && r.time_text[2] == ':' && r.time_text[5] == ':');
    const int64_t p = kWodHeaderSize + n_ + 2 * static_cast<int64_t>(n_) * (r.number - 1);
    FUZZ_CHECK(p < size);  // a record counts only when its first byte lies in the file
    for (int j = 1; j <= r.value_count; ++j) {
      const int64_t low = p + 2 * (j - 1);
      // A word has a value exactly when both its bytes lie in the file.
      FUZZ_CHECK(r.values[j - 1].has_value() == (low + 1 < size));
    }
    if (TelemetryStore::InRange(r.number)) {
      obc_times_.push_back(r.obc_time);
      values_.insert(values_.end(), r.values, r.values + r.value_count);
    }
  }

  int64_t seen() const { return seen_; }
  const std::vector<int64_t>& obc_times() const { return obc_times_; }
  /// Values of the stored records, value_count per record, one record after the other.
  const std::vector<std::optional<double>>& values() const { return values_; }

 private:
  std::string_view bytes_;
  int64_t start_time_;
  int n_;
  int64_t seen_ = 0;
  std::vector<int64_t> obc_times_;
  std::vector<std::optional<double>> values_;
};

uint32_t Le(std::string_view b, size_t offset, size_t width) {
  if (b.size() < offset + width) return 0;
  uint32_t v = 0;
  for (size_t i = 0; i < width; ++i)
    v |= static_cast<uint32_t>(static_cast<uint8_t>(b[offset + i])) << (8 * i);
  return v;
}

}  // namespace
}  // namespace tervalis

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tervalis;
  static TelemetryStores stores;
  static ChannelRowTexts* rows = [] {
    auto* r = new ChannelRowTexts;
    InitChannelCatalogue(*r);
    return r;
  }();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const int64_t start_time = static_cast<int32_t>(Le(bytes, 0, 4));
  const int n = static_cast<int>(Le(bytes, 10, 1));
  const int64_t length = static_cast<int64_t>(size);

  CheckingListener listener(bytes, start_time, n);
  const WodLoadResult result =
      LoadWodBytes("C:\\WOD\\we_fuzz", bytes, stores, *rows, FormatIsoDateTime, &listener);

  // ceil((L - 11 - n) / 2n) records, none when L <= 11 + n or n is 0.
  int64_t expected = 0;
  if (n > 0 && length > kWodHeaderSize + n) {
    expected = (length - kWodHeaderSize - n + 2 * n - 1) / (2 * n);
  }
  FUZZ_CHECK(result.count == expected);
  FUZZ_CHECK(stores.WodCount == expected);
  FUZZ_CHECK(listener.seen() == expected);
  FUZZ_CHECK(result.slots.size() == static_cast<size_t>(n));
  for (int i = 1; i <= n; ++i) {
    const size_t offset = static_cast<size_t>(10 + i);
    FUZZ_CHECK(result.slots[i - 1] == (offset < size ? data[offset] : 0));
  }

  FUZZ_CHECK(result.info.size() == 7);
  FUZZ_CHECK(result.info[0] == "we_fuzz");
  FUZZ_CHECK(result.info[1] == "filesize: " + std::to_string(size) + " bytes");
  FUZZ_CHECK(result.info[2].rfind("start: ", 0) == 0);
  FUZZ_CHECK(result.info[3].rfind("end:   ", 0) == 0);
  FUZZ_CHECK((Le(bytes, 4, 4) == 0) == (result.info[3] == "end:   ---"));
  FUZZ_CHECK(result.info[4] ==
             "sample time: " + std::to_string(static_cast<int16_t>(Le(bytes, 8, 2))) + " sec");
  FUZZ_CHECK(result.info[5] == "channels: " + std::to_string(n));
  FUZZ_CHECK(result.info[6] == "records: " + std::to_string(expected));

  // The store holds the first 1000 records as the listener saw them; words not in the file
  // leave the stored value alone, so only present words are compared.
  const auto& times = listener.obc_times();
  const auto& values = listener.values();
  const size_t columns = static_cast<size_t>(std::min(n, kMaxStoredWodColumns));
  FUZZ_CHECK(times.size() == static_cast<size_t>(std::min<int64_t>(expected, 1000)));
  FUZZ_CHECK(values.size() == times.size() * columns);
  for (size_t k = 0; k < times.size(); ++k) {
    const TelemetryRecord* record = stores.WodStore.At(static_cast<int64_t>(k + 1));
    FUZZ_CHECK(record != nullptr);
    if (times[k] >= std::numeric_limits<int32_t>::min() &&
        times[k] <= std::numeric_limits<int32_t>::max()) {
      FUZZ_CHECK(record->ObcTime == times[k]);
    }
    for (size_t j = 0; j < columns; ++j) {
      const std::optional<double>& v = values[k * columns + j];
      if (v) FUZZ_CHECK(std::memcmp(&record->Values[j + 1], &*v, sizeof(double)) == 0);
    }
  }
  return 0;
}
