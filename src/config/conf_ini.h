#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tervalis {

/// What conf.ini sets; a member without a value leaves the program's default in place.
struct ConfIniSettings {
  /// IMAGE_PATH: the snapshot prefix, letter case kept (UTF-8).
  std::optional<std::string> image_path;
  /// SCREENSHOT: whether the snapshot button shows ("YES" in any letter case shows it).
  std::optional<bool> screenshot_shown;
  /// PNG_CONVERTER: whether snapshots are converted by the program itself ("BUILTIN").
  std::optional<bool> png_builtin;
  /// TNC: the live source, "tcp://HOST:PORT" or "serial:///dev/ttyUSB0?baud=9600" (UTF-8).
  std::optional<std::string> tnc;
  /// TNC_AUTOCONNECT: whether the window connects at start ("YES" in any letter case).
  std::optional<bool> tnc_autoconnect;
  /// PASS_GAP_MINUTES: minutes without frames that end a recorded pass; a whole number from 1
  /// to 1440, anything else leaves the default.
  std::optional<int> pass_gap_minutes;
  /// RECORD_PATH: the folder that passes are recorded into (UTF-8).
  std::optional<std::string> record_path;
  /// PASS_PAGES: the folder that a web page of every recorded pass is written into, when the pass
  /// ends (UTF-8); a relative path is taken from the folder of conf.ini.
  std::optional<std::string> pass_pages;
  /// PASS_PAGE_CHANNELS: the slots a pass page plots, separated by blanks or commas, as written.
  std::optional<std::string> pass_page_channels;
  /// LIMITS_FILE: the limits file to use, letter case kept (UTF-8).
  std::optional<std::string> limits_file;
  /// LIMITS: whether limits colour the window and the "Limits" menu shows ("YES" in any letter
  /// case turns them on, any other value off).
  std::optional<bool> limits_enabled;
  /// ARCHIVE: the archive file's path, letter case kept (UTF-8); a relative path is taken from
  /// the folder of conf.ini.
  std::optional<std::string> archive_path;
  /// ARCHIVE_LIVE: whether a live feed adds its frames to the archive ("YES" in any letter case
  /// turns it on, any other value off). Without it, a feed archives when the archive exists.
  std::optional<bool> archive_live;
  /// CALLSIGN: this station's callsign, in capitals, that live frames are archived under; an
  /// empty value leaves it unset. CallsignProblem says whether it is one.
  std::optional<std::string> callsign;
  /// LATITUDE and LONGITUDE: the station's position in decimal degrees, as written (UTF-8);
  /// StationFromSettings checks them.
  std::optional<std::string> latitude;
  std::optional<std::string> longitude;
  /// LOCATOR: the station's Maidenhead grid square, as written.
  std::optional<std::string> locator;
  /// NORAD_ID: the satellite's catalogue number, as written.
  std::optional<std::string> norad_id;
  /// FORWARD: the servers frames are forwarded to, URLs separated by spaces, as written.
  std::optional<std::string> forward;
  /// FORWARD_UNSYNCED_CLOCK: whether live frames are forwarded while the system clock is not
  /// synchronised ("YES" in any letter case), instead of being held.
  std::optional<bool> forward_unsynced_clock;
  /// FORWARD_CA_FILE: a file of certificate authorities that HTTPS servers are checked against
  /// instead of the system's; a relative path is taken from the folder of conf.ini.
  std::optional<std::string> forward_ca_file;
  /// SATNOGS_TOKEN: the API token that pulling frames from SatNOGS DB sends.
  std::optional<std::string> satnogs_token;
};

/// Why text is not a plausible callsign (1 to 20 letters, digits, '-' and '/', as "DL1ABC",
/// "DL1ABC-7" or "PA/DL1ABC"), or empty when it is one.
std::string CallsignProblem(std::string_view text);

/// Parses the bytes of conf.ini. Lines end at CR LF, a lone CR or a lone LF; an empty line or one
/// whose first character is "#" is a comment; the key is the text before the first "=", the value
/// the text after it, both with spaces (not tabs) trimmed; keys compare without letter case; a
/// later line overrides an earlier one. A value that is not valid UTF-8 is read as Windows-1252.
ConfIniSettings ParseConfIni(std::string_view bytes);

}  // namespace tervalis
