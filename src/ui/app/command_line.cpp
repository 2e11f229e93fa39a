/*
 * Parses the tervalis command line into a CommandLine in one left-to-right pass. Options set
 * fields, --wod and --capture set how the files after them are opened, and "--" turns every later
 * word into a file. An option that needs a value takes the next word whatever it looks like.
 * AsksForPassPage is a lighter scan used before Qt starts.
 */
#include "ui/command_line.h"

#include <QFileInfo>

namespace tervalis {
namespace {

// kByName, the starting mode, decides per file through NamedAsWod; the other two force the kind
// for the files that follow.
enum class Kind { kByName, kWod, kCapture };

// Looks at the file name only, not its folder: "WE171008.DAT" is WOD, while "data/we/x.kss" is a
// capture.
bool NamedAsWod(const QString& path) {
  return QFileInfo(path).fileName().startsWith(QLatin1String("we"), Qt::CaseInsensitive);
}

}  // namespace

bool AsksForPassPage(const QStringList& arguments) {
  for (const QString& word : arguments) {
    // Words after "--" are files, so a file named --pass-page does not count.
    if (word == QLatin1String("--")) return false;
    if (word == QLatin1String("--pass-page")) return true;
  }
  return false;
}

QString CommandLineUsage() {
  return QStringLiteral(
      "Usage: tervalis [--capture|--wod] [--limits FILE] [FILE ...]\n"
      "Shows the Tervalis satellite's telemetry from KISS captures and WOD files.\n"
      "\n"
      "  FILE            a capture, or a WOD file when its name begins with \"we\"\n"
      "  --capture       open the files after it as captures\n"
      "  --wod           open the files after it as WOD files\n"
      "  --limits FILE   the limits file, in place of conf.ini's LIMITS_FILE\n"
      "  --pass-page FILE --out FOLDER [--station CALL]\n"
      "                  make the web page of a capture or WOD file in FOLDER and end\n"
      "  --pass-page --archive [--db LOCATION] --channel SLOT [--channel SLOT]...\n"
      "              [--from ISO] [--to ISO] --out FOLDER\n"
      "                  make the web page of archive trends in FOLDER and end\n"
      "  --              the words after it are files\n"
      "  -h, --help      print this and end\n"
      "  --version       print the version and end\n");
}

CommandLine ParseCommandLine(const QStringList& arguments) {
  CommandLine result;
  Kind kind = Kind::kByName;
  bool options_ended = false;
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString& word = arguments[i];
    // Only "-h" is a short option; any other word starting with a single dash becomes a file.
    if (!options_ended && word == QLatin1String("-h")) {
      result.help = true;
      continue;
    }
    if (!options_ended && word.startsWith(QLatin1String("--"))) {
      if (word == QLatin1String("--")) {
        options_ended = true;
      } else if (word == QLatin1String("--wod")) {
        kind = Kind::kWod;
      } else if (word == QLatin1String("--capture")) {
        kind = Kind::kCapture;
      } else if (word == QLatin1String("--screenshot") && i + 1 < arguments.size()) {
        result.screenshot = arguments[++i];
      } else if (word == QLatin1String("--pass-page") && i + 1 < arguments.size() &&
                 arguments[i + 1] == QLatin1String("--archive")) {
        result.trend_page = true;
        ++i;
      } else if (word == QLatin1String("--db") && i + 1 < arguments.size()) {
        result.db = arguments[++i];
      } else if (word == QLatin1String("--channel") && i + 1 < arguments.size()) {
        result.channels << arguments[++i];
      } else if (word == QLatin1String("--from") && i + 1 < arguments.size()) {
        result.from = arguments[++i];
      } else if (word == QLatin1String("--to") && i + 1 < arguments.size()) {
        result.to = arguments[++i];
      } else if (word == QLatin1String("--pass-page") && i + 1 < arguments.size()) {
        result.pass_page = arguments[++i];
        // Uses the mode in force at this point, so --wod must come before --pass-page to apply.
        result.pass_page_wod =
            kind == Kind::kWod || (kind == Kind::kByName && NamedAsWod(result.pass_page));
      } else if (word == QLatin1String("--out") && i + 1 < arguments.size()) {
        result.pass_page_out = arguments[++i];
      } else if (word == QLatin1String("--station") && i + 1 < arguments.size()) {
        result.station = arguments[++i];
      } else if (word == QLatin1String("--limits") && i + 1 < arguments.size()) {
        result.limits_file = arguments[++i];
      } else if (word == QLatin1String("--tab") && i + 1 < arguments.size()) {
        result.screenshot_tab = arguments[++i];
      } else if (word == QLatin1String("--help")) {
        result.help = true;
      } else if (word == QLatin1String("--version")) {
        result.version = true;
      } else {
        // A value option with no word after it, such as a trailing "--db", lands here as unknown.
        // Repeated value options keep their last value, while --channel collects all.
        result.unknown_options << word;
      }
      continue;
    }
    // After "--" the mode and the file name still decide the kind.
    const bool wod = kind == Kind::kWod || (kind == Kind::kByName && NamedAsWod(word));
    result.files.push_back({word, wod});
  }
  return result;
}

}  // namespace tervalis
