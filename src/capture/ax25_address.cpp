#include "capture/ax25_address.h"

#include <cstring>

#include "capture/kiss_reader.h"

namespace tervalis {
namespace {

constexpr int kEntrySize = 7;
constexpr int kFirstDigipeaterPosition = 16;

// Digipeater callsigns: each byte halved and rounded half to even, so an odd byte whose half
// is odd rounds up (0x43 gives 0x22) and one whose half is even rounds down (0x41 gives 0x20).
char HalfToEven(uint8_t byte) {
  int half = byte >> 1;
  if ((byte & 1) != 0 && (half & 1) != 0) ++half;
  return static_cast<char>(half);
}

// Writes the text of a 7-byte address entry into out: the six callsign characters without the
// blanks at their start and end, "-" and the SSID when it is above 0, and "*" for a repeated
// digipeater. Built in place, since this runs twice for every record of a capture.
void BuildCallsign(const uint8_t* entry, bool digipeater, CallsignText& out) {
  char* text = out.Data();
  for (int i = 0; i < 6; ++i) {
    text[i] = digipeater ? HalfToEven(entry[i]) : static_cast<char>(ShiftRight(entry[i], 1));
  }
  int first = 0;
  int last = 6;
  while (first < last && text[first] == ' ') ++first;
  while (last > first && text[last - 1] == ' ') --last;
  int n = last - first;
  if (first > 0) std::memmove(text, text + first, static_cast<size_t>(n));
  const uint8_t ssid_byte = entry[6];
  const int ssid = (ssid_byte & 0x1E) / 2;
  if (ssid > 0) {
    text[n++] = '-';
    if (ssid >= 10) text[n++] = '1';
    text[n++] = static_cast<char>('0' + ssid % 10);
  }
  if (digipeater && BitIsSet(ssid_byte, 7)) text[n++] = '*';
  out.SetSize(n);
}

}  // namespace

CallsignText AddressEntryText(const uint8_t* entry) {
  CallsignText text;
  BuildCallsign(entry, false, text);
  return text;
}

std::optional<uint64_t> CanonicalAddressKey(std::string_view text) {
  const size_t dash = text.find('-');
  const std::string_view callsign = text.substr(0, dash);
  int ssid = 0;
  if (dash != std::string_view::npos) {
    for (const char c : text.substr(dash + 1)) {
      if (c < '0' || c > '9' || ssid > 15) return std::nullopt;
      ssid = 10 * ssid + (c - '0');
    }
  }
  if (callsign.size() > 6 || ssid > 15) return std::nullopt;
  std::array<uint8_t, 7> entry;
  for (size_t i = 0; i < 6; ++i) {
    const char c = i < callsign.size() ? callsign[i] : ' ';
    entry[i] = static_cast<uint8_t>(static_cast<uint8_t>(c) << 1);
  }
  entry[6] = static_cast<uint8_t>(ssid << 1);
  // Only a text that this encoding gives back exactly (no blanks to trim, no "-0") has one.
  if (AddressEntryText(entry.data()).View() != text) return std::nullopt;
  return AddressKey(entry.data());
}

CallsignText AddressField::Digipeaters(int k) const {
  if (k < 1 || k > kMaxDigipeaterTexts || k > DigipeaterCount) return {};
  CallsignText text;
  BuildCallsign(&digipeater_entries[kEntrySize * (k - 1)], true, text);
  return text;
}

AddressField DecodeAddressField(const FrameBytes& buf) {
  AddressField a;
  BuildCallsign(&buf[2], false, a.Destination);
  BuildCallsign(&buf[9], false, a.Source);
  a.HasDigipeaters = !BitIsSet(buf[15], 0);
  if (buf[1] == kiss::kTimestampCommand || !a.HasDigipeaters) return a;
  std::memcpy(a.digipeater_entries.data(), &buf[kFirstDigipeaterPosition],
              a.digipeater_entries.size());

  int k = 1;
  for (int p = kFirstDigipeaterPosition; p + kEntrySize - 1 <= kFrameBufferSize;
       p += kEntrySize, ++k) {
    // Only the end marks are read here: the texts are built when asked for, since a field
    // without an end mark walks 71 entries and a capture may hold millions of such records.
    if (BitIsSet(buf[p + 6], 0)) {
      a.DigipeaterCount = k;
      a.InfoStart = p + 9;
      return a;
    }
  }
  // No end mark before the buffer ends: the walk stops there.
  a.HasEndMark = false;
  a.DigipeaterCount = k - 1;
  a.InfoStart = kFirstDigipeaterPosition + kEntrySize * a.DigipeaterCount + 2;
  return a;
}

}  // namespace tervalis
