/*
 * Turns limits text into a table of per-slot bounds plus a list of rejected lines. ParseLimits
 * cuts the bytes into lines and strips each note after '#'. It passes every non-blank line to
 * ParseLine, which splits the fields, reads the slot and bounds, and checks that the bounds are in
 * order. A good line fills its slot in the LimitSet. A bad line, or a repeat of a slot already
 * filled, becomes a LimitsProblem with its 1-based line number, and parsing goes on. Quoted keeps
 * field text echoed in a reason short and printable.
 */
#include "model/limits_file.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace tervalis {
namespace {

// This text goes through ParseLimits exactly as a file's bytes do, so a line here that breaks the
// format is reported like a bad line in any file.
constexpr std::string_view kBuiltInLimits =
    R"(# Tervalis limits file: the built-in example set.
#
# THESE FIGURES ARE EXAMPLES. They show the format and give the window something to colour;
# they are not the spacecraft's limits. Replace them with the figures of the spacecraft team
# before anyone relies on a colour, a list of violations or an alarm.
#
# One line per channel:
#   SLOT RED_LOW YELLOW_LOW YELLOW_HIGH RED_HIGH [GREEN_LOW GREEN_HIGH]  [# note]
# SLOT is a channel slot, 0 to 212. Numbers use a decimal point; "-" means no bound on that
# side. Below RED_LOW or above RED_HIGH is red; otherwise below YELLOW_LOW or above
# YELLOW_HIGH is yellow; otherwise green, and blue inside the optional green band. A value
# exactly at a bound belongs to the inner range.

# Battery voltages (Volts). The cell channels are cumulative taps: "Cell 3 V" reads cells 1 to 3.
3     7.00   7.50   8.20   8.40   7.60  8.10   # Bat V, all seven cells
8     1.00   1.07   1.18   1.21                # Cell 1 V
7     2.00   2.10   2.36   2.42                # Cell 2 V, cells 1 and 2
6     3.00   3.16   3.54   3.63                # Cell 3 V, cells 1 to 3
5     4.00   4.21   4.72   4.84                # Cell 4 V, cells 1 to 4
4     5.00   5.26   5.90   6.05                # Cell 5 V, cells 1 to 5
26    6.00   6.31   7.08   7.26                # Cell 6 V, cells 1 to 6
25    7.00   7.36   8.26   8.47                # Cell 7 V, cells 1 to 7
33    3.30   3.45   3.90   4.05                # Boom Bat V

# Temperatures (deg C).
46    -5.0    0.0   35.0   45.0   10.0  25.0   # Bat Temp
38   -20.0  -10.0   50.0   60.0                # S TX Temp
39   -20.0  -10.0   50.0   60.0                # U TX Temp
42   -60.0  -45.0   75.0   90.0                # +Y panel
43   -60.0  -45.0   75.0   90.0                # -Y panel
44   -60.0  -45.0   75.0   90.0                # +X panel
45   -60.0  -45.0   75.0   90.0                # -X panel
48   -20.0  -10.0   55.0   65.0                # Main Reg Temp
49   -20.0  -10.0   60.0   70.0                # U TXVreg Temp
128  -30.0  -20.0   50.0   60.0                # MPAC1Temp1Mon
)";

// A quoted field shows at most this many bytes; each escaped byte takes four characters, so a
// reason holds at most 2 quotes + 32*4 + "..." = 133 characters of one field.
constexpr size_t kMaxQuoted = 32;

// Only space and tab separate fields; any other control byte stays inside a field and makes that
// field fail to parse.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A field for a message: printable ASCII as it is, anything else as \xNN, cut when long, so a
// message can neither drive a terminal nor grow without end.
std::string Quoted(std::string_view field) {
  std::string out = "\"";
  for (size_t i = 0; i < field.size() && i < kMaxQuoted; ++i) {
    const unsigned char c = static_cast<unsigned char>(field[i]);
    // The quote and backslash are escaped as well, so the closing quote always ends the field
    // text; a tab, for example, is shown as \x09.
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[5];
      // Four characters and the terminating NUL fill the five-byte buffer exactly.
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  // The dots show that only the first kMaxQuoted bytes appear.
  if (field.size() > kMaxQuoted) out += "...";
  return out + "\"";
}

// Runs of blanks count as one separator and leading or trailing blanks add no field, so an
// all-blank line gives an empty vector.
std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    const size_t start = i;
    while (i < line.size() && !IsBlank(line[i])) ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

std::optional<int> ParseSlot(std::string_view field) {
  // At most three digits keeps the value below 1000 before the kSlotCount check. Signs are
  // refused, and leading zeros are read, so "007" is slot 7.
  if (field.empty() || field.size() > 3) return std::nullopt;
  int slot = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return std::nullopt;
    slot = slot * 10 + (c - '0');
  }
  if (slot >= kSlotCount) return std::nullopt;
  return slot;
}

