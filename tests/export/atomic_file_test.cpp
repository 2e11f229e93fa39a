/*
 * Tests writing a file so that readers see either the old contents or the new, never a mix. Two
 * entry points are covered: WriteFileAtomically for whole contents, and AtomicWriter with its
 * Open, Write and Commit steps. While writing, a second entry sits beside the target, and only
 * Commit puts the new bytes in its place. Each test works in a fresh folder from the fixture and
 * checks the target's bytes, mode and owner. It then lists the folder to show no extra entry is
 * left after success, failure, an abandoned write or a signal. A recording sync function checks
 * the order of syncs and the status text when a sync fails.
 */
#include "export/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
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
  // The folder name joins the process id and the test name, so runs in parallel processes never
  // share a folder. remove_all first clears whatever an earlier run with the same id left behind.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() /
           ("tervalis_atomic_" + std::to_string(::getpid()) + "_" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    // Owner permissions are added back first because one test leaves the folder read-only. The
    // error_code overloads keep a failing cleanup from throwing out of TearDown.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }

  static std::string Contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads in binary so CR LF pairs and NUL bytes come back unchanged; a file that cannot be
    // opened reads as an empty string.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static void Put(const fs::path& path, std::string_view text) {
    // The temporary stream truncates any earlier contents and closes at the end of the statement,
    // so the bytes are on disk before the next line runs.
    std::ofstream(path, std::ios::binary) << text;
  }
  // The names of everything in the folder.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      names.push_back(entry.path().filename().string());
    }
    // Sorting makes the comparison with expected name lists independent of directory iteration
    // order.
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

TEST_F(AtomicFileTest, WritesTheBytesAndLeavesNoTemporary) {
  // CR LF pairs, an embedded NUL (kept because it is appended as a char, not read as a C string)
  // and bytes above 0x7F would all be altered by text-mode or C-string handling.
  const std::string bytes = std::string("line 1\r\nline 2\r\n") + '\0' + "\xC3\xA4";
  const Status status = WriteFileAtomically(dir_ / "pass12.tlm", bytes);
  EXPECT_TRUE(status.ok()) << status.text;
  // A successful status carries empty text, not merely an ok code.
  EXPECT_EQ(status.text, "");
  EXPECT_EQ(Contents(dir_ / "pass12.tlm"), bytes);
  EXPECT_EQ(Entries(), std::vector<std::string>{"pass12.tlm"});
}

TEST_F(AtomicFileTest, ReplacesAnExistingTargetAndKeepsItsMode) {
  Put(dir_ / "pass12.tlm", "an older and longer report");
  // The target is made read-only, yet the write below still succeeds, which shows the old file is
  // replaced rather than opened for writing; the new file must also carry this mode instead of a
  // default one.
  fs::permissions(dir_ / "pass12.tlm", fs::perms::owner_read | fs::perms::group_read);
  ASSERT_TRUE(WriteFileAtomically(dir_ / "pass12.tlm", "new").ok());
  EXPECT_EQ(Contents(dir_ / "pass12.tlm"), "new");
  EXPECT_EQ(fs::status(dir_ / "pass12.tlm").permissions(),
            fs::perms::owner_read | fs::perms::group_read);
  EXPECT_EQ(Entries(), std::vector<std::string>{"pass12.tlm"});
}

