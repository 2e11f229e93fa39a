/*
 * Builds the HTML pages for one pass, for the pass index and for a trend span, plus the flat JSON
 * summary from which the index is built. PassPageHtml and TrendPageHtml turn facts gathered
 * elsewhere into text. Every outside string goes through HtmlEscape or HtmlEscapeBytes, while
 * Head, Row and ValueCell supply the shared page frame and the coloured cells. SummaryOf condenses
 * a pass, PassSummaryJson writes it, and ParsePassSummary reads it back through FlatJson, so
 * PassIndexHtml can work from parsed summaries alone. GatherTrend folds archived rows into daily
 * extremes and violations, and ReplaceFolder swaps a finished staging folder in for the published
 * one.
 */
#include "export/pass_page.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "model/channel_catalogue.h"
#include "model/channel_slot.h"
#include "model/time_helpers.h"
#include "model/win1252.h"

namespace tervalis {
namespace {

namespace fs = std::filesystem;

// How bad a state is: none, then green and blue alike, then yellow, then red.
int Rank(LimitState s) {
  // Ranks order severity for WorseState. kGreen and kBlue both rank 1, so neither replaces the
  // other, and any state that is neither red, yellow nor kNoLimits also counts as 1.
  if (IsRed(s)) return 3;
  if (IsYellow(s)) return 2;
  if (s == LimitState::kNoLimits) return 0;
  return 1;
}

// The style class of a state: the colour a cell takes.
std::string_view StateClass(LimitState s) {
  // kBlue maps to "green" like kGreen. Each returned name is a class defined in kStyle, so a new
  // name needs a rule there too.
  if (IsRed(s)) return "red";
  if (IsYellow(s)) return "yellow";
  if (s == LimitState::kNoLimits) return "none";
  return "green";
}

// The state in words for people, beside its colour.
std::string_view StateWords(LimitState s) {
  // The empty string at the end is reached only by a value outside the listed enumerators.
  switch (s) {
    case LimitState::kNoLimits:
      return "no limits";
    case LimitState::kGreen:
      return "green";
    case LimitState::kBlue:
      return "green (in band)";
    case LimitState::kYellowLow:
      return "yellow low";
    case LimitState::kYellowHigh:
      return "yellow high";
    case LimitState::kRedLow:
      return "red low";
    case LimitState::kRedHigh:
      return "red high";
  }
  return "";
}

// Six significant digits: enough to see which side of a bound a value lies.
std::string Number(double value) {
  // NaN stands for no value and gives an empty cell. %.6g switches to exponent form for large or
  // tiny values, so 1234567 prints as 1.23457e+06.
  if (std::isnan(value)) return "";
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

std::string Utc(std::optional<int64_t> seconds) {
  // A missing time shows as a dash rather than as an empty cell.
  return seconds ? FormatIsoUtc(*seconds) : std::string("—");
}

std::string Duration(std::optional<int64_t> start, std::optional<int64_t> end) {
  // An unknown start or end, or an end before the start, shows a dash. Worked: 3725 s gives
  // 3725/3600 = 1, 3725/60%60 = 2 and 3725%60 = 5, printed "1 h 02 min 05 s"; 125 s gives "2 min
  // 05 s".
  if (!start || !end || *end < *start) return "—";
  const int64_t s = *end - *start;
  char text[64];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%lld h %02lld min %02lld s", static_cast<long long>(s / 3600),
                  static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
  } else {
    std::snprintf(text, sizeof text, "%lld min %02lld s", static_cast<long long>(s / 60),
                  static_cast<long long>(s % 60));
  }
  return text;
}

// One inline style sheet shared by every page, so each page stands alone without extra files. The
// red, yellow, green and none classes are exactly the names StateClass returns.
constexpr std::string_view kStyle =
    "body{font-family:sans-serif;margin:0 auto;padding:0 1em 2em;max-width:70em;color:#111;"
    "background:#fff;line-height:1.4}"
    "h1{font-size:1.5em}h2{font-size:1.25em;border-bottom:1px solid #ccc;margin-top:1.5em}"
    "img{max-width:100%;height:auto}"
    ".scroll{overflow-x:auto;max-width:100%}"
    "table{border-collapse:collapse;font-size:.9em}"
    "th,td{border:1px solid #ccc;padding:.2em .5em;text-align:left;vertical-align:top}"
    "td.n{text-align:right;font-variant-numeric:tabular-nums}"
    ".red{background:#f8c8c8;color:#800}.yellow{background:#fcecb0;color:#640}"
    ".green{background:#d8f0d8}.none{background:#fff}"
    "pre{white-space:pre-wrap;word-break:break-all;background:#f6f6f6;padding:.5em;"
    "font-size:.85em;max-height:30em;overflow:auto}"
    "figure{margin:1em 0}figcaption{font-size:.9em;color:#333}";

void Head(std::string& out, std::string_view title) {
  // The title is inserted as given, so callers pass text that is already escaped. The page is left
  // open inside body, and each caller closes body and html itself.
  out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
  out += title;
  out += "</title>\n<style>";
  out += kStyle;
  out += "</style>\n</head>\n<body>\n";
}

void Row(std::string& out, std::string_view header, std::string_view escaped_value) {
  // The header is written raw and is always a literal of this file. The value must already be
  // escaped, which is why callers wrap it in HtmlEscape or pass digits or markup of their own.
  out += "<tr><th scope=\"row\">";
  out += header;
  out += "</th><td>";
  out += escaped_value;
  out += "</td></tr>\n";
}

void ValueCell(std::string& out, double value, LimitState state) {
  // The cell carries two classes, n for right alignment and the state colour, and the state in
  // words as its tooltip, so colour is not the only cue.
  out += "<td class=\"n ";
  out += StateClass(state);
  out += "\" title=\"";
  out += StateWords(state);
  out += "\">";
  out += Number(value);
  out += "</td>";
}

std::string Count(int64_t n) { return std::to_string(n); }

void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", u);
      out += esc;
    } else {
      out += c;
    }
  }
  out += '"';
}