// A bound: "-" for none, else a finite decimal number such as -12, 3.5, +0.25 or 1e3.
// Hexadecimal, "inf", "nan" and a decimal comma are refused.
bool ParseBound(std::string_view field, std::optional<double>& bound) {
  if (field == "-") {
    bound.reset();
    return true;
  }
  std::string_view digits = field;
  // from_chars takes no leading '+', so one is dropped here. "+-5" keeps its plus and then fails,
  // and a lone "+" is left to fail too.
  if (digits.size() > 1 && digits.front() == '+' && digits[1] != '-') digits.remove_prefix(1);
  // The character filter turns away "inf", "nan", hexadecimal and commas before from_chars, which
  // in general format would accept infinity and NaN.
  for (char c : digits) {
    const bool ok =
        (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E';
    if (!ok) return false;
  }
  double value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value,
                                         std::chars_format::general);
  // The whole field must be consumed: "1.2.3" stops after "1.2" and is refused. "1e999" fails with
  // an out-of-range error and never reaches bound.
  if (ec != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value)) {
    return false;
  }
  bound = value;
  return true;
}

// Same order as the fields after SLOT and as ParseLine's targets, so kFieldNames[i - 1] names
// fields[i].
constexpr const char* kFieldNames[] = {"RED_LOW",  "YELLOW_LOW", "YELLOW_HIGH",
                                       "RED_HIGH", "GREEN_LOW",  "GREEN_HIGH"};

// Points at the bound in the ChannelLimits being checked, so OrderProblem reads the parsed values
// in place.
struct NamedBound {
  const char* name;
  const std::optional<double>* value;
};

// The given bounds must not decrease along the list; returns the first pair that does.
std::optional<std::string> OrderProblem(std::initializer_list<NamedBound> bounds) {
  const NamedBound* previous = nullptr;
  for (const NamedBound& b : bounds) {
    // Unset bounds are skipped, and each set bound is compared with the last set one before it.
    // With RED_LOW 5, YELLOW_LOW "-" and YELLOW_HIGH 3, the message is "YELLOW_HIGH is below
    // RED_LOW". Equal neighbours pass.
    if (!*b.value) continue;
    if (previous != nullptr && **b.value < **previous->value) {
      return std::string("bounds out of order: ") + b.name + " is below " + previous->name;
    }
    previous = &b;
  }
  return std::nullopt;
}

