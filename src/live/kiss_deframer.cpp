#include "live/kiss_deframer.h"

#include <cstring>

#include "capture/kiss_reader.h"

namespace tervalis {

bool IsTncDataFrame(uint8_t command, std::string_view content) {
  if ((command & 0x0F) != kiss::kDataCommand) return false;
  constexpr size_t kEntry = 7;
  constexpr size_t kMostEntries = 10;  // destination, source and 8 digipeaters
  for (size_t entry = 0; entry < kMostEntries; ++entry) {
    const size_t ssid = entry * kEntry + kEntry - 1;
    // The entry and, after the last one, the control byte.
    if (ssid + 1 >= content.size()) return false;
    for (size_t i = entry * kEntry; i < ssid; ++i) {
      const auto byte = static_cast<uint8_t>(content[i]);
      // Bit 0 marks the end of the field, and only in an entry's SSID byte.
      if (byte & 1) return false;
      const char c = static_cast<char>(byte >> 1);
      if (entry < 2 && !((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ')) {
        return false;
      }
    }
    if (static_cast<uint8_t>(content[ssid]) & 1) return entry >= 1;
  }
  return false;
}

void KissDeframer::Reset() {
  frame_.clear();
  in_frame_ = false;
  escape_ = false;
  oversized_now_ = false;
}

void KissDeframer::Feed(std::span<const uint8_t> bytes) {
  const uint8_t* p = bytes.data();
  const uint8_t* const end = p + bytes.size();
  while (p < end) {
    if (!in_frame_ || oversized_now_) {
      // Outside a frame, or dropping one: only a FEND matters.
      const void* fend = std::memchr(p, kiss::kFend, static_cast<size_t>(end - p));
      if (fend == nullptr) return;
      p = static_cast<const uint8_t*>(fend) + 1;
      in_frame_ = true;
      oversized_now_ = false;
      escape_ = false;
      frame_.clear();
      continue;
    }
    const uint8_t b = *p++;
    if (b == kiss::kFend) {
      if (!frame_.empty()) {
        handler_(static_cast<uint8_t>(frame_[0]), std::string_view(frame_).substr(1));
      }
      frame_.clear();
      escape_ = false;
      continue;
    }
    uint8_t out = b;
    if (escape_) {
      escape_ = false;
      if (b == kiss::kTfend) out = kiss::kFend;
      if (b == kiss::kTfesc) out = kiss::kFesc;
      // Any other byte after an FESC breaks the protocol; it is kept as it is.
    } else if (b == kiss::kFesc) {
      escape_ = true;
      continue;
    }
    if (frame_.size() > kiss::kMaxLiveFrame) {
      ++oversized_;
      oversized_now_ = true;
      frame_.clear();
      frame_.shrink_to_fit();
      continue;
    }
    frame_.push_back(static_cast<char>(out));
  }
}

}  // namespace tervalis
