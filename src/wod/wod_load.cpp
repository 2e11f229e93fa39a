#include "wod/wod_load.h"

#include <algorithm>
#include <limits>
#include <system_error>
#include <tuple>
#include <utility>

#include "model/byte_source.h"
#include "model/calibration.h"
#include "model/channel_slot.h"

namespace tervalis {
namespace {

constexpr int kInfoLineCount = 7;

// Little-endian field of width bytes at offset; a field the file does not hold entirely is 0.
uint32_t ReadField(std::string_view bytes, size_t offset, size_t width) {
  if (bytes.size() < offset + width) return 0;
  uint32_t v = 0;
  for (size_t i = 0; i < width; ++i) {
    v |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[offset + i])) << (8 * i);
  }
  return v;
}

int16_t ReadWord16(std::string_view bytes, size_t offset) {
  return static_cast<int16_t>(static_cast<uint16_t>(ReadField(bytes, offset, 2)));
}

// The part of the path after its last separator, either kind.
std::string FileNameOf(std::string_view path) {
  const size_t cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

}  // namespace

class WodDecoder::Impl {
 public:
  Impl(std::string_view name, TelemetryStores& stores, ChannelRowTexts& rows,
       const DateTimeFormatter& format_date_time, WodListener* listener)
      : name_(name),
        stores_(stores),
        rows_(rows),
        format_date_time_(format_date_time),
        listener_(listener) {
    stores_.WodCount = 0;
  }

  void Feed(std::span<const uint8_t> bytes) {
    const uint8_t* p = bytes.data();
    const uint8_t* const end = p + bytes.size();
    size_ += bytes.size();
    while (!records_started_ && p != end) {
      const size_t take = std::min(HeaderLength() - header_.size(), static_cast<size_t>(end - p));
      header_.append(reinterpret_cast<const char*>(p), take);
      p += take;
      if (header_.size() == HeaderLength()) StartRecords();
    }
    if (!WantsBytes()) return;
    while (p != end) {
      if (partial_.empty() && end - p >= record_size_) {
        DecodeRecord(p, n_);
        p += record_size_;
      } else {
        const size_t take = std::min(static_cast<size_t>(record_size_) - partial_.size(),
                                     static_cast<size_t>(end - p));
        partial_.insert(partial_.end(), p, p + take);
        p += take;
        if (partial_.size() == static_cast<size_t>(record_size_)) {
          DecodeRecord(partial_.data(), n_);
          partial_.clear();
        }
      }
      if (!WantsBytes()) return;
    }
  }

  // Records need decoding while the store has room or a listener wants them all.
  bool WantsBytes() const {
    if (!records_started_) return true;
    return record_size_ > 0 && (listener_ != nullptr || decoded_ < TelemetryStore::kCapacity);
  }

  WodLoadResult Finish(std::optional<uint64_t> total_size) {
    WodLoadResult result;
    const std::string_view header = header_;
    const uint64_t file_size = total_size.value_or(size_);
    // A file that ends inside its header or slot list: the fields and slot list entries it
    // does not hold are 0. Such a file holds no records.
    if (!records_started_) {
      n_ = static_cast<int>(ReadField(header, 10, 1));
      slots_.resize(static_cast<size_t>(n_));
      for (int i = 1; i <= n_; ++i) {
        const size_t offset = static_cast<size_t>(10 + i);
        slots_[i - 1] = offset < header.size() ? static_cast<uint8_t>(header[offset]) : 0;
      }
    } else if (!partial_.empty() && WantsBytes()) {
      // A partial last record counts; only the words whose two bytes are both here are read.
      DecodeRecord(partial_.data(), static_cast<int>(partial_.size() / 2));
      partial_.clear();
    }

    const int32_t start_time = StartTime();
    const int32_t end_time = static_cast<int32_t>(ReadField(header, 4, 4));
    const int16_t sample_time = ReadWord16(header, 8);
    result.info[0] = FileNameOf(name_);
    result.info[1] = "filesize: " + std::to_string(file_size) + " bytes";
    result.info[2] = "start: " + format_date_time_(UnixToDate(start_time));
    result.info[3] =
        end_time != 0 ? "end:   " + format_date_time_(UnixToDate(end_time)) : "end:   ---";
    result.info[4] = "sample time: " + std::to_string(sample_time) + " sec";
    result.info[5] = "channels: " + std::to_string(n_);

    // Captions and units are copied one after the other, as they stand, where both slots have
    // such a label.
    for (int i = 1; i <= n_; ++i) {
      const int s = slots_[i - 1];
      const int wod_slot = kWodSlotBase + i;
      if (ChannelRowTexts::HasCaptionLabel(s) && ChannelRowTexts::HasCaptionLabel(wod_slot)) {
        rows_.SetCaption(wod_slot, rows_.Caption(s));
      }
      if (ChannelRowTexts::HasUnitLabel(s) && ChannelRowTexts::HasUnitLabel(wod_slot)) {
        rows_.SetUnit(wod_slot, rows_.Unit(s));
      }
    }
    result.slots = slots_;

    // Records of 2n bytes from offset 11 + n; a record counts as soon as its first byte is in
    // the file. With no channels a record would have no bytes: such a file holds no records.
    const int64_t first = kWodHeaderSize + n_;
    const auto length = static_cast<int64_t>(file_size);
    int64_t records = 0;
    if (n_ > 0 && length > first) records = (length - first + record_size_ - 1) / record_size_;
    stores_.WodCount = records;
    result.count = records;
    if (records > 0) {
      const int64_t last_bytes = length - (first + record_size_ * (records - 1));
      result.last_record_columns =
          static_cast<int>(std::min<int64_t>(std::min(n_, kMaxStoredWodColumns), last_bytes / 2));
    }
    result.info[6] = "records: " + std::to_string(records);
    static_assert(kInfoLineCount == std::tuple_size_v<decltype(result.info)>);
    Judge(result, file_size, start_time, end_time, sample_time);
    return result;
  }

