#include "export/csv_cell.h"

namespace tervalis {

void AppendCsvCell(std::string& out, std::string_view utf8, bool neutralise) {
  // A spreadsheet runs a cell that begins with one of these as a formula.
  const bool formula = neutralise && !utf8.empty() &&
                       std::string_view("=+-@\t\r").find(utf8[0]) != std::string_view::npos;
  if (utf8.find_first_of(",\"\r\n") == std::string_view::npos) {
    if (formula) out += '\'';
    out += utf8;
    return;
  }
  out += '"';
  if (formula) out += '\'';
  for (char ch : utf8) {
    if (ch == '"') out += '"';
    out += ch;
  }
  out += '"';
}

}  // namespace tervalis