// A reader of the flat objects PassSummaryJson writes: string, integer and null values.
class FlatJson {
 public:
  // Holds a view of the text, not a copy, so the text must outlive the reader. pos_ is the single
  // cursor that every helper advances.
  explicit FlatJson(std::string_view text) : text_(text) {}

  // One kind per value: is_string with text, is_null, or neither, with number set.
  struct Value {
    bool is_string = false;
    bool is_null = false;
    std::string text;
    int64_t number = 0;
  };

  template <typename Take>
  bool Read(Take take) {
    Space();
    if (!Eat('{')) return false;
    Space();
    if (Eat('}')) return End();
    for (;;) {
      std::string key;
      Space();
      if (!String(key)) return false;
      Space();
      if (!Eat(':')) return false;
      Space();
      Value value;
      if (Peek() == '"') {
        value.is_string = true;
        if (!String(value.text)) return false;
      } else if (text_.substr(pos_, 4) == "null") {
        value.is_null = true;
        pos_ += 4;
      } else if (!Integer(value.number)) {
        return false;
      }
      take(key, value);
      Space();
      if (Eat('}')) return End();
      if (!Eat(',')) return false;
    }
  }

 private:
  // Returns NUL past the end, so a truncated text fails the next Eat instead of reading out of
  // range.
  char Peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  bool Eat(char c) {
    if (Peek() != c) return false;
    ++pos_;
    return true;
  }
  void Space() {
    while (pos_ < text_.size() && std::strchr(" \t\r\n", text_[pos_]) != nullptr) ++pos_;
  }
  // Trailing whitespace is allowed; any other trailing byte makes the whole read fail.
  bool End() {
    Space();
    return pos_ == text_.size();
  }
  bool Integer(int64_t& out) {
    // Accepts an optional minus and then digits, leading zeros included. The 19-character cap
    // counts the minus too, so -123 is four characters.
    const size_t start = pos_;
    if (Peek() == '-') ++pos_;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    const std::string digits(text_.substr(start, pos_ - start));
    if (digits.empty() || digits == "-" || digits.size() > 19) return false;
    out = std::stoll(digits);
    return true;
  }
  bool Hex4(uint32_t& out) {
    // Reads exactly four hex digits in either case, so 00e9 gives 0xE9. Fewer than four remaining
    // characters, or a non-hex digit, fails.
    if (pos_ + 4 > text_.size()) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_++];
      out <<= 4;
      if (c >= '0' && c <= '9') {
        out |= static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        out |= static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        out |= static_cast<uint32_t>(c - 'A' + 10);
      } else {
        return false;
      }
    }
    return true;
  }
  bool String(std::string& out) {
    if (!Eat('"')) return false;
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == '"') return true;
      if (c != '\\') {
        out += c;
        continue;
      }
      // A backslash as the last byte reads NUL through Peek and fails in the default case.
      const char e = Peek();
      ++pos_;
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'n':
          out += '\n';
          break;
        case 't':
          out += '\t';
          break;
        case 'r':
          out += '\r';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'u': {
          uint32_t cp = 0;
          if (!Hex4(cp)) return false;
          // A high surrogate followed by an escaped low one combines into one code point. D83D
          // with DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
          if (cp >= 0xD800 && cp < 0xDC00 && Eat('\\') && Eat('u')) {
            uint32_t low = 0;
            if (!Hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          // A surrogate left on its own becomes U+FFFD, since it cannot be written as UTF-8 by
          // itself.
          if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
          AppendUtf8(out, cp);
          break;
        }
        default:
          return false;
      }
    }
    // Running out of text before the closing quote fails.
    return false;
  }

  std::string_view text_;
  size_t pos_ = 0;
};

// Compares the text with LimitStateName of every state except kNoLimits. Any other text, an
// unknown name or kNoLimits's own, therefore gives kNoLimits.
LimitState StateFromName(std::string_view name) {
  for (const LimitState s : {LimitState::kGreen, LimitState::kBlue, LimitState::kYellowLow,
                             LimitState::kYellowHigh, LimitState::kRedLow, LimitState::kRedHigh}) {
    if (LimitStateName(s) == name) return s;
  }
  return LimitState::kNoLimits;
}

