/*
 * Turns a stream of cell calls into CSV rows on an Output. Every cell method first calls Separate,
 * which writes a comma before all but the row's first cell, and EndRow writes CR LF and rearms
 * that. Text neutralises formulas through AppendCsvCell and Header does not; a non-finite Number
 * is written as null.
 */
#include "cli/csv_writer.h"

#include <charconv>
#include <cmath>
#include <string>

#include "export/csv_cell.h"

namespace tervalis::cli {

void CsvWriter::Separate() {
  // row_started_ is false right after EndRow, so cells a then b give "a,b" with no leading comma.
  if (row_started_) out_.Write(',');
  row_started_ = true;
}

void CsvWriter::Text(std::string_view utf8) { Cell(utf8, true); }

void CsvWriter::Header(std::string_view utf8) { Cell(utf8, false); }

void CsvWriter::Cell(std::string_view utf8, bool neutralise) {
  Separate();
  cell_.clear();
  AppendCsvCell(cell_, utf8, neutralise);
  out_.Write(cell_);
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
