/*
 * Tests ToQtFilter, which turns "description|patterns" pairs into Qt's ";;"-separated filter
 * string. A description that already shows its patterns is kept as it is. Otherwise "(patterns)"
 * is appended with ";" turned into spaces. The second test uses QDir::match to check that the open
 * filters' wildcards accept the names real files have.
 */
#include "ui/file_dialog.h"

#include <gtest/gtest.h>

#include <QDir>

#include "ui/form1.h"

namespace tervalis {
namespace {

TEST(FileDialogTest, FilterListsBecomeQtForm) {
  EXPECT_EQ(ToQtFilter("Log Files (*.kss)|*.kss|Text Files (*.txt)|*.txt|All Files (*.*)|*.*"),
            "Log Files (*.kss);;Text Files (*.txt);;All Files (*.*)");
  EXPECT_EQ(ToQtFilter("WOD Files (we*.*)|we*.*|All Files (*.*)|*.*"),
            "WOD Files (we*.*);;All Files (*.*)");
  // "Pictures" has no pattern in parentheses, so "(*.png *.bmp)" is appended.
  EXPECT_EQ(ToQtFilter("Pictures|*.png;*.bmp"), "Pictures (*.png *.bmp)");
}

// The open commands' filters take WOD names without an extension, and "All files" takes every
// name, also one without a dot.
TEST(FileDialogTest, OpenFiltersMatchTheNamesFilesHave) {
  EXPECT_EQ(ToQtFilter(kCaptureFilter), "KISS captures (*.kss);;All files (*)");
  EXPECT_EQ(ToQtFilter(kWodFilter), "WOD files (we*);;All files (*)");
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  } const cases[] = {
      {"we*", "we171009", true}, {"we*", "we171008.wod", true}, {"we*", "pass.kss", false},
      {"*", "we171009", true},   {"*", "passfifo", true},       {"*.kss", "pass.kss", true},
  };
  for (const Case& c : cases) {
    // QDir::match applies Qt's wildcard rules, under which "*" takes a name with no dot while
    // "*.*" would not.
    EXPECT_EQ(QDir::match(QString::fromLatin1(c.pattern), QString::fromLatin1(c.name)), c.matches)
        << c.pattern << " " << c.name;
  }
}

}  // namespace
}  // namespace tervalis