// Decodes one UTF-8 sequence at text[i]; nullopt when it is not a valid one.
std::optional<char32_t> NextCodePoint(std::string_view text, size_t& i) {
  // The lead byte gives the length and its payload bits. For C3 A9: C3 & 0xE0 == 0xC0, so the
  // length is 2 and cp = 0x03; the continuation adds A9 & 0x3F, giving (0x03 << 6) | 0x29 = 0xE9.
  // On failure i is left unchanged, so the caller must step past the byte itself.
  const auto b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int length = 0;
  char32_t cp = 0;
  if ((b0 & 0xE0) == 0xC0) {
    length = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4;
    cp = b0 & 0x07;
  } else {
    return std::nullopt;
  }
  // A sequence cut short by the end of the text fails rather than reading past it.
  if (i + static_cast<size_t>(length) > text.size()) return std::nullopt;
  for (int k = 1; k < length; ++k) {
    const auto b = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  i += static_cast<size_t>(length);
  return cp;
}

}  // namespace

std::string HtmlEscape(std::string_view text) {
  // Text that is not valid UTF-8 is read as Windows-1252 as a whole. Valid text is used in place,
  // and converted then stays empty.
  const std::string converted = IsValidUtf8(text) ? std::string() : Win1252ToUtf8(text);
  const std::string_view utf8 = converted.empty() ? text : std::string_view(converted);
  std::string out;
  // Reserves room for about one escape per eight bytes.
  out.reserve(utf8.size() + utf8.size() / 8);
  size_t i = 0;
  while (i < utf8.size()) {
    const std::optional<char32_t> cp = NextCodePoint(utf8, i);
    if (!cp) {
      // Cannot happen after the check above; a stray byte shows as the replacement character.
      AppendUtf8(out, 0xFFFD);
      ++i;
      continue;
    }
    // The five markup characters become entities, so the result can go both in element text and
    // inside double-quoted attributes. Tab and newline pass through as they are.
    switch (*cp) {
      case '&':
        out += "&amp;";
        continue;
      case '<':
        out += "&lt;";
        continue;
      case '>':
        out += "&gt;";
        continue;
      case '"':
        out += "&quot;";
        continue;
      case '\'':
        out += "&#39;";
        continue;
      case '\t':
      case '\n':
        out += static_cast<char>(*cp);
        continue;
      default:
        break;
    }
    // Any other control below 0x20 becomes the code point 0x2400 higher (0x0D gives U+240D), and
    // 0x7F becomes U+2421, so they show rather than vanish. The mask test in the next branch
    // catches the last two code points of every plane, such as U+FFFE and U+1FFFF.
    if (*cp < 0x20) {
      AppendUtf8(out, 0x2400 + *cp);
    } else if (*cp == 0x7F) {
      AppendUtf8(out, 0x2421);
    } else if ((*cp >= 0x80 && *cp < 0xA0) || (*cp >= 0xFDD0 && *cp <= 0xFDEF) ||
               (*cp & 0xFFFE) == 0xFFFE) {
      // C1 controls and noncharacters are not allowed in a page.
      AppendUtf8(out, 0xFFFD);
    } else {
      AppendUtf8(out, *cp);
    }
  }
  return out;
}

// Always reads the bytes as Windows-1252, even when they would also be valid UTF-8, so byte E9
// shows as é. It is used for bulletin lines and heard stations, which arrive as raw bytes.
std::string HtmlEscapeBytes(std::string_view bytes) { return HtmlEscape(Win1252ToUtf8(bytes)); }

// With a reception time the name is its UTC time as YYYYMMDD-HHMMSS. Otherwise each byte of the
// stem other than a letter, digit, hyphen, underscore or dot becomes an underscore, so "a b.c"
// gives "a_b.c" and a two-byte UTF-8 letter gives two underscores. An empty name, or one that
// starts with a dot, gets "pass" in front, so ".x" becomes "pass.x".
std::string PassName(std::optional<int64_t> first_reception, std::string_view file_stem) {
  if (first_reception) {
    const CivilDateTime t = UnixToDate(*first_reception);
    char text[40];
    std::snprintf(text, sizeof text, "%04lld%02u%02u-%02u%02u%02u", static_cast<long long>(t.year),
                  t.month, t.day, t.hour, t.minute, t.second);
    return text;
  }
  std::string name;
  for (const char c : file_stem) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '.';
    name += keep ? c : '_';
  }
  if (name.empty() || name.front() == '.') name = "pass" + name;
  return name;
}

// Words are split on spaces, tabs and commas in any mix, so "a, b,,c" yields a, b and c. A word
// must be a whole decimal number from kFirstTlm1Slot to kLastTlm2Slot; signs, suffixes and
// out-of-range numbers go to rejected when it is given. A repeated slot is kept once, at its first
// place.
std::vector<int> ParsePassChannels(std::string_view text, std::vector<std::string>* rejected) {
  std::vector<int> slots;
  size_t i = 0;
  while (i < text.size()) {
    const size_t start = text.find_first_not_of(" \t,", i);
    if (start == std::string_view::npos) break;
    const size_t stop = std::min(text.find_first_of(" \t,", start), text.size());
    const std::string_view word = text.substr(start, stop - start);
    i = stop;
    int slot = -1;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), slot);
    if (ec != std::errc() || end != word.data() + word.size() || slot < kFirstTlm1Slot ||
        slot > kLastTlm2Slot) {
      if (rejected != nullptr) rejected->emplace_back(word);
      continue;
    }
    if (std::find(slots.begin(), slots.end(), slot) == slots.end()) slots.push_back(slot);
  }
  return slots;
}

