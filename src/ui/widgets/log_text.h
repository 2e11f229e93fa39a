#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tervalis {

/// The text a log box shows for one line of raw bytes. Bytes are Windows-1252. A CR LF pair, a
/// lone CR and a lone LF inside the line each become one line break, so a bulletin keeps its own
/// line structure. A tab stays a tab. Every other C0 control (NUL included) and DEL shows as its
/// Unicode control picture (U+2400 + byte, DEL as U+2421), so nothing is silently dropped.
QString LogLineToDisplay(std::string_view line);

/// The rows of one log box as raw Windows-1252 bytes: one growing run of fixed-size blocks and the
/// start offset of each row. A row costs its bytes and eight more, and the bytes become text only
/// when a row is shown, so a box holds millions of lines in little more than their size. Blocks
/// never move, so growing never copies what is already held.
class LogLines {
 public:
  /// One empty row, as an empty box shows.
  LogLines();

  /// Appends one line: its bytes go into the last row, each line break inside it (CR LF, CR,
  /// LF) starts a new row, and a new empty last row follows it.
  void AppendLine(std::string_view line);

  /// Rows held; at least 1, the last one open for what comes next.
  size_t RowCount() const { return starts_.size(); }
  /// The raw bytes of a row, without line breaks.
  std::string Row(size_t row) const;
  /// Length of the longest row in bytes.
  size_t LongestRow() const { return longest_; }
  /// Bytes held in all rows.
  uint64_t ByteCount() const { return size_; }

 private:
  static constexpr size_t kBlockSize = size_t{1} << 20;

  void Push(std::string_view bytes);
  void EndRow();

  std::vector<std::unique_ptr<char[]>> blocks_;
  uint64_t size_ = 0;
  // Start offset of each row; a deque grows in pieces, never copying the offsets it holds.
  std::deque<uint64_t> starts_;
  size_t longest_ = 0;
};

}  // namespace tervalis