TEST_F(AtomicFileTest, ReplacesAnotherUsersFileKeepingItsOwner) {
  // Giving a file to another user needs the superuser, so the test is skipped for anyone else.
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser can give a file away";
  Put(dir_ / "pass12.tlm", "old");
  // The ids need no matching account; the check is only that the replacement keeps the numbers.
  ASSERT_EQ(::chown((dir_ / "pass12.tlm").c_str(), 1234, 5678), 0);
  ASSERT_TRUE(WriteFileAtomically(dir_ / "pass12.tlm", "new").ok());
  struct stat info {};
  ASSERT_EQ(::stat((dir_ / "pass12.tlm").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 1234u);
  EXPECT_EQ(info.st_gid, 5678u);
}

// What a commit syncs, by kind (regular file or folder), in order; a stand-in for fsync that
// fails with EIO for the kind named in fail_kind.
std::vector<char> synced_kinds;
// Zero matches none of 'd', 'f' or '?', so by default no sync fails; being global, it is reset
// after the test that sets it.
char fail_kind = 0;
// Passed to AtomicWriter in place of fsync. It classifies the descriptor with fstat before
// recording, and a failing fstat returns -1 without recording anything. For the chosen kind it
// sets errno to EIO and returns -1 without syncing, the same failure convention as fsync; any
// other kind is really synced.
int RecordingSync(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return -1;
  const char kind = S_ISDIR(info.st_mode) ? 'd' : S_ISREG(info.st_mode) ? 'f' : '?';
  synced_kinds.push_back(kind);
  if (kind == fail_kind) {
    errno = EIO;
    return -1;
  }
  return ::fsync(fd);
}

// One loop runs three cases against the same target: no failure, a failed file sync and a failed
// folder sync.
TEST_F(AtomicFileTest, SyncsTheFileBeforeTheRenameAndTheFolderAfterIt) {
  Put(dir_ / "pass12.tlm", "old");
  fs::permissions(dir_ / "pass12.tlm", fs::perms::owner_read | fs::perms::owner_write);
  const struct {
    char fail_kind;
    bool ok;
    const char* contents;  // of the target afterwards
    const char* text;
  } cases[] = {
      {0, true, "new", ""},
      // The file could not be made durable: the old target stays, the temporary goes.
      {'f', false, "old", "Input/output error"},
      // The rename happened but may not survive a power cut: that is not "saved" either.
      {'d', false, "new", "folder not synced: Input/output error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fail_kind);
    // Put rewrites the existing file, so the mode set above carries into every case, and the mode
    // check shows Commit keeps it even when it fails.
    Put(dir_ / "pass12.tlm", "old");
    synced_kinds.clear();
    fail_kind = c.fail_kind;
    // A fresh writer per case; the sync function given here is called for every sync the commit
    // makes.
    AtomicWriter writer(RecordingSync);
    ASSERT_TRUE(writer.Open(dir_ / "pass12.tlm").ok());
    ASSERT_TRUE(writer.Write("new").ok());
    const Status status = writer.Commit();
    EXPECT_EQ(status.ok(), c.ok);
    EXPECT_EQ(status.text, c.text);
    // A failed file sync leaves one record, because Commit stops before the rename and the folder
    // sync. Otherwise the file is synced first and the folder second, and a failed folder sync
    // still leaves the new contents in place.
    EXPECT_EQ(synced_kinds,
              c.fail_kind == 'f' ? std::vector<char>{'f'} : (std::vector<char>{'f', 'd'}));
    EXPECT_EQ(Contents(dir_ / "pass12.tlm"), c.contents);
    EXPECT_EQ(fs::status(dir_ / "pass12.tlm").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    // In all three outcomes the second entry is gone and only the target remains.
    EXPECT_EQ(Entries(), std::vector<std::string>{"pass12.tlm"});
  }
  // Cleared so a failing kind is not carried into anything run later in the process.
  fail_kind = 0;
}

TEST_F(AtomicFileTest, WritesInPiecesAndCommitsOnlyAtTheEnd) {
  Put(dir_ / "big.kss", "old");
  AtomicWriter writer;
  ASSERT_TRUE(writer.Open(dir_ / "big.kss").ok());
  ASSERT_TRUE(writer.Write("one ").ok());
  ASSERT_TRUE(writer.Write("two").ok());
  // Before Commit the target still holds its old bytes, and the folder holds two entries: the
  // target and the file collecting the pieces.
  EXPECT_EQ(Contents(dir_ / "big.kss"), "old");
  EXPECT_EQ(Entries().size(), 2u);
  ASSERT_TRUE(writer.Commit().ok());
  EXPECT_EQ(Contents(dir_ / "big.kss"), "one two");
  EXPECT_EQ(Entries(), std::vector<std::string>{"big.kss"});

  // An abandoned write leaves the old file and no temporary.
  {
    // This writer is destroyed without Commit, which must discard its entry and leave the target
    // as it was.
    AtomicWriter abandoned;
    ASSERT_TRUE(abandoned.Open(dir_ / "big.kss").ok());
    ASSERT_TRUE(abandoned.Write("three").ok());
  }
  EXPECT_EQ(Contents(dir_ / "big.kss"), "one two");
  EXPECT_EQ(Entries(), std::vector<std::string>{"big.kss"});
}

TEST_F(AtomicFileTest, AStreamBufferWritesThroughTheWriter) {
  AtomicWriter writer;
  ASSERT_TRUE(writer.Open(dir_ / "stream.kss").ok());
  // AtomicWriterBuf lets a std::ostream feed the writer; the 200,000-byte middle checks that a
  // long run of output arrives whole and in order between the short head and the final 'z'.
  AtomicWriterBuf buf(writer);
  std::ostream out(&buf);
  const std::string big(200'000, 'x');
  out << "head " << big << 'z';
  // Finish comes before Commit, so whatever the buffer still holds is in the file before it is
  // moved into place.
  ASSERT_TRUE(buf.Finish().ok());
  ASSERT_TRUE(writer.Commit().ok());
  EXPECT_EQ(Contents(dir_ / "stream.kss"), "head " + big + "z");
}

TEST_F(AtomicFileTest, AMissingFolderLeavesNothingAndSaysWhy) {
  const Status status = WriteFileAtomically(dir_ / "missing" / "pass12.tlm", "x");
  EXPECT_EQ(status.code, StatusCode::kCannotWrite);
  // The text is the system's message for ENOENT, taken from generic_category, so the test does not
  // hard-code its wording.
  EXPECT_EQ(status.text, std::generic_category().message(ENOENT));
  EXPECT_TRUE(Entries().empty());
}

// Builds one entry of each kind the writer must refuse: a folder with a file inside, a character
// device, a FIFO, an input file, and links to an input and to a device.
TEST_F(AtomicFileTest, RefusesTargetsThatAreNotRegularFilesAndInputs) {
  fs::create_directory(dir_ / "folder");
  Put(dir_ / "folder" / "inside", "kept");
  ASSERT_EQ(::mknod((dir_ / "null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0666), 0);
  Put(dir_ / "pass.kss", "capture");
  fs::create_symlink("pass.kss", dir_ / "alias.tlm");
  fs::create_symlink("null", dir_ / "null-link");
  // Only pass.kss is listed as an input. alias.tlm is refused too, so the input check sees through
  // the link; null-link is refused as a device, so the type check also follows links.
  const std::vector<fs::path> inputs = {dir_ / "pass.kss"};
  struct Case {
    const char* name;
    const char* reason;
  } const cases[] = {
      {"folder", "is a directory"},
      {"null", "is a device, not a regular file"},
      {"null-link", "is a device, not a regular file"},
      {"fifo", "is a FIFO, not a regular file"},
      {"pass.kss", "is an input file"},
      {"alias.tlm", "is an input file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Status status = WriteFileAtomically(dir_ / c.name, "new", inputs);
    EXPECT_EQ(status.code, StatusCode::kRefused);
    EXPECT_EQ(status.text, c.reason);
  }
  // Nothing refused was changed: the folder's file, the input's bytes, the device, the FIFO and
  // the link all remain as they were.
  EXPECT_EQ(Contents(dir_ / "folder" / "inside"), "kept");
  EXPECT_EQ(Contents(dir_ / "pass.kss"), "capture");
  EXPECT_TRUE(fs::is_character_file(dir_ / "null"));
  EXPECT_TRUE(fs::is_fifo(dir_ / "fifo"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "alias.tlm"));
  EXPECT_EQ(Entries(), (std::vector<std::string>{"alias.tlm", "fifo", "folder", "null", "null-link",
                                                 "pass.kss"}));
}

// Writing through a link replaces the file it names while the link itself stays a link. A link to
// a missing file gets that file created in real, which Entries does not list because it reads only
// the top folder.
TEST_F(AtomicFileTest, WritesThroughASymbolicLink) {
  fs::create_directory(dir_ / "real");
  Put(dir_ / "real" / "pass.tlm", "old");
  fs::create_symlink("real/pass.tlm", dir_ / "link.tlm");
  fs::create_symlink("real/new.tlm", dir_ / "dangling.tlm");
  ASSERT_TRUE(WriteFileAtomically(dir_ / "link.tlm", "new").ok());
  ASSERT_TRUE(WriteFileAtomically(dir_ / "dangling.tlm", "made").ok());
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.tlm"));
  EXPECT_EQ(Contents(dir_ / "real" / "pass.tlm"), "new");
  EXPECT_EQ(Contents(dir_ / "real" / "new.tlm"), "made");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"dangling.tlm", "link.tlm", "real"}));
}

// 255 bytes is the usual limit for one name on Linux file systems, so whatever name the writer
// uses while writing must also fit for a target that already uses the whole length.
TEST_F(AtomicFileTest, ALegalNameOfAnyLengthStaysLegal) {
  for (size_t length : {244u, 250u, 255u}) {
    const std::string name(length, 'n');
    const Status status = WriteFileAtomically(dir_ / name, "x");
    EXPECT_TRUE(status.ok()) << length << ": " << status.text;
    EXPECT_EQ(Contents(dir_ / name), "x");
  }
}

TEST_F(AtomicFileTest, AnUnwritableFolderKeepsTheOldTarget) {
  // The superuser ignores permission bits, so the folder could not be made unwritable for it.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  Put(dir_ / "pass12.tlm", "old");
  // Read and search but no write: nothing can be created in the folder, so the call must fail with
  // EACCES and leave the old target.
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  const Status status = WriteFileAtomically(dir_ / "pass12.tlm", "new");
  // Write access is restored right after the call, before any check can end the test.
  fs::permissions(dir_, fs::perms::owner_all);
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(status.text, std::generic_category().message(EACCES));
  EXPECT_EQ(Contents(dir_ / "pass12.tlm"), "old");
  EXPECT_EQ(Entries(), std::vector<std::string>{"pass12.tlm"});
}

TEST_F(AtomicFileTest, APathWithoutFileNameIsRefused) {
  // A trailing separator leaves no file name, so the call is refused and creates nothing.
  EXPECT_EQ(WriteFileAtomically(dir_.string() + "/", "x").code, StatusCode::kRefused);
  EXPECT_TRUE(Entries().empty());
}

TEST_F(AtomicFileTest, ASignalRemovesTheTemporaryFile) {
  // A child opens and writes, then raises the signal. The parent checks that the child died by
  // that very signal and that the folder is empty, so the entry is removed and the default
  // termination still happens. Exit codes 3 and 4 mark a failed setup and a child that outlived
  // the signal; _exit skips the test framework's exit handling in the forked copy.
  for (int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal_number);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      AtomicWriter writer;
      if (!writer.Open(dir_ / "partial.kss").ok() || !writer.Write("half").ok()) ::_exit(3);
      ::raise(signal_number);
      ::_exit(4);
    }
    int raw = 0;
    ASSERT_EQ(::waitpid(child, &raw, 0), child);
    EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == signal_number) << raw;
    EXPECT_TRUE(Entries().empty());
  }
}

// SameFile compares the files that paths name: a dot segment or a symbolic link still names the
// same file, and a path to a missing file matches nothing.
TEST_F(AtomicFileTest, SameFileSeesLinksAndOtherSpellings) {
  Put(dir_ / "pass.kss", "capture");
  fs::create_symlink(dir_ / "pass.kss", dir_ / "link.tlm");
  EXPECT_TRUE(SameFile(dir_ / "pass.kss", dir_ / "." / "pass.kss"));
  EXPECT_TRUE(SameFile(dir_ / "link.tlm", dir_ / "pass.kss"));
  EXPECT_FALSE(SameFile(dir_ / "pass.tlm", dir_ / "pass.kss"));
}

}  // namespace
}  // namespace tervalis