// On equal rank the first argument wins, so folding kGreen and then kBlue keeps kGreen.
LimitState WorseState(LimitState a, LimitState b) { return Rank(b) > Rank(a) ? b : a; }

// Takes the worst of the first, last, minimum and maximum states of every channel and of every
// listed violation. With neither, the result stays kNoLimits.
LimitState WorstState(const PassFacts& facts) {
  LimitState worst = LimitState::kNoLimits;
  for (const PassChannelHealth& h : facts.health) {
    for (const LimitState s : {h.first_state, h.last_state, h.min_state, h.max_state}) {
      worst = WorseState(worst, s);
    }
  }
  for (const PassViolation& v : facts.violations) worst = WorseState(worst, v.state);
  return worst;
}

// Sections come in a fixed order: the pass, then health with its violations, then plots; non-WOD
// passes add bulletins and digipeated stations; the file links come last. Links are relative: the
// index is one folder up, and plots, values and source sit beside the page.
std::string PassPageHtml(const PassFacts& facts) {
  std::string out;
  out.reserve(64 * 1024);
  const std::string name = HtmlEscape(facts.name);
  const std::string station = HtmlEscape(facts.station.empty() ? "—" : facts.station);
  // name and station are escaped once here and reused. The en dash joins them only when a station
  // is known.
  Head(out, "Pass " + name + (facts.station.empty() ? "" : " – " + station));
  out += "<h1>Pass " + name + "</h1>\n";
  out += "<p><a href=\"../index.html\">All passes</a></p>\n";

  // The pass.
  out += "<h2 id=\"pass\">The pass</h2>\n<div class=\"scroll\"><table>\n";
  Row(out, "Station", station);
  Row(out, facts.wod ? "WOD start (UTC)" : "Start (UTC)", HtmlEscape(Utc(facts.start)));
  Row(out, facts.wod ? "WOD end (UTC)" : "End (UTC)", HtmlEscape(Utc(facts.end)));
  Row(out, "Duration", HtmlEscape(Duration(facts.start, facts.end)));
  if (facts.wod) {
    Row(out, "WOD records", Count(facts.wod_records));
  } else {
    // facts.frames[k] is shown under label k, so the two must keep the same order and length.
    static constexpr std::array<std::string_view, 5> kFrameWords = {
        "TLMI-1 frames", "TLM2-1 frames", "Bulletin frames", "Digipeated frames", "Other frames"};
    for (size_t k = 0; k < kFrameWords.size(); ++k) {
      Row(out, kFrameWords[k], Count(facts.frames[k]));
    }
    Row(out, "TLMI-1 records", Count(facts.tlm1_records));
    Row(out, "TLM2-1 records", Count(facts.tlm2_records));
  }
  Row(out, "First on-board time (UTC)", HtmlEscape(Utc(facts.first_obc)));
  Row(out, "Last on-board time (UTC)", HtmlEscape(Utc(facts.last_obc)));
  Row(out, "Limits", HtmlEscape(facts.limits_source));
  // This markup is built here rather than escaped, because both the class and the words are fixed
  // strings of this file.
  Row(out, "Worst state",
      "<span class=\"" + std::string(StateClass(WorstState(facts))) + "\">" +
          std::string(StateWords(WorstState(facts))) + "</span>");
  out += "</table></div>\n";
  // Info lines come before warnings, and the list is left out when both are empty.
  if (!facts.info.empty() || !facts.warnings.empty()) {
    out += "<ul>\n";
    for (const std::string& line : facts.info) out += "<li>" + HtmlEscape(line) + "</li>\n";
    for (const std::string& line : facts.warnings) {
      out += "<li><strong>Warning:</strong> " + HtmlEscape(line) + "</li>\n";
    }
    out += "</ul>\n";
  }

  // The health.
  out += "<h2 id=\"health\">Health</h2>\n";
  if (facts.health.empty()) {
    out += "<p>No telemetry values in this file.</p>\n";
  } else {
    out +=
        "<p>Each cell takes the colour of its limit state: red and yellow outside the bounds, "
        "green inside them, white for a channel without limits.</p>\n"
        "<div class=\"scroll\"><table>\n<thead><tr><th>Slot</th><th>Channel</th><th>Unit</th>"
        "<th>First</th><th>Last</th><th>Minimum</th><th>Maximum</th></tr></thead>\n<tbody>\n";
    for (const PassChannelHealth& h : facts.health) {
      out += "<tr><td class=\"n\">" + std::to_string(h.slot) + "</td><td>" + HtmlEscape(h.caption) +
             "</td><td>" + HtmlEscape(h.unit) + "</td>";
      ValueCell(out, h.first, h.first_state);
      ValueCell(out, h.last, h.last_state);
      ValueCell(out, h.min, h.min_state);
      ValueCell(out, h.max, h.max_state);
      out += "</tr>\n";
    }
    out += "</tbody>\n</table></div>\n";
  }
  out += "<h3 id=\"violations\">Violations</h3>\n";
  if (facts.violation_count == 0) {
    out += "<p>No value outside its bounds.</p>\n";
  } else {
    out += "<p>" + Count(facts.violation_count) + " values outside their bounds";
    // violation_count counts every violation, while violations holds only the ones kept, so this
    // note appears when the list was cut short.
    if (static_cast<size_t>(facts.violation_count) > facts.violations.size()) {
      out += ", the first " + std::to_string(facts.violations.size()) +
             " listed; the values file holds all";
    }
    out +=
        ".</p>\n<div class=\"scroll\"><table>\n<thead><tr><th>Record</th><th>On-board time "
        "(UTC)</th><th>Channel</th><th>Value</th><th>State</th><th>Bound</th></tr></thead>\n"
        "<tbody>\n";
    for (const PassViolation& v : facts.violations) {
      out += "<tr><td>" + HtmlEscape(v.kind) + " " + std::to_string(v.record) + "</td><td>" +
             HtmlEscape(v.time) + "</td><td>" + HtmlEscape(v.caption) + " (slot " +
             std::to_string(v.slot) + ")</td>";
      out += "<td class=\"n " + std::string(StateClass(v.state)) + "\">" + Number(v.value) + " " +
             HtmlEscape(v.unit) + "</td><td>" + std::string(StateWords(v.state)) +
             "</td><td class=\"n\">" + Number(v.bound) + "</td></tr>\n";
    }
    out += "</tbody>\n</table></div>\n";
  }

  // The plots.
  out += "<h2 id=\"plots\">Plots</h2>\n";
  if (facts.plots.empty()) out += "<p>No channel to plot.</p>\n";
  // Each plot file is a link relative to the page; its alt text and title are escaped for the
  // attribute and the caption.
  for (const PassPlot& plot : facts.plots) {
    out += "<figure><img src=\"" + HtmlEscape(plot.file) + "\" alt=\"" + HtmlEscape(plot.alt) +
           "\"><figcaption>" + HtmlEscape(plot.title) + "</figcaption></figure>\n";
  }

  // The bulletins and the digipeater.
  if (!facts.wod) {
    out += "<h2 id=\"bulletins\">Bulletins</h2>\n";
    // A box with no lines still gets its heading. more counts lines of the capture that are not
    // shown here.
    for (const PassLogBox& box : facts.boxes) {
      out += "<h3>" + HtmlEscape(box.caption) + "</h3>\n";
      if (box.lines.empty()) {
        out += "<p>None received.</p>\n";
        continue;
      }
      out += "<pre>";
      // Each line ends with its own newline inside pre, which keeps the line breaks of the
      // capture.
      for (const std::string& line : box.lines) out += HtmlEscapeBytes(line) + "\n";
      out += "</pre>\n";
      if (box.more > 0) {
        out += "<p>" + std::to_string(box.more) + " more lines in the capture.</p>\n";
      }
    }
    out += "<h2 id=\"stations\">Stations heard through the digipeater</h2>\n";
    if (facts.stations_heard.empty()) {
      out += "<p>None.</p>\n";
    } else {
      out += "<ul>\n";
      for (const std::string& s : facts.stations_heard) {
        out += "<li>" + HtmlEscapeBytes(s) + "</li>\n";
      }
      out += "</ul>\n";
    }
  }

  out += "<h2 id=\"files\">Files</h2>\n<ul>\n";
  // A file link is shown only when its name is known; the source link also repeats the file name
  // as its text.
  if (!facts.values_file.empty()) {
    out += "<li><a href=\"" + HtmlEscape(facts.values_file) + "\">The values (CSV)</a></li>\n";
  }
  if (!facts.source_file.empty()) {
    out += "<li><a href=\"" + HtmlEscape(facts.source_file) + "\">The " +
           std::string(facts.wod ? "WOD file" : "capture") + " (" + HtmlEscape(facts.source_file) +
           ")</a></li>\n";
  }
  out += "</ul>\n</body>\n</html>\n";
  return out;
}

