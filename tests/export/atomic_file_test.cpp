#include "export/atomic_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tervalis {
namespace {

namespace fs = std::filesystem;

// A fresh folder per test, removed with everything in it.
class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() /
           ("tervalis_atomic_" + std::to_string(::getpid()) + "_" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }

  static std::string Contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static void Put(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  // The names of everything in the folder.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

TEST_F(AtomicFileTest, WritesTheBytesAndLeavesNoTemporary) {
  const std::string bytes = std::string("line 1\r\nline 2\r\n") + '\0' + "\xC3\xA4";
  const WriteOutcome outcome = WriteFileAtomically(dir_ / "pass12.tlm", bytes);
  EXPECT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(outcome.error, "");
  EXPECT_EQ(Contents(dir_ / "pass12.tlm"), bytes);
  EXPECT_EQ(Entries(), std::vector<std::string>{"pass12.tlm"});
}

TEST_F(AtomicFileTest, ReplacesAnExistingTarget) {
  Put(dir_ / "pass12.tlm", "an older and longer report");
  ASSERT_TRUE(WriteFileAtomically(dir_ / "pass12.tlm", "new").ok);
  EXPECT_EQ(Contents(dir_ / "pass12.tlm"), "new");
  EXPECT_EQ(Entries(), std::vector<std::string>{"pass12.tlm"});
}

TEST_F(AtomicFileTest, AMissingFolderLeavesNothingAndSaysWhy) {
  const WriteOutcome outcome = WriteFileAtomically(dir_ / "missing" / "pass12.tlm", "x");
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.error, std::generic_category().message(ENOENT));
  EXPECT_TRUE(Entries().empty());
}

TEST_F(AtomicFileTest, AFailedRenameKeepsTheTargetAndRemovesTheTemporary) {
  // A folder in the target's place: the data is written, the final rename fails.
  fs::create_directory(dir_ / "pass12.tlm");
  Put(dir_ / "pass12.tlm" / "inside", "kept");
  const WriteOutcome outcome = WriteFileAtomically(dir_ / "pass12.tlm", "new");
  EXPECT_FALSE(outcome.ok);
  EXPECT_FALSE(outcome.error.empty());
  EXPECT_TRUE(fs::is_directory(dir_ / "pass12.tlm"));
  EXPECT_EQ(Contents(dir_ / "pass12.tlm" / "inside"), "kept");
  EXPECT_EQ(Entries(), std::vector<std::string>{"pass12.tlm"});
}

TEST_F(AtomicFileTest, AnUnwritableFolderKeepsTheOldTarget) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  Put(dir_ / "pass12.tlm", "old");
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  const WriteOutcome outcome = WriteFileAtomically(dir_ / "pass12.tlm", "new");
  fs::permissions(dir_, fs::perms::owner_all);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.error, std::generic_category().message(EACCES));
  EXPECT_EQ(Contents(dir_ / "pass12.tlm"), "old");
  EXPECT_EQ(Entries(), std::vector<std::string>{"pass12.tlm"});
}

TEST_F(AtomicFileTest, APathWithoutFileNameIsRefused) {
  EXPECT_FALSE(WriteFileAtomically(dir_.string() + "/", "x").ok);
  EXPECT_TRUE(Entries().empty());
}

TEST_F(AtomicFileTest, SameFileSeesLinksAndOtherSpellings) {
  Put(dir_ / "pass.kss", "capture");
  fs::create_symlink(dir_ / "pass.kss", dir_ / "link.tlm");
  EXPECT_TRUE(SameFile(dir_ / "pass.kss", dir_ / "." / "pass.kss"));
  EXPECT_TRUE(SameFile(dir_ / "link.tlm", dir_ / "pass.kss"));
  EXPECT_FALSE(SameFile(dir_ / "pass.tlm", dir_ / "pass.kss"));
}

}  // namespace
}  // namespace tervalis
