#pragma once

#include <cstdint>
#include <string>

#include "capture/byte_source.h"
#include "model/frame_bytes.h"

namespace tervalis {

namespace kiss {
inline constexpr uint8_t kFend = 0xC0;
inline constexpr uint8_t kFesc = 0xDB;
inline constexpr uint8_t kTfend = 0xDC;
inline constexpr uint8_t kTfesc = 0xDD;
/// Command byte of the capture tool's timestamp records.
inline constexpr uint8_t kTimestampCommand = 9;
/// Length of a timestamp record's text.
inline constexpr int kTimestampLength = 19;
}  // namespace kiss

/// The reader's state, which lives as long as the program: the frame buffer is never cleared,
/// so fixed-position reads see bytes that earlier records left behind.
struct KissReaderState {
  /// Positions 1 to 512; element 0 is unused.
  FrameBytes FrameBuffer{};
  /// Positions the current record has taken, counting the read that ended it. It counts on
  /// past 512 (where stores are dropped) and is kept wide so that it never wraps.
  int64_t FrameLength = 0;
  /// An FESC has been read and no TFEND or TFESC has followed it yet; carries across records.
  bool EscapeFlag = false;
};

/// Reads the next record into the frame buffer, undoing the escapes. True when a record was
/// read; false when bytes outside records were skipped or the input had ended.
bool ReadKissFrame(ByteSource& in, KissReaderState& state);

/// The 19 characters of positions 2 to 20, whatever the record's length (raw bytes).
std::string TimestampText(const KissReaderState& state);

}  // namespace tervalis