// Copies what the index needs. worst is computed from all states, and thumbnail is the first
// plot's file, or stays empty when there are no plots.
PassSummary SummaryOf(const PassFacts& facts, uint64_t source_bytes) {
  PassSummary s;
  s.name = facts.name;
  s.station = facts.station;
  s.start = facts.start;
  s.end = facts.end;
  s.tlm1_records = facts.tlm1_records;
  s.tlm2_records = facts.tlm2_records;
  s.wod_records = facts.wod_records;
  s.violation_count = facts.violation_count;
  s.worst = WorstState(facts);
  if (!facts.plots.empty()) s.thumbnail = facts.plots.front().file;
  s.source_file = facts.source_file;
  s.source_bytes = source_bytes;
  return s;
}

std::string PassSummaryJson(const PassSummary& s) {
  std::string out = "{\n";
  // Before the first key, out holds just "{\n" (two bytes), so only the keys after it get the
  // separating comma.
  const auto key = [&out](std::string_view k) {
    if (out.size() > 2) out += ",\n";
    out += "  ";
    AppendJsonString(out, k);
    out += ": ";
  };
  // A missing time is written as JSON null, which ParsePassSummary reads back as nullopt.
  const auto optional = [&out](std::optional<int64_t> v) {
    out += v ? std::to_string(*v) : std::string("null");
  };
  // The key names must match those in ParsePassSummary: violation_count is stored as violations,
  // and source_file as source.
  key("name");
  AppendJsonString(out, s.name);
  key("station");
  AppendJsonString(out, s.station);
  key("start");
  optional(s.start);
  key("end");
  optional(s.end);
  key("tlm1_records");
  out += std::to_string(s.tlm1_records);
  key("tlm2_records");
  out += std::to_string(s.tlm2_records);
  key("wod_records");
  out += std::to_string(s.wod_records);
  key("violations");
  out += std::to_string(s.violation_count);
  key("worst");
  AppendJsonString(out, LimitStateName(s.worst));
  key("thumbnail");
  AppendJsonString(out, s.thumbnail);
  key("source");
  AppendJsonString(out, s.source_file);
  key("source_bytes");
  out += std::to_string(s.source_bytes);
  out += "\n}\n";
  return out;
}

