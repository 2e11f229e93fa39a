// Fuzz target: the network frame export's line reader, line by line, with every line it accepts
// written back out and read again.
#include <cstdint>
#include <string>
#include <string_view>

#include "archive/satnogs_csv.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tervalis;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  size_t pos = 0;
  while (pos <= bytes.size()) {
    size_t end = bytes.find('\n', pos);
    if (end == std::string_view::npos) end = bytes.size();
    const std::string_view line = bytes.substr(pos, end - pos);
    pos = end + 1;
    std::string reason;
    const auto parsed = ParseNetworkFrameLine(line, reason);
    if (!parsed) {
      FUZZ_CHECK(!reason.empty());
      continue;
    }
    FUZZ_CHECK(!parsed->frame.empty());
    FUZZ_CHECK(parsed->frame.size() <= kMaxNetworkFrameBytes);
    FUZZ_CHECK(parsed->time_text.size() == 19);
    FUZZ_CHECK(ParseUtcTime(parsed->time_text) == parsed->received);
    // The same line in canonical form reads back the same.
    std::string again = parsed->time_text + "|";
    for (unsigned char c : parsed->frame) {
      static const char kDigits[] = "0123456789ABCDEF";
      again += kDigits[c >> 4];
      again += kDigits[c & 15];
    }
    const auto reread = ParseNetworkFrameLine(again, reason);
    FUZZ_CHECK(reread && reread->frame == parsed->frame && reread->received == parsed->received);
  }
  return 0;
}
