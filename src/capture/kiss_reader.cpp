#include "capture/kiss_reader.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "model/time_helpers.h"

namespace tervalis {
namespace {

inline void Store(KissReaderState& s, uint8_t byte) {
  if (s.FrameLength >= 1 && s.FrameLength <= kFrameBufferSize) s.FrameBuffer[s.FrameLength] = byte;
}

// The first byte in [p, end) that is FEND or FESC, or end. Eight bytes at a time: a byte equal
// to b leaves a zero byte in v ^ b, and the lowest flagged byte of the zero-byte test is exact.
//
// One pass finds either byte, so the scan stays linear on escape-dense input, where every run
// is a few bytes long and the cost of starting a scan dominates. The other way, one memchr for
// the record's FEND (remembered) and then memchr for FESC up to it, was measured against it
// (CPU time, busy machine): 1.57 against 1.53 GB/s on the simulated mix of 100 MB, but 423
// against 499 MB/s on 50 MB of records full of escaped bytes. Storing each word as it is
// scanned, instead of one memcpy per run, gained nothing on the mix and lost 15 % on escapes.
// The SSE2 loop in front took the whole decode of the mix from 908 to 1063 MB/s (median of
// five, quiet machine) and left records whose every other byte is escaped at 153 MB/s.
const uint8_t* FindFendOrFesc(const uint8_t* p, const uint8_t* end) {
#if defined(__SSE2__)
  // Sixteen bytes at a time where the processor has SSE2 (every x86-64 one): a compare for
  // each byte value and one mask of both.
  const __m128i fend = _mm_set1_epi8(static_cast<char>(kiss::kFend));
  const __m128i fesc = _mm_set1_epi8(static_cast<char>(kiss::kFesc));
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned hits = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, fend), _mm_cmpeq_epi8(v, fesc))));
    if (hits != 0) return p + std::countr_zero(hits);
    p += 16;
  }
#endif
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
// TFESC included, takes one position as it is. Copies such a run in bulk; returns its end.
const uint8_t* StorePlainRun(const uint8_t* p, const uint8_t* end, KissReaderState& s) {
  const uint8_t* run_end = FindFendOrFesc(p, end);
  const int64_t n = run_end - p;
  if (n == 0) return p;
  if (s.FrameLength < kFrameBufferSize) {
    const int64_t room = kFrameBufferSize - s.FrameLength;
    std::memcpy(&s.FrameBuffer[s.FrameLength + 1], p, static_cast<size_t>(std::min(n, room)));
  }
  s.FrameLength += n;
  return run_end;
}

}  // namespace

KissStep KissPushReader::Step(const uint8_t*& p, const uint8_t* end) {
  if (p == end) return KissStep::kNeedMore;
  if (phase_ == Phase::kBetweenReads) {
    // A read that starts on anything but FEND skips up to and including the next FEND.
    if (*p++ == kiss::kFend) {
      s_.FrameLength = 0;
      phase_ = Phase::kInRecord;
    } else {
      phase_ = Phase::kSkipping;
    }
  }
  if (phase_ == Phase::kSkipping) {
    const void* hit = std::memchr(p, kiss::kFend, static_cast<size_t>(end - p));
    if (hit == nullptr) {
      p = end;
      return KissStep::kNeedMore;
    }
    p = static_cast<const uint8_t*>(hit) + 1;
    phase_ = Phase::kBetweenReads;
    return KissStep::kSkipped;
  }
  for (;;) {
    if (!s_.EscapeFlag) p = StorePlainRun(p, end, s_);
    if (p == end) return KissStep::kNeedMore;
    const uint8_t byte = *p++;
    ++s_.FrameLength;
    if (byte == kiss::kFesc) {
      s_.EscapeFlag = true;
    } else if (s_.EscapeFlag && (byte == kiss::kTfend || byte == kiss::kTfesc)) {
      --s_.FrameLength;
      Store(s_, byte == kiss::kTfend ? kiss::kFend : kiss::kFesc);
      s_.EscapeFlag = false;
    } else {
      Store(s_, byte);
    }
    if (byte == kiss::kFend) {
      phase_ = Phase::kBetweenReads;
      return KissStep::kRecord;
    }
  }
}

KissStep KissPushReader::Finish() {
  const Phase phase = phase_;
  phase_ = Phase::kBetweenReads;
  if (phase != Phase::kInRecord) return KissStep::kSkipped;
  ++s_.FrameLength;  // the read that found the end counts, but stores nothing
  return KissStep::kRecord;
}

bool ReadKissFrame(ByteSource& in, KissReaderState& s) {
  KissPushReader reader(s);
  while (in.Fill()) {
    const uint8_t* p = in.Pos();
    const KissStep step = reader.Step(p, in.End());
    in.Advance(p);
    if (step != KissStep::kNeedMore) return step == KissStep::kRecord;
  }
  return reader.Finish() == KissStep::kRecord;
}

std::string TimestampText(const KissReaderState& s) {
  std::string text;
  TimestampText(s, text);
  return text;
}

void TimestampText(const KissReaderState& s, std::string& out) {
  // The command byte, the content and the closing FEND.
  if (s.FrameLength == 1 + kiss::kMillisecondTimestampBytes + 1) {
    uint64_t milliseconds = 0;
    for (int p = 2; p < 2 + kiss::kMillisecondTimestampBytes; ++p) {
      milliseconds = milliseconds << 8 | s.FrameBuffer[p];
    }
    constexpr uint64_t kMillisecondsPerSecond = 1000;
    out =
        FormatIsoDateTime(UnixToDate(static_cast<int64_t>(milliseconds / kMillisecondsPerSecond)));
    return;
  }
  out.assign(reinterpret_cast<const char*>(&s.FrameBuffer[2]), kiss::kTimestampLength);
}

}  // namespace tervalis
