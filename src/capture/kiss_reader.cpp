#include "capture/kiss_reader.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace tervalis {
namespace {

inline void Store(KissReaderState& s, uint8_t byte) {
  if (s.FrameLength >= 1 && s.FrameLength <= kFrameBufferSize) s.FrameBuffer[s.FrameLength] = byte;
}

// The first byte in [p, end) that is FEND or FESC, or end. Eight bytes at a time: a byte equal
// to b leaves a zero byte in v ^ b, and the lowest flagged byte of the zero-byte test is exact.
const uint8_t* FindFendOrFesc(const uint8_t* p, const uint8_t* end) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHighs = 0x8080808080808080ull;
    while (end - p >= 8) {
      uint64_t v;
      std::memcpy(&v, p, 8);
      const uint64_t a = v ^ (kOnes * kiss::kFend);
      const uint64_t b = v ^ (kOnes * kiss::kFesc);
      const uint64_t hits = ((a - kOnes) & ~a & kHighs) | ((b - kOnes) & ~b & kHighs);
      if (hits != 0) return p + std::countr_zero(hits) / 8;
      p += 8;
    }
  }
  while (p != end && *p != kiss::kFend && *p != kiss::kFesc) ++p;
  return p;
}

// Without a pending escape only FEND and FESC need attention: every other byte, TFEND and
// TFESC included, takes one position as it is. Copies such a run in bulk.
void StorePlainRun(ByteSource& in, KissReaderState& s) {
  const uint8_t* p = in.Pos();
  const uint8_t* run_end = FindFendOrFesc(p, in.End());
  const int64_t n = run_end - p;
  if (n == 0) return;
  if (s.FrameLength < kFrameBufferSize) {
    const int64_t room = kFrameBufferSize - s.FrameLength;
    std::memcpy(&s.FrameBuffer[s.FrameLength + 1], p, static_cast<size_t>(std::min(n, room)));
  }
  s.FrameLength += n;
  in.Advance(run_end);
}

}  // namespace

bool ReadKissFrame(ByteSource& in, KissReaderState& s) {
  const int first = in.ReadByte();
  if (first < 0) return false;
  if (first != kiss::kFend) {
    in.SkipPast(kiss::kFend);
    return false;
  }
  s.FrameLength = 0;
  for (;;) {
    if (!s.EscapeFlag) StorePlainRun(in, s);
    const int b = in.ReadByte();
    ++s.FrameLength;
    if (b < 0) return true;  // the read that found the end counts, but stores nothing
    const auto byte = static_cast<uint8_t>(b);
    if (byte == kiss::kFesc) {
      s.EscapeFlag = true;
    } else if (s.EscapeFlag && (byte == kiss::kTfend || byte == kiss::kTfesc)) {
      --s.FrameLength;
      Store(s, byte == kiss::kTfend ? kiss::kFend : kiss::kFesc);
      s.EscapeFlag = false;
    } else {
      Store(s, byte);
    }
    if (byte == kiss::kFend) return true;
  }
}

std::string TimestampText(const KissReaderState& s) {
  return std::string(reinterpret_cast<const char*>(&s.FrameBuffer[2]), kiss::kTimestampLength);
}

}  // namespace tervalis
