#include "capture/kiss_reader.h"

#include <algorithm>
#include <cstring>

namespace tervalis {
namespace {

inline void Store(KissReaderState& s, uint8_t byte) {
  if (s.FrameLength >= 1 && s.FrameLength <= kFrameBufferSize) s.FrameBuffer[s.FrameLength] = byte;
}

// Without a pending escape only FEND and FESC need attention: every other byte, TFEND and
// TFESC included, takes one position as it is. Copies such a run in bulk.
void StorePlainRun(ByteSource& in, KissReaderState& s) {
  const uint8_t* p = in.Pos();
  const uint8_t* end = in.End();
  const uint8_t* run_end = p;
  while (run_end != end && *run_end != kiss::kFend && *run_end != kiss::kFesc) ++run_end;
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
