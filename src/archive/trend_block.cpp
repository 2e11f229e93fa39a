/*
 * Packs frames of one kind into a header of per-frame arrays (ids, on-board times, reception
 * times, sources, lengths) and a body transposed column by column, and reads such a block back
 * into a FrameChunk. AddTrendBlock gets only a two-row body slice per wanted channel and rebuilds
 * each channel word from those rows.
 */
#include "archive/trend_block.h"

#include <algorithm>
#include <cmath>

#include "model/calibration.h"

namespace tervalis {
namespace {

// Writes the low bytes of v at out[at], least significant first; out must already hold at + bytes
// characters.
void PutLe(std::string& out, size_t at, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<char>(v >> (8 * i) & 0xFF);
}

// Shifts bytes in from the last one down, so {0x01, 0x02} with bytes 2 gives 0x0201.
uint64_t GetLe(const unsigned char* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

}  // namespace

std::string PackTrendBlock(const std::vector<BlockFrame>& frames) {
  const size_t n = frames.size();
  size_t width = 0;
  for (const BlockFrame& f : frames) width = std::max(width, f.bytes.size());
  // 36 header bytes per frame plus a body as wide as the longest frame; the zero fill is what
  // shorter frames hold past their end.
  std::string out(n * kTrendBlockRowBytes + width * n, '\0');
  for (size_t i = 0; i < n; ++i) {
    const BlockFrame& f = frames[i];
    PutLe(out, 8 * i, static_cast<uint64_t>(f.id), 8);
    PutLe(out, 8 * (n + i), static_cast<uint64_t>(f.obc_time), 8);
    PutLe(out, 8 * (2 * n + i), static_cast<uint64_t>(f.received), 8);
    PutLe(out, 8 * (3 * n + i), static_cast<uint64_t>(f.source), 8);
    // Lengths follow the four 8-byte arrays at 32 * n: with n = 3 they take bytes 96 to 107,
    // closing the 108-byte header.
    PutLe(out, 32 * n + 4 * i, f.bytes.size(), 4);
    char* body = out.data() + n * kTrendBlockRowBytes;
    for (size_t j = 0; j < f.bytes.size(); ++j) body[j * n + i] = f.bytes[j];
  }
  return out;
}

bool AddTrendBlock(size_t frames, std::string_view header,
                   const std::vector<std::string_view>& slices,
                   const std::vector<FrameChannel>& wanted, size_t channels, int64_t from,
                   int64_t to, FrameChunk& chunk) {
  const size_t n = frames;
  if (header.size() != n * kTrendBlockRowBytes || slices.size() != wanted.size()) return false;
  for (std::string_view s : slices) {
    if (s.size() > 2 * n) return false;
  }
  const auto* h = reinterpret_cast<const unsigned char*>(header.data());
  // Room is made for all n frames, though the time filter may keep fewer.
  chunk.Reserve(chunk.obc_time.size() + n, channels);
  for (size_t i = 0; i < n; ++i) {
    const auto obc = static_cast<int64_t>(GetLe(h + 8 * (n + i), 8));
    if (obc < from || obc > to) continue;
    const size_t row = chunk.obc_time.size();
    chunk.ids.push_back(static_cast<int64_t>(GetLe(h + 8 * i, 8)));
    chunk.obc_time.push_back(obc);
    chunk.received.push_back(static_cast<int64_t>(GetLe(h + 8 * (2 * n + i), 8)));
    chunk.source.push_back(static_cast<int64_t>(GetLe(h + 8 * (3 * n + i), 8)));
    const size_t length = GetLe(h + 32 * n + 4 * i, 4);
    chunk.values.resize(chunk.values.size() + channels, std::nan(""));
    for (size_t k = 0; k < wanted.size(); ++k) {
      const FrameChannel& w = wanted[k];
      // The frame must hold both bytes, as a frame read whole must (FrameChunk::Add).
      if (w.offset + 1 >= length || n + i >= slices[k].size()) continue;
      const auto* s = reinterpret_cast<const unsigned char*>(slices[k].data());
      // Slice row 0 holds the word's low byte and row 1 its high byte: 0x34 then 0x12 gives 4660.
      const int raw = s[i] + 256 * s[n + i];
      chunk.values[row * channels + w.column] = Calibrate(w.slot, raw);
    }
  }
  return true;
}

}  // namespace tervalis
