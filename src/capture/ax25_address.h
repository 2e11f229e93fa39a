#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "model/frame_bytes.h"

namespace tervalis {

/// Digipeater texts kept per frame; entries past the tenth are counted but not kept.
inline constexpr int kMaxDigipeaterTexts = 10;

/// The decoded address field of the record in the frame buffer. Texts are raw bytes, one
/// character per byte.
struct AddressField {
  std::string Destination;
  std::string Source;
  /// Bit 0 of the source SSID byte is clear.
  bool HasDigipeaters = false;
  /// Entries 1 to 10 of the digipeater path; "*" marks an entry that has repeated the frame.
  std::array<std::string, kMaxDigipeaterTexts> Digipeaters;
  /// Entries walked; 0 when no walk ran. May exceed 10.
  int DigipeaterCount = 0;
  /// Buffer position of the first information byte.
  int InfoStart = 18;
  /// False when a walk reached the end of the buffer without finding the end mark.
  bool HasEndMark = true;

  /// The walk ran: a data record whose source entry is not the last address.
  bool WalkRan() const { return DigipeaterCount > 0; }
};

/// The byte shifted right by count bits; a count of 0 or less returns it unchanged.
constexpr uint8_t ShiftRight(uint8_t byte, int count) {
  if (count <= 0) return byte;
  if (count >= 8) return 0;
  return static_cast<uint8_t>(byte >> count);
}

/// Bit number bit (0 least significant) of byte; false for bit numbers outside 0..7.
constexpr bool BitIsSet(uint8_t byte, int bit) { return bit >= 0 && bit <= 7 && ((byte >> bit) & 1); }

/// Decodes destination, source and digipeater path of the record in the frame buffer.
/// An address field without an end mark is walked up to the buffer's end: every entry that
/// fits is counted (71 of them), and the information field lies past the buffer.
AddressField DecodeAddressField(const FrameBytes& frame_buffer);

}  // namespace tervalis
