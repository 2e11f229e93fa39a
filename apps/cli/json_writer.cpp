#include "cli/json_writer.h"

#include <charconv>
#include <cmath>

#include "model/win1252.h"

namespace tervalis::cli {

void JsonWriter::AppendEscaped(char32_t cp) {
  switch (cp) {
    case '"':
      buffer_ += "\\\"";
      return;
    case '\\':
      buffer_ += "\\\\";
      return;
    case '\n':
      buffer_ += "\\n";
      return;
    case '\r':
      buffer_ += "\\r";
      return;
    case '\t':
      buffer_ += "\\t";
      return;
    default:
      break;
  }
  if (cp < 0x20) {
    static constexpr char kHex[] = "0123456789abcdef";
    buffer_ += "\\u00";
    buffer_ += kHex[cp >> 4];
    buffer_ += kHex[cp & 0xF];
    return;
  }
  AppendUtf8(buffer_, cp);
}

void JsonWriter::String(std::string_view utf8) {
  buffer_ += '"';
  for (char ch : utf8) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x20 || b == '"' || b == '\\') {
      AppendEscaped(b);
    } else {
      buffer_ += ch;
    }
  }
  buffer_ += '"';
  MaybeFlush();
}

void JsonWriter::Win1252String(std::string_view bytes) {
  buffer_ += '"';
  for (char ch : bytes) AppendEscaped(Win1252ToCodePoint(static_cast<unsigned char>(ch)));
  buffer_ += '"';
  MaybeFlush();
}

void JsonWriter::Number(double value) {
  if (!std::isfinite(value)) {
    Null();
    return;
  }
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  buffer_.append(text, result.ptr);
  MaybeFlush();
}

void JsonWriter::Integer(long long value) {
  char text[24];
  const auto result = std::to_chars(text, text + sizeof text, value);
  buffer_.append(text, result.ptr);
  MaybeFlush();
}

void JsonWriter::Flush() {
  if (!buffer_.empty()) std::fwrite(buffer_.data(), 1, buffer_.size(), out_);
  buffer_.clear();
}

}  // namespace tervalis::cli
