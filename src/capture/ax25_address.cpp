#include "capture/ax25_address.h"

#include "capture/kiss_reader.h"

namespace tervalis {
namespace {

constexpr int kEntrySize = 7;
constexpr int kFirstDigipeaterPosition = 16;

// Blanks at the start and end of a callsign are not part of it.
void TrimBlanks(std::string& s) {
  size_t first = s.find_first_not_of(' ');
  if (first == std::string::npos) {
    s.clear();
    return;
  }
  s.erase(s.find_last_not_of(' ') + 1);
  s.erase(0, first);
}

void AppendSsid(std::string& s, uint8_t ssid_byte) {
  const int ssid = (ssid_byte & 0x1E) / 2;
  if (ssid > 0) {
    s += '-';
    if (ssid >= 10) s += '1';
    s += static_cast<char>('0' + ssid % 10);
  }
}

// Destination and source callsigns: each byte shifted right by one bit.
std::string AddressText(const FrameBytes& buf, int first) {
  std::string s;
  for (int p = first; p < first + 6; ++p) s += static_cast<char>(ShiftRight(buf[p], 1));
  TrimBlanks(s);
  AppendSsid(s, buf[first + 6]);
  return s;
}

// Digipeater callsigns: each byte halved and rounded half to even, so an odd byte whose half
// is odd rounds up (0x43 gives 0x22) and one whose half is even rounds down (0x41 gives 0x20).
char HalfToEven(uint8_t byte) {
  int half = byte >> 1;
  if ((byte & 1) != 0 && (half & 1) != 0) ++half;
  return static_cast<char>(half);
}

}  // namespace

AddressField DecodeAddressField(const FrameBytes& buf) {
  AddressField a;
  a.Destination = AddressText(buf, 2);
  a.Source = AddressText(buf, 9);
  a.HasDigipeaters = !BitIsSet(buf[15], 0);
  if (buf[1] == kiss::kTimestampCommand || !a.HasDigipeaters) return a;

  int k = 1;
  for (int p = kFirstDigipeaterPosition; p + kEntrySize - 1 <= kFrameBufferSize;
       p += kEntrySize, ++k) {
    std::string text;
    for (int q = p; q < p + 6; ++q) text += HalfToEven(buf[q]);
    TrimBlanks(text);
    const uint8_t ssid_byte = buf[p + 6];
    AppendSsid(text, ssid_byte);
    if (BitIsSet(ssid_byte, 7)) text += '*';
    if (k <= kMaxDigipeaterTexts) a.Digipeaters[k - 1] = std::move(text);
    if (BitIsSet(ssid_byte, 0)) {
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
