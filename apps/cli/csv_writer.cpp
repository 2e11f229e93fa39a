#include "cli/csv_writer.h"

#include <charconv>
#include <cmath>
#include <string>

namespace tervalis::cli {

void CsvWriter::Separate() {
  if (row_started_) out_.Write(',');
  row_started_ = true;
}

void CsvWriter::Text(std::string_view utf8) { Cell(utf8, true); }

void CsvWriter::Header(std::string_view utf8) { Cell(utf8, false); }

void CsvWriter::Cell(std::string_view utf8, bool neutralise) {
  Separate();
  // A spreadsheet runs a cell that begins with one of these as a formula.
  const bool formula = neutralise && !utf8.empty() &&
                       std::string_view("=+-@\t\r").find(utf8[0]) != std::string_view::npos;
  if (utf8.find_first_of(",\"\r\n") == std::string_view::npos) {
    if (formula) out_.Write('\'');
    out_.Write(utf8);
    return;
  }
  out_.Write('"');
  if (formula) out_.Write('\'');
  for (char ch : utf8) {
    if (ch == '"') out_.Write('"');
    out_.Write(ch);
  }
  out_.Write('"');
}

void CsvWriter::Number(double value) {
  Separate();
  if (!std::isfinite(value)) {
    out_.Write("null");
    return;
  }
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  out_.Write(std::string_view(text, static_cast<size_t>(result.ptr - text)));
}

void CsvWriter::Integer(long long value) {
  Separate();
  char text[24];
  const auto result = std::to_chars(text, text + sizeof text, value);
  out_.Write(std::string_view(text, static_cast<size_t>(result.ptr - text)));
}

void CsvWriter::Empty() { Separate(); }

void CsvWriter::EndRow() {
  out_.Write("\r\n");
  row_started_ = false;
}

}  // namespace tervalis::cli
