/*
 * Turns the bytes of conf.ini into ConfIniSettings. ParseConfIni cuts the text into lines and
 * hands each one to ApplyLine, which splits it at the first "=", trims blanks, matches the key
 * without letter case and stores the value in the matching optional member. Every line writes into
 * the same settings object in file order, so a later line for a key overwrites an earlier one, and
 * unknown keys are skipped. Text values pass through ToUtf8 before they are stored.
 * CallsignProblem is a separate check that callers apply to a callsign.
 */
#include "config/conf_ini.h"

#include <charconv>

#include "model/win1252.h"

namespace tervalis {
namespace {

// The upper bound for PASS_GAP_MINUTES, which is one day in minutes (1440).
constexpr int kMaxPassGapMinutes = 24 * 60;

// Trims only the blank 0x20, so a tab stays part of the key or value; all-blank text gives an
// empty view.
std::string_view TrimSpaces(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

// ASCII only: bytes of other encodings pass through unchanged.
char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

// Valid UTF-8 is kept byte for byte; any other text is read as Windows-1252 and converted.
std::string ToUtf8(std::string_view value) {
  return IsValidUtf8(value) ? std::string(value) : Win1252ToUtf8(value);
}

// A line is a comment only when "#" is its very first byte, so " #X=1" still sets X. Only the
// first "=" splits, so a value may itself contain "=".
void ApplyLine(std::string_view line, ConfIniSettings& settings) {
  if (line.empty() || line.front() == '#') return;
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) return;
  const std::string_view key = TrimSpaces(line.substr(0, eq));
  const std::string_view value = TrimSpaces(line.substr(eq + 1));
  if (EqualsNoCase(key, "IMAGE_PATH")) {
    settings.image_path = ToUtf8(value);
  } else if (EqualsNoCase(key, "SCREENSHOT")) {
    // For the boolean keys, only "YES" in any letter case gives true; any other value, including
    // an empty one, stores false instead of leaving the default.
    settings.screenshot_shown = EqualsNoCase(value, "YES");
  } else if (EqualsNoCase(key, "PNG_CONVERTER")) {
    settings.png_builtin = EqualsNoCase(value, "BUILTIN");
  } else if (EqualsNoCase(key, "TNC")) {
    settings.tnc = ToUtf8(value);
  } else if (EqualsNoCase(key, "TNC_AUTOCONNECT")) {
    settings.tnc_autoconnect = EqualsNoCase(value, "YES");
  } else if (EqualsNoCase(key, "PASS_GAP_MINUTES")) {
    int minutes = 0;
    // The end check rejects trailing text such as "30m". Values outside 1 to 1440, such as "0" or
    // "1441", and malformed values leave the member as an earlier line set it.
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), minutes);
    if (ec == std::errc() && end == value.data() + value.size() && minutes >= 1 &&
        minutes <= kMaxPassGapMinutes) {
      settings.pass_gap_minutes = minutes;
    }
  } else if (EqualsNoCase(key, "RECORD_PATH")) {
    settings.record_path = ToUtf8(value);
  } else if (EqualsNoCase(key, "PASS_PAGES")) {
    if (value.empty()) {
      // An empty PASS_PAGES clears a value from an earlier line, so the default applies again.
      settings.pass_pages.reset();
    } else {
      settings.pass_pages = ToUtf8(value);
    }
  } else if (EqualsNoCase(key, "PASS_PAGE_CHANNELS")) {
    settings.pass_page_channels = ToUtf8(value);
  } else if (EqualsNoCase(key, "LIMITS_FILE")) {
    settings.limits_file = ToUtf8(value);
  } else if (EqualsNoCase(key, "LIMITS")) {
    settings.limits_enabled = EqualsNoCase(value, "YES");
  } else if (EqualsNoCase(key, "ARCHIVE")) {
    // An empty value leaves the default archive in place.
    if (!value.empty()) settings.archive_path = ToUtf8(value);
  } else if (EqualsNoCase(key, "ARCHIVE_LIVE")) {
    settings.archive_live = EqualsNoCase(value, "YES");
  } else if (EqualsNoCase(key, "CALLSIGN")) {
    if (value.empty()) {
      settings.callsign.reset();
    } else {
      std::string callsign = ToUtf8(value);
      // The value is upper-cased but not checked, so "dl1abc-7" is stored as "DL1ABC-7".
      for (char& c : callsign) c = AsciiUpper(c);
      settings.callsign = std::move(callsign);
    }
  } else if (EqualsNoCase(key, "LATITUDE")) {
    settings.latitude = ToUtf8(value);
  } else if (EqualsNoCase(key, "LONGITUDE")) {
    settings.longitude = ToUtf8(value);
  } else if (EqualsNoCase(key, "LOCATOR")) {
    settings.locator = ToUtf8(value);
  } else if (EqualsNoCase(key, "NORAD_ID")) {
    settings.norad_id = ToUtf8(value);
  } else if (EqualsNoCase(key, "FORWARD")) {
    settings.forward = ToUtf8(value);
  } else if (EqualsNoCase(key, "FORWARD_UNSYNCED_CLOCK")) {
    settings.forward_unsynced_clock = EqualsNoCase(value, "YES");
  } else if (EqualsNoCase(key, "FORWARD_CA_FILE")) {
    if (!value.empty()) settings.forward_ca_file = ToUtf8(value);
  } else if (EqualsNoCase(key, "SATNOGS_TOKEN")) {
    settings.satnogs_token = ToUtf8(value);
  }
}

constexpr size_t kMaxCallsignLength = 20;

}  // namespace

// The length is checked before the characters, so only the first problem is reported. Letters are
// tested after upper-casing, while digits, '-' and '/' are tested on the raw byte; "DL1ABC_7"
// fails at '_'.
std::string CallsignProblem(std::string_view text) {
  if (text.empty()) return "no callsign";
  if (text.size() > kMaxCallsignLength) {
    return "longer than " + std::to_string(kMaxCallsignLength) + " characters";
  }
  for (char c : text) {
    const char u = AsciiUpper(c);
    if (!((u >= 'A' && u <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/')) {
      return "a callsign has letters, digits, '-' and '/' only";
    }
  }
  return {};
}

ConfIniSettings ParseConfIni(std::string_view bytes) {
  ConfIniSettings settings;
  size_t start = 0;
  while (start < bytes.size()) {
    // CR LF counts as one line end, and a lone CR or LF also ends a line. "A=1\r\rB=2" therefore
    // yields an empty middle line, which ApplyLine skips.
    const size_t end = bytes.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      ApplyLine(bytes.substr(start), settings);
      break;
    }
    ApplyLine(bytes.substr(start, end - start), settings);
    start = end + 1;
    // Steps over the LF of a CR LF pair so that it does not produce an extra empty line.
    if (bytes[end] == '\r' && start < bytes.size() && bytes[start] == '\n') ++start;
  }
  return settings;
}

}  // namespace tervalis
