#include "wod/wod_load.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <system_error>
#include <tuple>

#include "model/calibration.h"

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

// Reads the whole file in one read. An unreadable file reads as empty.
std::string ReadWholeFile(const std::filesystem::path& path, std::string& error) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    error = "is a directory";
    return {};
  }
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    error = std::generic_category().message(errno);
    return {};
  }
  std::string bytes;
  if (std::fseek(f, 0, SEEK_END) == 0) {
    const long size = std::ftell(f);
    if (size > 0) bytes.resize(static_cast<size_t>(size));
    std::fseek(f, 0, SEEK_SET);
  }
  const size_t got = bytes.empty() ? 0 : std::fread(bytes.data(), 1, bytes.size(), f);
  if (got != bytes.size()) {
    error = std::ferror(f) ? std::generic_category().message(errno) : "file changed while read";
    bytes.clear();
  }
  std::fclose(f);
  return bytes;
}

}  // namespace

WodLoadResult LoadWodBytes(std::string_view name, std::string_view bytes, TelemetryStores& stores,
                           ChannelRowTexts& rows, const DateTimeFormatter& format_date_time,
                           WodListener* listener) {
  WodLoadResult result;
  stores.WodCount = 0;
  const int64_t file_size = static_cast<int64_t>(bytes.size());

  // Time fields with the top bit set are read as signed: moments before 1970.
  const int32_t start_time = static_cast<int32_t>(ReadField(bytes, 0, 4));
  const int32_t end_time = static_cast<int32_t>(ReadField(bytes, 4, 4));
  const int16_t sample_time = ReadWord16(bytes, 8);
  const int n = static_cast<int>(ReadField(bytes, 10, 1));

  result.info[0] = FileNameOf(name);
  result.info[1] = "filesize: " + std::to_string(file_size) + " bytes";
  result.info[2] = "start: " + format_date_time(UnixToDate(start_time));
  result.info[3] =
      end_time != 0 ? "end:   " + format_date_time(UnixToDate(end_time)) : "end:   ---";
  result.info[4] = "sample time: " + std::to_string(sample_time) + " sec";
  result.info[5] = "channels: " + std::to_string(n);

  // Column j takes slot list entry j; an entry past the end of the file is slot 0. Captions and
  // units are copied one after the other, as they stand, where both slots have such a label.
  result.slots.resize(static_cast<size_t>(n));
  for (int i = 1; i <= n; ++i) {
    const size_t offset = static_cast<size_t>(10 + i);
    const int s = offset < bytes.size() ? static_cast<uint8_t>(bytes[offset]) : 0;
    result.slots[i - 1] = static_cast<uint8_t>(s);
    const int wod_slot = kWodSlotBase + i;
    if (ChannelRowTexts::HasCaptionLabel(s) && ChannelRowTexts::HasCaptionLabel(wod_slot)) {
      rows.SetCaption(wod_slot, rows.Caption(s));
    }
    if (ChannelRowTexts::HasUnitLabel(s) && ChannelRowTexts::HasUnitLabel(wod_slot)) {
      rows.SetUnit(wod_slot, rows.Unit(s));
    }
  }

  // Records of 2n bytes from offset 11 + n; a record counts as soon as its first byte is in the
  // file. With no channels a record would have no bytes: such a file holds no records.
  const int64_t first = kWodHeaderSize + n;
  const int64_t record_size = 2 * static_cast<int64_t>(n);
  int64_t records = 0;
  if (n > 0 && file_size > first) records = (file_size - first + record_size - 1) / record_size;
  stores.WodCount = records;
  result.count = records;

  const int stored_columns = std::min(n, kMaxStoredWodColumns);
  std::vector<std::optional<double>> values(static_cast<size_t>(stored_columns));
  // Without a listener nothing past the store's capacity needs decoding.
  const int64_t decoded =
      listener != nullptr ? records : std::min(records, TelemetryStore::kCapacity);
  for (int64_t k = 1; k <= decoded; ++k) {
    const int64_t p = first + record_size * (k - 1);
    // Exact in 64 bits: times past 2038 are never wrapped.
    const int64_t obc_time = static_cast<int64_t>(start_time) + kWodRecordInterval * (k - 1);
    const std::string time_text = FormatTimeOfDay(UnixToDate(obc_time));
    for (int j = 1; j <= stored_columns; ++j) {
      const int64_t word = p + 2 * (j - 1);
      if (word + 1 < file_size) {
        values[j - 1] =
            Calibrate(result.slots[j - 1], ReadWord16(bytes, static_cast<size_t>(word)));
      } else {
        values[j - 1].reset();
      }
    }
    if (TelemetryRecord* record = stores.WodStore.At(k)) {
      // A time outside the signed 32-bit field keeps what the field held, as capture records do.
      if (obc_time >= std::numeric_limits<int32_t>::min() &&
          obc_time <= std::numeric_limits<int32_t>::max()) {
        record->ObcTime = static_cast<int32_t>(obc_time);
      }
      record->TimeText = time_text;
      // Columns a load does not write (above n, or missing from a partial last record) keep
      // what an earlier load put there, like every other unwritten field of the stores.
      for (int j = 1; j <= stored_columns; ++j) {
        if (values[j - 1]) record->Values[j] = *values[j - 1];
      }
    }
    if (listener != nullptr) {
      listener->OnRecord(DecodedWodRecord{k, obc_time, time_text, values.data(), stored_columns});
    }
  }

  result.info[6] = "records: " + std::to_string(records);
  static_assert(kInfoLineCount == std::tuple_size_v<decltype(result.info)>);
  return result;
}

WodLoadResult LoadWodFile(const std::filesystem::path& path, TelemetryStores& stores,
                          ChannelRowTexts& rows, const DateTimeFormatter& format_date_time,
                          WodListener* listener) {
  std::string error;
  const std::string bytes = ReadWholeFile(path, error);
  WodLoadResult result =
      LoadWodBytes(path.string(), bytes, stores, rows, format_date_time, listener);
  if (!error.empty()) result.status = Status::Error(StatusCode::kCannotRead, error);
  return result;
}

}  // namespace tervalis
