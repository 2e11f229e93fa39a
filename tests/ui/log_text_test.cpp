#include "ui/log_text.h"

#include <gtest/gtest.h>

#include <string>

namespace tervalis {
namespace {

TEST(LogTextTest, ShowsControlsVisiblyAndKeepsLineBreaks) {
  struct Case {
    std::string bytes;
    QString shown;
  };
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

}  // namespace
}  // namespace tervalis
