#include "ui/command_line.h"

#include <QFileInfo>

namespace tervalis {
namespace {

enum class Kind { kByName, kWod, kCapture };

bool NamedAsWod(const QString& path) {
  return QFileInfo(path).fileName().startsWith(QLatin1String("we"), Qt::CaseInsensitive);
}

}  // namespace

CommandLine ParseCommandLine(const QStringList& arguments) {
  CommandLine result;
  Kind kind = Kind::kByName;
  bool options_ended = false;
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString& word = arguments[i];
    if (!options_ended && word.startsWith(QLatin1String("--"))) {
      if (word == QLatin1String("--")) {
        options_ended = true;
      } else if (word == QLatin1String("--wod")) {
        kind = Kind::kWod;
      } else if (word == QLatin1String("--capture")) {
        kind = Kind::kCapture;
      } else if (word == QLatin1String("--screenshot") && i + 1 < arguments.size()) {
        result.screenshot = arguments[++i];
      } else if (word == QLatin1String("--limits") && i + 1 < arguments.size()) {
        result.limits_file = arguments[++i];
      } else if (word == QLatin1String("--tab") && i + 1 < arguments.size()) {
        result.screenshot_tab = arguments[++i];
      } else {
        result.unknown_options << word;
      }
      continue;
    }
    const bool wod = kind == Kind::kWod || (kind == Kind::kByName && NamedAsWod(word));
    result.files.push_back({word, wod});
  }
  return result;
}

}  // namespace tervalis
