#include "ui/file_dialog.h"

#include <gtest/gtest.h>

namespace tervalis {
namespace {

TEST(FileDialogTest, FilterListsBecomeQtForm) {
  EXPECT_EQ(ToQtFilter("Log Files (*.kss)|*.kss|Text Files (*.txt)|*.txt|All Files (*.*)|*.*"),
            "Log Files (*.kss);;Text Files (*.txt);;All Files (*.*)");
  EXPECT_EQ(ToQtFilter("WOD Files (we*.*)|we*.*|All Files (*.*)|*.*"),
            "WOD Files (we*.*);;All Files (*.*)");
  EXPECT_EQ(ToQtFilter("Pictures|*.png;*.bmp"), "Pictures (*.png *.bmp)");
}

}  // namespace
}  // namespace tervalis