// Unknown keys are ignored, a later duplicate overrides an earlier one, and only a string name is
// required. A number given as a string or null becomes 0 for the counts and nullopt for start and
// end. worst falls back as StateFromName does, and a negative source_bytes is clamped to 0.
std::optional<PassSummary> ParsePassSummary(std::string_view json) {
  PassSummary s;
  bool has_name = false;
  FlatJson reader(json);
  const bool ok = reader.Read([&](const std::string& k, const FlatJson::Value& v) {
    const auto optional = [&v]() -> std::optional<int64_t> {
      if (v.is_null || v.is_string) return std::nullopt;
      return v.number;
    };
    if (k == "name" && v.is_string) {
      s.name = v.text;
      has_name = true;
    } else if (k == "station" && v.is_string) {
      s.station = v.text;
    } else if (k == "start") {
      s.start = optional();
    } else if (k == "end") {
      s.end = optional();
    } else if (k == "tlm1_records") {
      s.tlm1_records = optional().value_or(0);
    } else if (k == "tlm2_records") {
      s.tlm2_records = optional().value_or(0);
    } else if (k == "wod_records") {
      s.wod_records = optional().value_or(0);
    } else if (k == "violations") {
      s.violation_count = optional().value_or(0);
    } else if (k == "worst" && v.is_string) {
      s.worst = StateFromName(v.text);
    } else if (k == "thumbnail" && v.is_string) {
      s.thumbnail = v.text;
    } else if (k == "source" && v.is_string) {
      s.source_file = v.text;
    } else if (k == "source_bytes") {
      s.source_bytes = static_cast<uint64_t>(std::max<int64_t>(optional().value_or(0), 0));
    }
  });
  if (!ok || !has_name) return std::nullopt;
  return s;
}

void SortPassesNewestFirst(std::vector<PassSummary>& passes) {
  // Passes with a start come first, newest start first; passes without one follow. Equal starts,
  // and all passes without a start, go by name descending, so b comes before a.
  std::sort(passes.begin(), passes.end(), [](const PassSummary& a, const PassSummary& b) {
    if (a.start.has_value() != b.start.has_value()) return a.start.has_value();
    if (a.start && *a.start != *b.start) return *a.start > *b.start;
    return a.name > b.name;
  });
}

// Takes passes by value, so the sort leaves the caller's list alone. Each pass name doubles as its
// folder name in the links, and the thumbnail path is relative to that folder.
std::string PassIndexHtml(std::vector<PassSummary> passes) {
  SortPassesNewestFirst(passes);
  std::string out;
  Head(out, "Passes");
  out += "<h1>Passes</h1>\n";
  if (passes.empty()) {
    out += "<p>No pass yet.</p>\n";
  } else {
    out +=
        "<div class=\"scroll\"><table>\n<thead><tr><th>Plot</th><th>Pass</th><th>Start "
        "(UTC)</th><th>Duration</th><th>Records</th><th>Worst state</th><th>Station</th></tr>"
        "</thead>\n<tbody>\n";
    for (const PassSummary& p : passes) {
      const std::string folder = HtmlEscape(p.name);
      out += "<tr><td>";
      if (!p.thumbnail.empty()) {
        out += "<a href=\"" + folder + "/index.html\"><img src=\"" + folder + "/" +
               HtmlEscape(p.thumbnail) + "\" width=\"240\" alt=\"Plot of pass " + folder +
               "\"></a>";
      }
      // The Records column is the sum of the three record counts.
      out += "</td><td><a href=\"" + folder + "/index.html\">" + folder + "</a></td><td>" +
             HtmlEscape(Utc(p.start)) + "</td><td>" + HtmlEscape(Duration(p.start, p.end)) +
             "</td><td class=\"n\">" +
             std::to_string(p.tlm1_records + p.tlm2_records + p.wod_records) + "</td>";
      out += "<td class=\"" + std::string(StateClass(p.worst)) + "\">" +
             std::string(StateWords(p.worst));
      // The violation count is added after the worst state's words only when it is above zero.
      if (p.violation_count > 0) out += " (" + std::to_string(p.violation_count) + ")";
      out += "</td><td>" + HtmlEscape(p.station) + "</td></tr>\n";
    }
    out += "</tbody>\n</table></div>\n";
  }
  out += "</body>\n</html>\n";
  return out;
}

