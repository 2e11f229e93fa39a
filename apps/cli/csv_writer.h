#pragma once

#include <string>
#include <string_view>

#include "cli/cli_support.h"

namespace tervalis::cli {

/// Writes CSV rows to an Output, with CR LF line ends; cells as AppendCsvCell writes them, text
/// from outside neutralised against formulas. Numbers stay numbers.
class CsvWriter {
 public:
  explicit CsvWriter(Output& out) : out_(out) {}

  /// A text cell given as UTF-8, from outside the program.
  void Text(std::string_view utf8);
  /// A column name of the program's own, taken as it is (quoted where needed).
  void Header(std::string_view utf8);
  void Number(double value);
  void Integer(long long value);
  /// A cell with nothing in it.
  void Empty();
  void EndRow();

 private:
  void Separate();
  void Cell(std::string_view utf8, bool neutralise);

  Output& out_;
  bool row_started_ = false;
  std::string cell_;
};

}  // namespace tervalis::cli