 private:
  // Fills the warnings of a loaded file; result holds its count and its last record's columns.
  void Judge(WodLoadResult& result, uint64_t file_size, int32_t start_time, int32_t end_time,
             int16_t sample_time) const {
    if (file_size == 0) return;
    const auto implausible = [&](std::string text) {
      result.warnings.push_back(std::move(text));
      ++result.implausible_warnings;
    };
    if (start_time < kEarliestStart || start_time >= kLatestStart) {
      implausible("the start time " + FormatIsoDateTime(UnixToDate(start_time)) +
                  " lies outside 1990 to 2100");
    }
    // A column samples a telemetry channel; any other slot holds no data to sample.
    int bad_columns = 0;
    int first_bad = 0;
    for (int j = 1; j <= static_cast<int>(slots_.size()); ++j) {
      if (slots_[j - 1] <= kLastTlm2Slot) continue;
      if (bad_columns++ == 0) first_bad = j;
    }
    if (bad_columns > 0) {
      std::string text = "column " + std::to_string(first_bad) + " names slot " +
                         std::to_string(slots_[first_bad - 1]) +
                         ", which is no telemetry channel (0 to " + std::to_string(kLastTlm2Slot) +
                         ")";
      if (bad_columns == 2) text += "; so does 1 more column";
      if (bad_columns > 2) text += "; so do " + std::to_string(bad_columns - 1) + " more columns";
      implausible(std::move(text));
    }
    if (sample_time == 0) implausible("the sample time is 0");

    const uint64_t header_length = kWodHeaderSize + static_cast<uint64_t>(n_);
    if (!records_started_) {
      // Cut inside the header or the slot list: the other checks judge the fields it lacks.
      result.warnings.push_back(
          file_size < kWodHeaderSize
              ? "the file ends " + std::to_string(file_size) + " bytes into its " +
                    std::to_string(kWodHeaderSize) + "-byte header"
              : "the file ends inside its slot list, " + std::to_string(header_length - file_size) +
                    " of its " + std::to_string(n_) + " entries missing");
      return;
    }
    if (n_ == 0 && file_size > header_length) {
      implausible("the header names no columns, yet " + std::to_string(file_size - header_length) +
                  " bytes follow it");
    }
    // The header gives a record count only through its end time (0 when it gives none): the
    // records are 10 seconds apart from the start time, whatever the sample time says.
    if (end_time != 0 && n_ > 0) {
      if (end_time < start_time) {
        implausible("the end time " + FormatIsoDateTime(UnixToDate(end_time)) +
                    " lies before the start time");
      } else {
        const int64_t expected =
            (static_cast<int64_t>(end_time) - start_time) / kWodRecordInterval + 1;
        if (expected != result.count) {
          std::string text = "the header's start and end times give " + std::to_string(expected) +
                             " records, the file holds " + std::to_string(result.count);
          text += expected > result.count
                      ? ": " + std::to_string(expected - result.count) + " missing"
                      : ": " + std::to_string(result.count - expected) + " too many";
          implausible(std::move(text));
        }
      }
    }
    if (result.count > 0) {
      const uint64_t last_bytes =
          file_size - (header_length + static_cast<uint64_t>(record_size_) *
                                           static_cast<uint64_t>(result.count - 1));
      if (last_bytes < static_cast<uint64_t>(record_size_)) {
        result.warnings.push_back("the file ends " + std::to_string(last_bytes) +
                                  " bytes into record " + std::to_string(result.count) +
                                  ": that record is incomplete");
      }
    }
  }

  // Start times a WOD file may plausibly have: 1990-01-01 to 2100-01-01, in seconds since 1970.
  static constexpr int64_t kEarliestStart = 631152000;
  static constexpr int64_t kLatestStart = 4102444800;

  // The header, then the slot list, whose length the header's last byte gives.
  size_t HeaderLength() const {
    if (header_.size() < kWodHeaderSize) return kWodHeaderSize;
    return kWodHeaderSize + static_cast<uint8_t>(header_[kWodHeaderSize - 1]);
  }

  int32_t StartTime() const {
    // Time fields with the top bit set are read as signed: moments before 1970.
    return static_cast<int32_t>(ReadField(header_, 0, 4));
  }

