#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tervalis {

/// The content of a WOD file: header fields, slot list and sample rows.
struct WodFileContent {
  /// Seconds since 1970-01-01 00:00:00 of the first record.
  uint32_t start_time = 0;
  /// Seconds since 1970-01-01 00:00:00; 0 when the file gives none.
  uint32_t end_time = 0;
  /// Seconds between samples as the header states it.
  int16_t sample_time = 10;
  /// One channel slot per column, column 1 first (at most 255 columns).
  std::vector<uint8_t> slots{};
  /// One row per record; each row is written with as many words as there are slots, missing
  /// words as 0 and surplus words dropped.
  std::vector<std::vector<int16_t>> records{};
};

/// The bytes of a WOD file: the 11-byte little-endian header, the slot list, then the records
/// as signed 16-bit little-endian words.
std::string EncodeWodFile(const WodFileContent& content);

}  // namespace tervalis