// Publishes staging at target. A missing target is a plain rename. An existing folder is swapped
// in one step with RENAME_EXCHANGE, so a reader sees either the old folder or the new one.
Status ReplaceFolder(const fs::path& staging, const fs::path& target) {
  std::error_code ec;
  // fail reads errno when it is called, so it must run straight after the failing call.
  const auto fail = [](std::string what) {
    return Status::Error(StatusCode::kCannotWrite,
                         std::move(what) + ": " + std::generic_category().message(errno));
  };
  // symlink_status looks at the name itself, so a symbolic link at target counts as not a folder
  // and is refused rather than followed.
  const fs::file_status status = fs::symlink_status(target, ec);
  if (fs::exists(status) && !fs::is_directory(status)) {
    return Status::Error(StatusCode::kRefused, "not a folder");
  }
  if (!fs::exists(status)) {
    if (::rename(staging.c_str(), target.c_str()) != 0) return fail("cannot rename");
  } else if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) !=
             0) {
    // A file system without the exchange: the old folder steps aside first.
    if (errno != EINVAL && errno != ENOSYS) return fail("cannot replace");
    // Fallback: the old folder moves to staging plus .old, staging takes its place, and the old
    // one is deleted. Between the two renames target does not exist. If the second rename fails,
    // the old folder is moved back and the rename's errno is kept for the message.
    const fs::path aside = staging.string() + ".old";
    if (::rename(target.c_str(), aside.c_str()) != 0) return fail("cannot move the old folder");
    if (::rename(staging.c_str(), target.c_str()) != 0) {
      const int saved = errno;
      ::rename(aside.c_str(), target.c_str());
      errno = saved;
      return fail("cannot rename");
    }
    // Errors of this clean-up are ignored, since the new folder is already in place.
    fs::remove_all(aside, ec);
  }
  // After an exchange the old folder is at staging.
  fs::remove_all(staging, ec);
  // The parent folder is synced so that the renames themselves reach the disk; a bare name uses
  // the current folder.
  const int fd = ::open(target.parent_path().empty() ? "." : target.parent_path().c_str(),
                        O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail("cannot open the folder");
  const int synced = ::fsync(fd);
  ::close(fd);
  if (synced != 0) return fail("cannot sync the folder");
  return Status::Ok();
}

// Adds one batch of rows to facts. values is row-major with one column per entry of facts.slots,
// so row r and channel c sit at r * channels + c, and wod[r] marks a WOD row. rows counts every
// row, even when there are no channels.
void GatherTrend(const std::vector<int64_t>& obc_time, const std::vector<double>& values,
                 const std::vector<uint8_t>& wod, const LimitSet& limits, TrendFacts& facts) {
  const size_t channels = facts.slots.size();
  facts.rows += static_cast<int64_t>(obc_time.size());
  if (channels == 0) return;
  // The rows come in on-board time order: a day's extremes are complete when the date changes.
  std::string day;
  // The day's number, so that the date is written once a day rather than once a row.
  std::optional<int64_t> day_number;
  // One open day per channel. close_day pushes the open days in channel order and empties them, so
  // facts.days lists days in row order, and within a day channels in the order of facts.slots.
  std::vector<std::optional<TrendDay>> open(channels);
  const auto close_day = [&] {
    for (std::optional<TrendDay>& d : open) {
      if (d) facts.days.push_back(std::move(*d));
      d.reset();
    }
  };
  for (size_t r = 0; r < obc_time.size(); ++r) {
    // Floor division keeps negative times on the right day: -1 gives 0 - 1 = -1, and -86400 gives
    // -1 with no correction, because its remainder is 0.
    const int64_t number = obc_time[r] / 86400 - (obc_time[r] % 86400 < 0 ? 1 : 0);
    if (number != day_number) {
      close_day();
      day_number = number;
      day = FormatIsoUtc(obc_time[r]).substr(0, 10);
    }
    const std::string& date = day;
    for (size_t c = 0; c < channels; ++c) {
      const double value = values[r * channels + c];
      // NaN marks a channel with no value in this row; it neither opens a day nor counts.
      if (std::isnan(value)) continue;
      const int slot = facts.slots[c];
      const LimitState state = EvaluateSlot(limits, slot, value);
      std::optional<TrendDay>& d = open[c];
      if (!d) {
        // A day opens with its first value as both extremes. Caption and unit come from the
        // catalogue, or stay empty for a slot without an entry.
        d = TrendDay{date, slot, {}, {}, value, value, state, state};
        if (const ChannelEntry* e = CatalogueEntry(slot)) {
          d->caption = std::string(e->caption);
          d->unit = std::string(e->unit);
        }
      } else {
        // Strict comparisons keep the first row that reached an extreme, and its state, when later
        // rows tie with it.
        if (value < d->min) d->min = value, d->min_state = state;
        if (value > d->max) d->max = value, d->max_state = state;
      }
      if (!IsViolation(state)) continue;
      ++facts.violation_count;
      // Every violation is counted, but only the first kMaxPageViolations are listed.
      if (facts.violations.size() >= kMaxPageViolations) continue;
      PassViolation v;
      // A row beyond the end of wod counts as telemetry.
      v.kind = r < wod.size() && wod[r] != 0 ? "WOD" : "Telemetry";
      v.time = FormatIsoUtc(obc_time[r]);
      v.slot = slot;
      v.caption = d->caption;
      v.unit = d->unit;
      v.value = value;
      v.state = state;
      if (const ChannelLimits* l = limits.For(slot)) v.bound = CrossedBound(*l, state);
      facts.violations.push_back(std::move(v));
    }
  }
  // The last day has no later date change, so it is closed here.
  close_day();
}

