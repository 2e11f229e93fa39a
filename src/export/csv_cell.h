#pragma once

#include <string>
#include <string_view>

namespace tervalis {

/// Appends one CSV cell to out. It is quoted when it holds a comma, a quote or a line break.
/// With neutralise, a text from outside the program that a spreadsheet would run as a formula
/// (beginning with =, +, -, @, a tab or a CR) gets a leading apostrophe; column names of the
/// program's own go as they are.
void AppendCsvCell(std::string& out, std::string_view utf8, bool neutralise);

}  // namespace tervalis
