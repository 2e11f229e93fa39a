#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/cli_support.h"

namespace tervalis::cli {

/// Writes JSON text to an Output. Containers place their own commas and line breaks: a
/// container laid out in lines puts each element on a line of its own, indented two spaces per
/// level; an inline container separates its elements with ", ". An empty container is "[]" or
/// "{}". Closing the outermost container ends the text with a line break.
class JsonWriter {
 public:
  enum class Layout { kLines, kInline };

  explicit JsonWriter(Output& out) : out_(out) {}

  void BeginObject(Layout layout = Layout::kLines) { Begin('{', '}', layout); }
  void BeginArray(Layout layout = Layout::kLines) { Begin('[', ']', layout); }
  /// Closes the innermost open object or array.
  void End();
  /// The key of the next value in an object.
  void Key(std::string_view name);

  /// A string given as bytes: valid UTF-8 stays as it is, any other byte is read as
  /// Windows-1252, so the text is always valid UTF-8.
  void String(std::string_view bytes);
  /// A string given as Windows-1252 bytes.
  void Win1252String(std::string_view bytes);
  /// The shortest text that reads back as the same double; null when not finite.
  void Number(double value);
  void Integer(long long value);
  void Null();

 private:
  struct Level {
    char close;
    Layout layout;
    bool empty = true;
  };
  void Begin(char open, char close, Layout layout);
  // Writes what separates the next value from the one before it.
  void Separate();
  void Escaped(char32_t code_point);

  Output& out_;
  std::vector<Level> levels_;
  bool after_key_ = false;
  std::string scratch_;
};

}  // namespace tervalis::cli
