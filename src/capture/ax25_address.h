#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "model/frame_bytes.h"

namespace tervalis {

/// Digipeater texts kept per frame; entries past the tenth are counted but not kept.
inline constexpr int kMaxDigipeaterTexts = 10;

/// A callsign with its SSID and mark, at most ten characters, held in place: address fields are
/// decoded for every record, millions of them in a large capture.
class CallsignText {
 public:
  static constexpr int kCapacity = 10;

  CallsignText() = default;
  CallsignText(const char* text, int size) : size_(static_cast<uint8_t>(size)) {
    for (int i = 0; i < size; ++i) data_[i] = text[i];
  }

  /// Writable storage of kCapacity characters, for building a text in place.
  char* Data() { return data_; }
  void SetSize(int size) { size_ = static_cast<uint8_t>(size); }

  std::string_view View() const { return {data_, size_}; }
  operator std::string_view() const { return View(); }
  std::string Str() const { return std::string(View()); }
  bool empty() const { return size_ == 0; }

  friend bool operator==(const CallsignText& a, std::string_view b) { return a.View() == b; }
  friend std::ostream& operator<<(std::ostream& out, const CallsignText& t) {
    return out << t.View();
  }

 private:
  char data_[kCapacity] = {};
  uint8_t size_ = 0;
};

/// The decoded address field of the record in the frame buffer. Texts are raw bytes, one
/// character per byte.
struct AddressField {
  CallsignText Destination;
  CallsignText Source;
  /// Bit 0 of the source SSID byte is clear.
  bool HasDigipeaters = false;
  /// Digipeater entry k (1 to 10) of the path; "*" marks an entry that has repeated the frame.
  /// Empty for k outside 1..min(DigipeaterCount, 10). Built on demand: most records never need
  /// the texts, and a field without an end mark walks 71 entries.
  CallsignText Digipeaters(int k) const;
  /// Entries walked; 0 when no walk ran. May exceed 10.
  int DigipeaterCount = 0;
  /// Buffer position of the first information byte.
  int InfoStart = 18;
  /// False when a walk reached the end of the buffer without finding the end mark.
  bool HasEndMark = true;

  /// The walk ran: a data record whose source entry is not the last address.
  bool WalkRan() const { return DigipeaterCount > 0; }

  /// The bytes of digipeater entries 1 to 10, copied when the walk runs (unset otherwise).
  std::array<uint8_t, 7 * kMaxDigipeaterTexts> digipeater_entries;
};

/// The byte shifted right by count bits; a count of 0 or less returns it unchanged.
constexpr uint8_t ShiftRight(uint8_t byte, int count) {
  if (count <= 0) return byte;
  if (count >= 8) return 0;
  return static_cast<uint8_t>(byte >> count);
}

/// Bit number bit (0 least significant) of byte; false for bit numbers outside 0..7.
constexpr bool BitIsSet(uint8_t byte, int bit) {
  return bit >= 0 && bit <= 7 && ((byte >> bit) & 1);
}

/// The text of a destination or source entry (seven bytes from entry): the callsign without the
/// blanks at its start and end, then "-" and the SSID when it is above 0.
CallsignText AddressEntryText(const uint8_t* entry);

/// The bits of a destination or source entry that its text depends on: each callsign byte
/// without bit 0, and SSID bits 1 to 4. Two entries with the same key have the same text.
inline uint64_t AddressKey(const uint8_t* entry) {
  constexpr uint64_t kTextBits = 0x001EFEFEFEFEFEFEull;  // bytes 0-5 callsign, byte 6 SSID
  uint64_t v = 0;
  for (int i = 0; i < 7; ++i) v |= static_cast<uint64_t>(entry[i]) << (8 * i);
  return v & kTextBits;
}

/// The key of the usual encoding of text ("CALL-N": callsign padded with blanks at its end,
/// SSID N), or nothing when no entry encodes text that way.
std::optional<uint64_t> CanonicalAddressKey(std::string_view text);

/// Decodes destination, source and digipeater path of the record in the frame buffer.
/// An address field without an end mark is walked up to the buffer's end: every entry that
/// fits is counted (71 of them), and the information field lies past the buffer.
AddressField DecodeAddressField(const FrameBytes& frame_buffer);

}  // namespace tervalis
