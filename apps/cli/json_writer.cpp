/*
 * Emits JSON through a stack of open containers. Every value call first runs Separate, which uses
 * the innermost Level to write a comma and a newline with indent for kLines, or ", " for kInline.
 * Key sets after_key_ so that the following value skips that step. End pops a level and closes it,
 * and closing the last one writes a final newline.
 */
#include "cli/json_writer.h"

#include <charconv>
#include <cmath>

#include "model/win1252.h"

namespace tervalis::cli {
namespace {

// A line break and the indent of depth levels.
void NewLine(Output& out, size_t depth) {
  // A newline followed by 16 spaces: depth 3 takes a width of 7, which is the newline and 6
  // spaces. Depths beyond 8 build their spaces instead.
  static constexpr std::string_view kIndent = "\n                ";
  const size_t width = 1 + 2 * depth;
  if (width <= kIndent.size()) {
    out.Write(kIndent.substr(0, width));
  } else {
    out.Write('\n');
    out.Write(std::string(2 * depth, ' '));
  }
}

}  // namespace

void JsonWriter::Separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level& level = levels_.back();
  if (level.layout == Layout::kLines) {
    if (!level.empty) out_.Write(',');
    NewLine(out_, levels_.size());
  } else if (!level.empty) {
    out_.Write(", ");
  }
  level.empty = false;
}

void JsonWriter::Begin(char open, char close, Layout layout) {
  Separate();
  out_.Write(open);
  // Everything inside an inline container stays on its line.
  if (!levels_.empty() && levels_.back().layout == Layout::kInline) layout = Layout::kInline;
  levels_.push_back({close, layout});
}

void JsonWriter::End() {
  const Level level = levels_.back();
  levels_.pop_back();
  // An empty kLines container closes with no break, giving [] or {}.
  if (level.layout == Layout::kLines && !level.empty) {
    NewLine(out_, levels_.size());
  }
  out_.Write(level.close);
  if (levels_.empty()) out_.Write('\n');
}

void JsonWriter::Key(std::string_view name) {
  String(name);
  out_.Write(": ");
  after_key_ = true;
}

void JsonWriter::Escaped(char32_t cp) {
  scratch_.clear();
  switch (cp) {
    case '"':
      scratch_ = "\\\"";
      break;
    case '\\':
      scratch_ = "\\\\";
      break;
    case '\n':
      scratch_ = "\\n";
      break;
    case '\r':
      scratch_ = "\\r";
      break;
    case '\t':
      scratch_ = "\\t";
      break;
    default:
      if (cp < 0x20) {
        static constexpr char kHex[] = "0123456789abcdef";
        scratch_ = "\\u00";
        scratch_ += kHex[cp >> 4];
        scratch_ += kHex[cp & 0xF];
      } else {
        AppendUtf8(scratch_, cp);
      }
  }
  out_.Write(scratch_);
}

void JsonWriter::String(std::string_view bytes) {
  Separate();
  out_.Write('"');
  while (!bytes.empty()) {
    const auto b = static_cast<unsigned char>(bytes[0]);
    if (b >= 0x20 && b < 0x80 && b != '"' && b != '\\') {
      out_.Write(static_cast<char>(b));
      bytes.remove_prefix(1);
    } else {
      // NextUtf8OrWin1252 consumes one character, either a valid UTF-8 sequence or a single byte
      // read as Windows-1252.
      Escaped(NextUtf8OrWin1252(bytes));
    }
  }
  out_.Write('"');
}

void JsonWriter::Win1252String(std::string_view bytes) {
  Separate();
  out_.Write('"');
  // Every byte, ASCII included, goes through Escaped, because String's fast path does not apply
  // here.
  for (char ch : bytes) Escaped(Win1252ToCodePoint(static_cast<unsigned char>(ch)));
  out_.Write('"');
}

void JsonWriter::Number(double value) {
  if (!std::isfinite(value)) {
    // Null runs Separate itself, so Separate is not called twice.
    Null();
    return;
  }
  Separate();
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  out_.Write(std::string_view(text, static_cast<size_t>(result.ptr - text)));
}

void JsonWriter::Integer(long long value) {
  Separate();
  char text[24];
  const auto result = std::to_chars(text, text + sizeof text, value);
  out_.Write(std::string_view(text, static_cast<size_t>(result.ptr - text)));
}

void JsonWriter::Null() {
  Separate();
  out_.Write("null");
}

}  // namespace tervalis::cli
