/*
 * Turns raw log bytes into display text one row at a time, and keeps log lines as bytes in 1 MiB
 * blocks with one start offset per row. AppendLine splits the input at line breaks. Push copies
 * bytes across block boundaries, and EndRow records where the next row begins. Row later copies a
 * row's bytes back out, possibly from two or more blocks.
 */
#include "ui/log_text.h"

#include <algorithm>
#include <cstring>

#include "model/win1252.h"

namespace tervalis {
namespace {

constexpr char16_t kControlPictures = 0x2400;
constexpr char16_t kDeletePicture = 0x2421;

}  // namespace

QString LogLineToDisplay(std::string_view line) {
  QString out;
  out.reserve(static_cast<qsizetype>(line.size()));
  for (size_t i = 0; i < line.size(); ++i) {
    const auto byte = static_cast<unsigned char>(line[i]);
    if (byte == '\r') {
      // A CR directly followed by LF is consumed as one break, so CR LF yields a single line feed,
      // not two.
      if (i + 1 < line.size() && line[i + 1] == '\n') ++i;
      out += QChar('\n');
    } else if (byte == '\n' || byte == '\t') {
      out += QChar(byte);
    } else if (byte < 0x20) {
      // Remaining C0 controls map by offset, so byte 0x01 becomes U+2401.
      out += QChar(static_cast<char16_t>(kControlPictures + byte));
    } else if (byte == 0x7F) {
      out += QChar(kDeletePicture);
    } else {
      out += QChar(static_cast<char16_t>(Win1252ToCodePoint(byte)));
    }
  }
  return out;
}

LogLines::LogLines() { starts_.push_back(0); }

void LogLines::AppendLine(std::string_view line) {
  size_t i = 0;
  while (i < line.size()) {
    const size_t brk = line.find_first_of("\r\n", i);
    if (brk == std::string_view::npos) {
      Push(line.substr(i));
      break;
    }
    Push(line.substr(i, brk - i));
    EndRow();
    i = brk + 1;
    if (line[brk] == '\r' && i < line.size() && line[i] == '\n') ++i;
  }
  EndRow();
}

void LogLines::Push(std::string_view bytes) {
  while (!bytes.empty()) {
    const size_t used = static_cast<size_t>(size_ % kBlockSize);
    // A block is allocated only when the write position sits exactly at the end of the last block:
    // at size_ 1048576 with one block, a second one is added.
    if (used == 0 && size_ / kBlockSize == blocks_.size()) {
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlockSize));
    }
    const size_t n = std::min(bytes.size(), kBlockSize - used);
    std::memcpy(blocks_[static_cast<size_t>(size_ / kBlockSize)].get() + used, bytes.data(), n);
    size_ += n;
    bytes.remove_prefix(n);
  }
}

void LogLines::EndRow() {
  // The row is measured before its end offset is recorded, so longest_ covers every closed row.
  longest_ = std::max(longest_, static_cast<size_t>(size_ - starts_.back()));
  starts_.push_back(size_);
}

std::string LogLines::Row(size_t row) const {
  if (row >= starts_.size()) return {};
  uint64_t at = starts_[row];
  // The last row has no following offset, so it ends at size_; after AppendLine it is the empty
  // open row.
  const uint64_t end = row + 1 < starts_.size() ? starts_[row + 1] : size_;
  std::string out;
  out.reserve(static_cast<size_t>(end - at));
  while (at < end) {
    const size_t offset = static_cast<size_t>(at % kBlockSize);
    const size_t n = static_cast<size_t>(std::min<uint64_t>(end - at, kBlockSize - offset));
    out.append(blocks_[static_cast<size_t>(at / kBlockSize)].get() + offset, n);
    at += n;
  }
  return out;
}

}  // namespace tervalis