// Parses one line into slot and limits; returns the reason when the line is bad.
std::optional<std::string> ParseLine(std::string_view line, int& slot, ChannelLimits& limits) {
  const std::vector<std::string_view> fields = SplitFields(line);
  // Notes are already cut off by ParseLimits, so only 5 fields (no green band) or 7 fields are
  // accepted.
  if (fields.size() < 5) {
    return "expected SLOT RED_LOW YELLOW_LOW YELLOW_HIGH RED_HIGH [GREEN_LOW GREEN_HIGH], found " +
           std::to_string(fields.size()) + (fields.size() == 1 ? " field" : " fields");
  }
  if (fields.size() == 6) return std::string("GREEN_HIGH missing: a green band needs both ends");
  if (fields.size() > 7) {
    return "too many fields (" + std::to_string(fields.size()) + "); a note starts with #";
  }
  const std::optional<int> parsed_slot = ParseSlot(fields[0]);
  if (!parsed_slot) return "unknown slot " + Quoted(fields[0]) + ": slots are 0 to 212";
  slot = *parsed_slot;
  // fields[i] fills targets[i - 1]; a line of five fields leaves green_low and green_high unset.
  std::optional<double>* targets[] = {&limits.red_low,  &limits.yellow_low, &limits.yellow_high,
                                      &limits.red_high, &limits.green_low,  &limits.green_high};
  for (size_t i = 1; i < fields.size(); ++i) {
    if (!ParseBound(fields[i], *targets[i - 1])) {
      return std::string(kFieldNames[i - 1]) + " is not a number: " + Quoted(fields[i]) +
             " (use a decimal point, or - for no bound)";
    }
  }
  // The four outer bounds are checked first, so a fault among them is reported without the
  // green-band remark. The second pass places the band inside the yellow bounds: GREEN_LOW -1 with
  // YELLOW_LOW 0 fails there.
  if (auto problem = OrderProblem({{"RED_LOW", &limits.red_low},
                                   {"YELLOW_LOW", &limits.yellow_low},
                                   {"YELLOW_HIGH", &limits.yellow_high},
                                   {"RED_HIGH", &limits.red_high}})) {
    return problem;
  }
  if (auto problem = OrderProblem({{"RED_LOW", &limits.red_low},
                                   {"YELLOW_LOW", &limits.yellow_low},
                                   {"GREEN_LOW", &limits.green_low},
                                   {"GREEN_HIGH", &limits.green_high},
                                   {"YELLOW_HIGH", &limits.yellow_high},
                                   {"RED_HIGH", &limits.red_high}})) {
    return *problem + " (the green band lies inside the yellow bounds)";
  }
  return std::nullopt;
}

}  // namespace

// Scans every slot; true for a set parsed from a file with no good line.
bool LimitSet::Empty() const {
  for (const auto& limits : by_slot_) {
    if (limits) return false;
  }
  return true;
}

// Ascending because the scan runs upward from slot 0.
std::vector<int> LimitSet::Slots() const {
  std::vector<int> slots;
  for (int s = 0; s < kSlotCount; ++s) {
    if (by_slot_[s]) slots.push_back(s);
  }
  return slots;
}

LimitsParse ParseLimits(std::string_view bytes) {
  LimitsParse parse;
  // The line that filled each slot; 0 means unfilled, which no real line can be because numbering
  // starts at 1.
  std::array<int, kSlotCount> line_of_slot{};
  // A UTF-8 byte order mark, as some editors write, is not part of the first line.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  int number = 0;
  size_t start = 0;
  while (start < bytes.size()) {
    // CR, LF and CR LF all end a line. A final line without a break ends at the end of the bytes.
    size_t end = bytes.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view line = bytes.substr(start, end - start);
    ++number;
    // When the break is the last byte, start reaches the end and the loop stops, so a trailing
    // newline adds no empty line.
    start = end + 1;
    // CR LF is one break, while "\r\r" or "\n\r" count as two lines.
    if (end < bytes.size() && bytes[end] == '\r' && start < bytes.size() && bytes[start] == '\n') {
      ++start;
    }

    // '#' cuts the line wherever it stands, even inside a field: "3#x" leaves "3".
    const size_t hash = line.find('#');
    if (hash != std::string_view::npos) line = line.substr(0, hash);
    // Blank and note-only lines are skipped, but number has already counted them, so reported line
    // numbers match an editor's.
    if (SplitFields(line).empty()) continue;
    int slot = 0;
    // Fresh limits for every line, so no bound from an earlier line carries over.
    ChannelLimits limits;
    if (auto reason = ParseLine(line, slot, limits)) {
      parse.problems.push_back({number, std::move(*reason)});
      continue;
    }
    // The first good line for a slot wins. A bad line never claims a slot, so a later good line
    // for the same slot still applies.
    if (line_of_slot[slot] != 0) {
      parse.problems.push_back({number, "slot " + std::to_string(slot) +
                                            " given twice (first on line " +
                                            std::to_string(line_of_slot[slot]) + ")"});
      continue;
    }
    line_of_slot[slot] = number;
    parse.limits.Set(slot, limits);
  }
  return parse;
}

std::string_view BuiltInLimitsText() { return kBuiltInLimits; }

std::string FormatLimitsProblem(std::string_view source, const LimitsProblem& problem) {
  return std::string(source) + ":" + std::to_string(problem.line) + ": " + problem.reason;
}

}  // namespace tervalis