  void StartRecords() {
    records_started_ = true;
    n_ = static_cast<uint8_t>(header_[kWodHeaderSize - 1]);
    record_size_ = 2 * static_cast<int64_t>(n_);
    slots_.assign(header_.begin() + kWodHeaderSize, header_.end());
    stored_columns_ = std::min(n_, kMaxStoredWodColumns);
    values_.resize(static_cast<size_t>(stored_columns_));
    start_time_ = StartTime();
  }

  // Decodes the next record from its first words of bytes.
  void DecodeRecord(const uint8_t* bytes, int words) {
    const int64_t k = ++decoded_;
    // Exact in 64 bits: times past 2038 are never wrapped.
    const int64_t obc_time = static_cast<int64_t>(start_time_) + kWodRecordInterval * (k - 1);
    time_text_ = FormatTimeOfDay(UnixToDate(obc_time));
    for (int j = 1; j <= stored_columns_; ++j) {
      if (j <= words) {
        const auto raw = static_cast<int16_t>(bytes[2 * (j - 1)] | bytes[2 * (j - 1) + 1] << 8);
        values_[j - 1] = Calibrate(slots_[j - 1], raw);
      } else {
        values_[j - 1].reset();
      }
    }
    if (TelemetryRecord* record = stores_.WodStore.At(k)) {
      // A time outside the signed 32-bit field keeps what the field held, as capture records do.
      if (obc_time >= std::numeric_limits<int32_t>::min() &&
          obc_time <= std::numeric_limits<int32_t>::max()) {
        record->ObcTime = static_cast<int32_t>(obc_time);
      }
      record->TimeText = time_text_;
      // Columns a load does not write (above n, or missing from a partial last record) keep
      // what an earlier load put there, like every other unwritten field of the stores.
      for (int j = 1; j <= stored_columns_; ++j) {
        if (values_[j - 1]) record->Values[j] = *values_[j - 1];
      }
    }
    if (listener_ != nullptr) {
      listener_->OnRecord(DecodedWodRecord{k, obc_time, time_text_, values_.data(), stored_columns_,
                                           slots_.data()});
    }
  }

  const std::string name_;
  TelemetryStores& stores_;
  ChannelRowTexts& rows_;
  const DateTimeFormatter format_date_time_;
  WodListener* const listener_;
  uint64_t size_ = 0;
  // The header and slot list as they arrive.
  std::string header_;
  bool records_started_ = false;
  int n_ = 0;
  int64_t record_size_ = 0;
  int stored_columns_ = 0;
  int32_t start_time_ = 0;
  std::vector<uint8_t> slots_;
  // The bytes of a record that a piece ended inside.
  std::vector<uint8_t> partial_;
  int64_t decoded_ = 0;
  std::vector<std::optional<double>> values_;
  std::string time_text_;
};

bool WodLooksImplausible(const WodLoadResult& result) { return result.implausible_warnings > 0; }

WodDecoder::WodDecoder(std::string_view name, TelemetryStores& stores, ChannelRowTexts& rows,
                       const DateTimeFormatter& format_date_time, WodListener* listener)
    : impl_(std::make_unique<Impl>(name, stores, rows, format_date_time, listener)) {}
WodDecoder::~WodDecoder() = default;
void WodDecoder::Feed(std::span<const uint8_t> bytes) { impl_->Feed(bytes); }
bool WodDecoder::WantsBytes() const { return impl_->WantsBytes(); }
WodLoadResult WodDecoder::Finish(std::optional<uint64_t> total_size) {
  return impl_->Finish(total_size);
}

WodLoadResult LoadWodBytes(std::string_view name, std::string_view bytes, TelemetryStores& stores,
                           ChannelRowTexts& rows, const DateTimeFormatter& format_date_time,
                           WodListener* listener) {
  WodDecoder decoder(name, stores, rows, format_date_time, listener);
  decoder.Feed(bytes);
  return decoder.Finish();
}

WodLoadResult LoadWodStream(std::string_view name, ByteSource& in, TelemetryStores& stores,
                            ChannelRowTexts& rows, const DateTimeFormatter& format_date_time,
                            WodListener* listener) {
  WodDecoder decoder(name, stores, rows, format_date_time, listener);
  // A regular file's size gives the count of the records past those the store keeps; any other
  // input is counted as it passes.
  std::optional<uint64_t> total_size;
  while (in.Fill()) {
    decoder.Feed({in.Pos(), static_cast<size_t>(in.End() - in.Pos())});
    in.Advance(in.End());
    if (!decoder.WantsBytes() && (total_size = in.KnownSize())) break;
  }
  WodLoadResult result = decoder.Finish(total_size);
  if (!in.Error().empty()) result.status = Status::Error(StatusCode::kCannotRead, in.Error());
  return result;
}

WodLoadResult LoadWodFile(const std::filesystem::path& path, TelemetryStores& stores,
                          ChannelRowTexts& rows, const DateTimeFormatter& format_date_time,
                          WodListener* listener) {
  ByteSource in;
  in.OpenFile(path);
  return LoadWodStream(path.string(), in, stores, rows, format_date_time, listener);
}

}  // namespace tervalis
