#pragma once

#include <cstdint>
#include <string>

#include "model/byte_source.h"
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
/// Content bytes of the timestamp records other decoders write: big-endian milliseconds since
/// 1970-01-01 00:00:00 UTC.
inline constexpr int kMillisecondTimestampBytes = 8;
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

/// How one step of the push reader ended.
enum class KissStep : uint8_t {
  /// Every byte given was taken and the read under way goes on with the next piece.
  kNeedMore,
  /// A read ended without a record: bytes outside records were skipped, or the stream ended.
  kSkipped,
  /// A read ended with a record in the frame buffer.
  kRecord,
};

/// The capture reader in push form: it takes the stream in pieces of any size, as a file's chunks
/// or a network's segments bring them. A read (a record, or a stretch of bytes outside records)
/// may span any number of pieces: the escape state and the frame buffer carry across them, so
/// every split of a stream gives the same reads as the whole.
class KissPushReader {
 public:
  explicit KissPushReader(KissReaderState& state) : s_(state) {}

  /// Takes bytes from [pos, end) until one read ends or the bytes run out; pos moves past the
  /// bytes taken. Returns kNeedMore once pos reaches end with the read still under way (or
  /// none started).
  KissStep Step(const uint8_t*& pos, const uint8_t* end);

  /// Ends the stream. The read under way, or a new one when none is, finds no byte left. That
  /// final read counts one position of a record, as a closing FEND would, and stores nothing.
  /// Returns kRecord or kSkipped.
  KissStep Finish();

  /// A read has started and not ended.
  bool InRead() const { return phase_ != Phase::kBetweenReads; }

 private:
  enum class Phase : uint8_t { kBetweenReads, kSkipping, kInRecord };
  KissReaderState& s_;
  Phase phase_ = Phase::kBetweenReads;
};

/// Reads the next record into the frame buffer, undoing the escapes. True when a record was
/// read; false when bytes outside records were skipped or the input had ended.
bool ReadKissFrame(ByteSource& in, KissReaderState& state);

/// The text of the timestamp record in the buffer. A record of exactly 8 content bytes holds
/// big-endian milliseconds since 1970 and gives that moment as "YYYY-MM-DD hh:mm:ss" UTC. Any
/// other gives the 19 characters of positions 2 to 20 as raw bytes, whatever its length, so
/// a record cut short runs on into what earlier records left in the buffer.
std::string TimestampText(const KissReaderState& state);
/// The same text written into out, reusing its storage.
void TimestampText(const KissReaderState& state, std::string& out);

}  // namespace tervalis