// Builds the trend page from the same parts as the pass page. Its violation table has a Source
// column holding only the kind, and its day table lists lowest and highest values in the order
// GatherTrend produced.
std::string TrendPageHtml(const TrendFacts& facts) {
  std::string out;
  const std::string span = Utc(facts.from) + " to " + Utc(facts.to);
  Head(out, "Trends " + HtmlEscape(span));
  out += "<h1>Trends, " + HtmlEscape(span) + "</h1>\n";
  out += "<table>\n<tbody>\n";
  // The dash is a fixed string of this file; a station name is escaped.
  Row(out, "Station", facts.station.empty() ? "—" : HtmlEscape(facts.station));
  Row(out, "From (on-board time, UTC)", HtmlEscape(Utc(facts.from)));
  Row(out, "To (on-board time, UTC)", HtmlEscape(Utc(facts.to)));
  Row(out, "Archived records", Count(facts.rows));
  Row(out, "Limits", HtmlEscape(facts.limits_source));
  out += "</tbody>\n</table>\n";

  out += "<h2 id=\"plots\">Plots</h2>\n";
  if (facts.plots.empty()) out += "<p>Nothing to plot.</p>\n";
  for (const PassPlot& plot : facts.plots) {
    out += "<figure><img src=\"" + HtmlEscape(plot.file) + "\" alt=\"" + HtmlEscape(plot.alt) +
           "\"><figcaption>" + HtmlEscape(plot.title) + "</figcaption></figure>\n";
  }

  out += "<h2 id=\"days\">Daily lowest and highest values</h2>\n";
  if (facts.days.empty()) {
    out += "<p>The archive holds no value of these channels in the span.</p>\n";
  } else {
    out +=
        "<div class=\"scroll\"><table>\n<thead><tr><th>Day (UTC)</th><th>Channel</th>"
        "<th>Lowest</th><th>Highest</th><th>Unit</th></tr></thead>\n<tbody>\n";
    for (const TrendDay& d : facts.days) {
      out += "<tr><td>" + HtmlEscape(d.date) + "</td><td>" + HtmlEscape(d.caption) + " (slot " +
             std::to_string(d.slot) + ")</td>";
      ValueCell(out, d.min, d.min_state);
      ValueCell(out, d.max, d.max_state);
      out += "<td>" + HtmlEscape(d.unit) + "</td></tr>\n";
    }
    out += "</tbody>\n</table></div>\n";
  }

  out += "<h2 id=\"violations\">Violations</h2>\n";
  if (facts.violation_count == 0) {
    out += "<p>No value outside its bounds.</p>\n";
  } else {
    out += "<p>" + Count(facts.violation_count) + " values outside their bounds";
    if (static_cast<size_t>(facts.violation_count) > facts.violations.size()) {
      out += ", the first " + std::to_string(facts.violations.size()) + " listed";
    }
    out +=
        ".</p>\n<div class=\"scroll\"><table>\n<thead><tr><th>Source</th><th>On-board time "
        "(UTC)</th><th>Channel</th><th>Value</th><th>State</th><th>Bound</th></tr></thead>\n"
        "<tbody>\n";
    for (const PassViolation& v : facts.violations) {
      out += "<tr><td>" + HtmlEscape(v.kind) + "</td><td>" + HtmlEscape(v.time) + "</td><td>" +
             HtmlEscape(v.caption) + " (slot " + std::to_string(v.slot) + ")</td>";
      out += "<td class=\"n " + std::string(StateClass(v.state)) + "\">" + Number(v.value) + " " +
             HtmlEscape(v.unit) + "</td><td>" + std::string(StateWords(v.state)) +
             "</td><td class=\"n\">" + Number(v.bound) + "</td></tr>\n";
    }
    out += "</tbody>\n</table></div>\n";
  }
  out += "</body>\n</html>\n";
  return out;
}

}  // namespace tervalis
