#include "capture/ax25_address.h"

#include <cstring>

#include "capture/kiss_reader.h"

namespace tervalis {
namespace {

constexpr int kEntrySize = 7;
constexpr int kFirstDigipeaterPosition = 16;

// Six callsign characters without the blanks at their start and end, then "-" and the SSID
// when it is above 0, and "*" when asked. Built in place: this runs for every record.
CallsignText MakeCallsign(const char (&chars)[6], uint8_t ssid_byte, bool repeated_mark) {
  int first = 0;
  int last = 6;
  while (first < last && chars[first] == ' ') ++first;
  while (last > first && chars[last - 1] == ' ') --last;
  char text[10];
  int n = 0;
  for (int i = first; i < last; ++i) text[n++] = chars[i];
  const int ssid = (ssid_byte & 0x1E) / 2;
  if (ssid > 0) {
    text[n++] = '-';
    if (ssid >= 10) text[n++] = '1';
    text[n++] = static_cast<char>('0' + ssid % 10);
  }
  if (repeated_mark) text[n++] = '*';
  return CallsignText(text, n);
}

// Destination and source callsigns: each byte shifted right by one bit.
CallsignText AddressText(const FrameBytes& buf, int first) {
  char chars[6];
  for (int i = 0; i < 6; ++i) chars[i] = static_cast<char>(ShiftRight(buf[first + i], 1));
  return MakeCallsign(chars, buf[first + 6], false);
}

// Digipeater callsigns: each byte halved and rounded half to even, so an odd byte whose half
// is odd rounds up (0x43 gives 0x22) and one whose half is even rounds down (0x41 gives 0x20).
char HalfToEven(uint8_t byte) {
  int half = byte >> 1;
  if ((byte & 1) != 0 && (half & 1) != 0) ++half;
  return static_cast<char>(half);
}

}  // namespace

CallsignText AddressField::Digipeaters(int k) const {
  if (k < 1 || k > kMaxDigipeaterTexts || k > DigipeaterCount) return {};
  const uint8_t* entry = &digipeater_entries[kEntrySize * (k - 1)];
  char chars[6];
  for (int i = 0; i < 6; ++i) chars[i] = HalfToEven(entry[i]);
  const uint8_t ssid_byte = entry[6];
  return MakeCallsign(chars, ssid_byte, BitIsSet(ssid_byte, 7));
}

AddressField DecodeAddressField(const FrameBytes& buf) {
  AddressField a;
  a.Destination = AddressText(buf, 2);
  a.Source = AddressText(buf, 9);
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
