#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace tervalis::cli {

/// Writes JSON text to a stream through a large buffer.
class JsonWriter {
 public:
  explicit JsonWriter(std::FILE* out) : out_(out) { buffer_.reserve(kFlushSize * 2); }
  ~JsonWriter() { Flush(); }

  /// Raw JSON punctuation or keys already in JSON form.
  void Raw(std::string_view text) {
    buffer_ += text;
    MaybeFlush();
  }
  /// A string given as UTF-8, escaped.
  void String(std::string_view utf8);
  /// A string given as Windows-1252 bytes, converted to UTF-8 and escaped.
  void Win1252String(std::string_view bytes);
  /// The shortest text that reads back as the same double.
  void Number(double value);
  void Integer(long long value);
  void Null() { Raw("null"); }

  void Flush();

 private:
  static constexpr size_t kFlushSize = 1 << 16;
  void MaybeFlush() {
    if (buffer_.size() >= kFlushSize) Flush();
  }
  void AppendEscaped(char32_t code_point);

  std::FILE* out_;
  std::string buffer_;
};

}  // namespace tervalis::cli
