/*
 * Checks how raw log bytes become display text and how LogLines splits appended text into rows.
 * LogLineToDisplay is driven by a table of byte strings and their expected display. LogLines is
 * read back through Rows, including rows far larger than a storage block.
 */
#include "ui/log_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tervalis {
namespace {

TEST(LogTextTest, ShowsControlsVisiblyAndKeepsLineBreaks) {
  struct Case {
    std::string bytes;
    QString shown;
  };
  // Bytes 0x00 to 0x1F show as the control picture at 0x2400 plus the byte, and DEL shows as
  // 0x2421. CR LF, a lone CR and a lone LF each end a line, so LF followed by CR yields an empty
  // line. Tab stays, and each byte of a non-UTF-8 sequence becomes one character.
  const Case cases[] = {
      {"plain", "plain"},
      {std::string("a\0b", 3), QString("a") + QChar(0x2400) + "b"},
      {"a\x01\x1B\x1F", QString("a") + QChar(0x2401) + QChar(0x241B) + QChar(0x241F)},
      {"a\x7F", QString("a") + QChar(0x2421)},
      {"one\r\ntwo", "one\ntwo"},
      {"one\rtwo\nthree", "one\ntwo\nthree"},
      {"one\n\rtwo", "one\n\ntwo"},
      {"a\tb", "a\tb"},
      {"\xE9\x80\x9F\xFF", QString::fromUtf8("\xC3\xA9\xE2\x82\xAC\xC5\xB8\xC3\xBF")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LogLineToDisplay(c.bytes), c.shown) << c.shown.toStdString();
  }
}

// Returns every row, including the trailing open one.
std::vector<std::string> Rows(const LogLines& lines) {
  std::vector<std::string> rows;
  for (size_t i = 0; i < lines.RowCount(); ++i) rows.push_back(lines.Row(i));
  return rows;
}

TEST(LogLinesTest, LineBreaksStartRowsAndAnOpenRowFollows) {
  using R = std::vector<std::string>;
  LogLines lines;
  // An empty LogLines already holds one open, empty row.
  EXPECT_EQ(Rows(lines), R{""});
  lines.AppendLine("one\r\ntwo\rthree\nfour");
  lines.AppendLine("x\n\ry");
  lines.AppendLine("");
  lines.AppendLine(std::string("a\0b", 3));
  // Each AppendLine closes its text with a break, so the empty append yields one empty row and an
  // open row always follows. The longest row is "three", at 5 bytes.
  EXPECT_EQ(Rows(lines),
            (R{"one", "two", "three", "four", "x", "", "y", "", std::string("a\0b", 3), ""}));
  EXPECT_EQ(lines.LongestRow(), 5u);
}

TEST(LogLinesTest, RowsAcrossBlockBoundariesComeBackWhole) {
  // Rows longer than a block, and rows that begin just before a block's end.
  LogLines lines;
  std::vector<std::string> expected;
  for (int i = 0; i < 5; ++i) {
    // Lengths run from 700000 to 701332 bytes; the markers at both ends catch any row that is cut
    // short or joined to its neighbour.
    std::string row(700'000 + 333 * i, static_cast<char>('a' + i));
    row.front() = '<';
    row.back() = '>';
    lines.AppendLine(row);
    expected.push_back(row);
  }
  lines.AppendLine(std::string(3'000'000, 'z'));
  expected.push_back(std::string(3'000'000, 'z'));
  expected.push_back("");
  EXPECT_EQ(Rows(lines), expected);
  EXPECT_EQ(lines.LongestRow(), 3'000'000u);
}

}  // namespace
}  // namespace tervalis
