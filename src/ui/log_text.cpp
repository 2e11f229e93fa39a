#include "ui/log_text.h"

#include "model/win1252.h"

namespace tervalis {
namespace {

constexpr char16_t kControlPictures = 0x2400;
constexpr char16_t kDeletePicture = 0x2421;

}  // namespace

QString LogLineToDisplay(std::string_view line) {
  QString out;
  out.reserve(static_cast<qsizetype>(line.size()));
  for (size_t i = 0; i < line.size(); ++i) {
    const auto byte = static_cast<unsigned char>(line[i]);
    if (byte == '\r') {
      if (i + 1 < line.size() && line[i + 1] == '\n') ++i;
      out += QChar('\n');
    } else if (byte == '\n' || byte == '\t') {
      out += QChar(byte);
    } else if (byte < 0x20) {
      out += QChar(static_cast<char16_t>(kControlPictures + byte));
    } else if (byte == 0x7F) {
      out += QChar(kDeletePicture);
    } else {
      out += QChar(static_cast<char16_t>(Win1252ToCodePoint(byte)));
    }
  }
  return out;
}

}  // namespace tervalis
