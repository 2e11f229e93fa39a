#include "wod/wod_writer.h"

#include <stdexcept>

namespace tervalis {
namespace {

void PutLittleEndian(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

std::string EncodeWodFile(const WodFileSpec& spec) {
  if (spec.slots.size() > 255) throw std::invalid_argument("a WOD file holds at most 255 columns");
  const size_t n = spec.slots.size();
  std::string out;
  out.reserve(11 + n + 2 * n * spec.records.size());
  PutLittleEndian(out, spec.start_time, 4);
  PutLittleEndian(out, spec.end_time, 4);
  PutLittleEndian(out, static_cast<uint16_t>(spec.sample_time), 2);
  out += static_cast<char>(n);
  for (uint8_t slot : spec.slots) out += static_cast<char>(slot);
  for (const std::vector<int16_t>& row : spec.records) {
    for (size_t j = 0; j < n; ++j) {
      const int16_t word = j < row.size() ? row[j] : int16_t{0};
      PutLittleEndian(out, static_cast<uint16_t>(word), 2);
    }
  }
  return out;
}

}  // namespace tervalis
