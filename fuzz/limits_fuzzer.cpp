// Fuzz target: the limits-file parser on arbitrary bytes.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "model/limit_check.h"
#include "model/limits_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tervalis;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const LimitsParse parse = ParseLimits(bytes);

  int previous_line = 0;
  for (const LimitsProblem& p : parse.problems) {
    // Problems come in line order, and their text is printable ASCII of bounded length (a quoted
    // field is cut at 32 bytes, each at most 4 characters), so a message can never drive a
    // terminal.
    FUZZ_CHECK(p.line > previous_line);
    previous_line = p.line;
    FUZZ_CHECK(!p.reason.empty() && p.reason.size() < 300);
    for (char c : p.reason) FUZZ_CHECK(c >= 0x20 && c < 0x7F);
  }
  for (int slot : parse.limits.Slots()) {
    const ChannelLimits& l = *parse.limits.For(slot);
    // Accepted bounds never decrease from red low to red high.
    double last = -1e308;
    for (const auto& bound : {l.red_low, l.yellow_low, l.yellow_high, l.red_high}) {
      if (!bound) continue;
      FUZZ_CHECK(*bound >= last);
      last = *bound;
    }
    // A value at each bound is never red: a bound belongs to the inner range.
    for (const auto& bound :
         {l.red_low, l.yellow_low, l.yellow_high, l.red_high, l.green_low, l.green_high}) {
      if (bound) FUZZ_CHECK(!IsRed(EvaluateLimit(l, *bound)));
    }
  }

  // A line appended after the input applies unless its slot was given already.
  std::string extended(bytes);
  extended += "\n212 -1.5 - 2 2.5 0 1 # appended\n";
  const LimitsParse later = ParseLimits(extended);
  if (parse.limits.For(212) == nullptr) {
    FUZZ_CHECK(later.limits.For(212) != nullptr);
    FUZZ_CHECK(later.limits.For(212)->red_high == 2.5);
  }
  return 0;
}
