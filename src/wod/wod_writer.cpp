/*
 * Serializes a WodFileContent into WOD file bytes: the header fields little-endian, a one-byte
 * column count n, the slot list, then each record as exactly n 16-bit words.
 */
#include "wod/wod_writer.h"

#include <stdexcept>

namespace tervalis {
namespace {

// Appends the lowest bytes of value, least significant first; 0x1234 with bytes 2 gives 0x34 then
// 0x12.
void PutLittleEndian(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

std::string EncodeWodFile(const WodFileContent& content) {
  if (content.slots.size() > 255)
    throw std::invalid_argument("a WOD file holds at most 255 columns");
  const size_t n = content.slots.size();
  std::string out;
  out.reserve(11 + n + 2 * n * content.records.size());
  PutLittleEndian(out, content.start_time, 4);
  PutLittleEndian(out, content.end_time, 4);
  // A negative sample time is written as its two's-complement 16-bit pattern.
  PutLittleEndian(out, static_cast<uint16_t>(content.sample_time), 2);
  out += static_cast<char>(n);
  for (uint8_t slot : content.slots) out += static_cast<char>(slot);
  for (const std::vector<int16_t>& row : content.records) {
    for (size_t j = 0; j < n; ++j) {
      const int16_t word = j < row.size() ? row[j] : int16_t{0};
      PutLittleEndian(out, static_cast<uint16_t>(word), 2);
    }
  }
  return out;
}

}  // namespace tervalis
