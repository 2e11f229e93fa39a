/*
 * Checks the Windows-1252 conversion: Win1252ToCodePoint maps one byte to a code point, AppendUtf8
 * encodes a code point onto a string, Win1252ToUtf8 combines the two byte by byte, and IsValidUtf8
 * accepts only well-formed UTF-8.
 */
#include "model/win1252.h"

#include <gtest/gtest.h>

#include <string>

namespace tervalis {
namespace {

// Windows-1252 bytes 0x80..0x9F; the five bytes the code page leaves undefined map to the C1
// control of the same value.
constexpr char32_t kBlock80To9F[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80..87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88..8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90..97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98..9F
};

TEST(Win1252ToCodePoint, Block80To9F) {
  for (int b = 0x80; b <= 0x9F; ++b) {
    // The expected value is the table entry at b - 0x80.
    EXPECT_EQ(Win1252ToCodePoint(static_cast<unsigned char>(b)), kBlock80To9F[b - 0x80]) << b;
  }
}

TEST(Win1252ToCodePoint, UndefinedBytesMapToC1Controls) {
  for (unsigned char b : {0x81, 0x8D, 0x8F, 0x90, 0x9D}) {
    EXPECT_EQ(Win1252ToCodePoint(b), static_cast<char32_t>(b));
  }
}

TEST(Win1252ToCodePoint, EverythingElseIsLatin1) {
  for (int b = 0; b < 256; ++b) {
    // Outside 0x80..0x9F each byte maps to the code point with the same value.
    if (b >= 0x80 && b <= 0x9F) continue;
    EXPECT_EQ(Win1252ToCodePoint(static_cast<unsigned char>(b)), static_cast<char32_t>(b));
  }
}

TEST(AppendUtf8, EncodesEveryLength) {
  std::string s;
  AppendUtf8(s, U'A');
  AppendUtf8(s, 0xE9);
  AppendUtf8(s, 0x20AC);
  // One code point of each UTF-8 length, one to four bytes, goes into the same string, so the
  // expected bytes are their encodings in order.
  AppendUtf8(s, 0x1F600);
  EXPECT_EQ(s, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
}

TEST(Win1252ToUtf8, ConvertsByteByByte) {
  EXPECT_EQ(Win1252ToUtf8(""), "");
  EXPECT_EQ(Win1252ToUtf8("QTV7"), "QTV7");
  // The length argument keeps the embedded NUL; the char pointer constructor would stop there.
  EXPECT_EQ(Win1252ToUtf8(std::string("\x80\x81\xE9\x00\xFF", 5)),
            std::string("\xE2\x82\xAC\xC2\x81\xC3\xA9\x00\xC3\xBF", 10));
  EXPECT_EQ(Win1252ToUtf8("\x9D\x9F"), "\xC2\x9D\xC5\xB8");
}

TEST(IsValidUtf8, AcceptsOnlyStrictUtf8) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain", true},
      {"\xC3\xA9", true},           // U+00E9
      {"\xE2\x82\xAC", true},       // U+20AC
      {"\xF0\x9F\x9B\xB0", true},   // U+1F6F0
      {"\xC0\xAF", false},          // overlong
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\xC3", false},              // cut short
      {"\xE9t\xE9", false},         // Windows-1252 text
  };
  // Validity is judged on the whole string: a truncated sequence or a lone Windows-1252 byte makes
  // it invalid.
  for (const Case& c : cases) EXPECT_EQ(IsValidUtf8(c.text), c.valid) << c.text;
}

}  // namespace
}  // namespace tervalis
