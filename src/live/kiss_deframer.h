#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace tervalis {

namespace kiss {
/// A frame from a TNC that grows past this many bytes without a FEND is dropped.
inline constexpr size_t kMaxLiveFrame = 64 * 1024;
/// Low nibble of the command byte: a data frame; the high nibble is then the TNC port.
inline constexpr uint8_t kDataCommand = 0;
/// Length of the content of a timestamp record that a TNC sends: big-endian ms since 1970.
inline constexpr size_t kTncTimestampLength = 8;
/// Bytes a connection brings without a data frame before the link says it may not be a KISS
/// port: a TNC's frames are a few hundred bytes, so 4 KiB holds several of them.
inline constexpr uint64_t kNoFrameHintBytes = 4096;
}  // namespace kiss

/// Whether a frame is a data frame as a TNC delivers it: the data command (on any TNC port) and
/// an AX.25 frame, that is 2 to 10 address entries of 7 bytes with the last one marked, a
/// control byte, and destination and source callsigns of capital letters, digits and blanks.
/// Text or binary noise between two stray FEND bytes is none: such a frame is no reception.
bool IsTncDataFrame(uint8_t command, std::string_view content);

/// Splits the byte stream of a TNC into KISS frames as it arrives in pieces of any size. Every
/// FEND ends a frame and may open the next one, so frames that share a FEND are all kept; an
/// empty frame (FEND FEND) is no frame. An escape split between two pieces is joined. Bytes
/// before the first FEND are skipped: a connection may start in the middle of a frame.
class KissDeframer {
 public:
  /// Receives each whole frame: its command byte and its unescaped content.
  using FrameHandler = std::function<void(uint8_t command, std::string_view content)>;

  explicit KissDeframer(FrameHandler handler) : handler_(std::move(handler)) {}

  void Feed(std::span<const uint8_t> bytes);
  void Feed(std::string_view bytes) {
    Feed({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  }

  /// Frames dropped for growing past kMaxLiveFrame without a FEND.
  uint64_t OversizedFrames() const { return oversized_; }

  /// Forgets a partial frame, as after a lost connection.
  void Reset();

 private:
  FrameHandler handler_;
  std::string frame_;  // command byte, then content
  bool in_frame_ = false;
  bool escape_ = false;
  bool oversized_now_ = false;
  uint64_t oversized_ = 0;
};

}  // namespace tervalis
