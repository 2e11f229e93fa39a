/*
 * Tests ByteSource, which serves bytes from memory or from a file read in chunks of kChunkSize,
 * and InputPathProblem, which says why a path cannot be read as input. ReadByte returns 0 to 255,
 * or -1 at the end. Eof turns true only after a read has failed. SkipPast consumes bytes through a
 * marker, and BytesConsumed counts everything taken. File sizes around one and two chunks exercise
 * the refill at each boundary.
 */
#include "model/byte_source.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "support/capture_builders.h"

namespace tervalis {
namespace {

constexpr size_t kChunk = ByteSource::kChunkSize;

// Byte i is (i*7 + i/251) & 0xFF. The i/251 term shifts the sequence, so a chunk read from the
// wrong offset shows up as a mismatch.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

TEST(ByteSource, EndConditionOnlyAfterAFailedRead) {
  ByteSource in;
  in.OpenMemory("ab");
  EXPECT_FALSE(in.Eof());
  EXPECT_EQ(in.ReadByte(), 'a');
  EXPECT_EQ(in.ReadByte(), 'b');
  EXPECT_FALSE(in.Eof());
  EXPECT_EQ(in.ReadByte(), -1);
  EXPECT_TRUE(in.Eof());
  EXPECT_EQ(in.ReadByte(), -1);
}

TEST(ByteSource, ReadsBytesAbove127AsUnsigned) {
  ByteSource in;
  in.OpenMemory("\xC0\xFF");
  EXPECT_EQ(in.ReadByte(), 0xC0);
  EXPECT_EQ(in.ReadByte(), 0xFF);
}

TEST(ByteSource, FileReadByteByByteAcrossChunks) {
  for (size_t size : {size_t{0}, size_t{1}, kChunk - 1, kChunk, kChunk + 1, 2 * kChunk + 3}) {
    const std::string bytes = Pattern(size);
    test::TempFile file(bytes);
    ByteSource in;
    ASSERT_TRUE(in.OpenFile(file.path()));
    std::string got;
    for (int b; (b = in.ReadByte()) >= 0;) got += static_cast<char>(b);
    EXPECT_TRUE(in.Eof());
    EXPECT_EQ(got.size(), size);
    EXPECT_TRUE(got == bytes) << size;
    EXPECT_EQ(in.BytesConsumed(), size);
    EXPECT_EQ(in.Error(), "");
  }
}

TEST(ByteSource, SkipPastAcrossChunks) {
  std::string bytes = Pattern(3 * kChunk);
  // Removes every 0xC0 the pattern makes on its own, so the two planted bytes are the only
  // markers.
  for (char& c : bytes) {
    if (c == '\xC0') c = 0x01;
  }
  bytes[kChunk + 5] = '\xC0';
  bytes[2 * kChunk - 1] = '\xC0';
  test::TempFile file(bytes);
  ByteSource in;
  ASSERT_TRUE(in.OpenFile(file.path()));
  in.SkipPast(0xC0);
  // The first marker sits at kChunk + 5 in the second chunk. SkipPast consumes it too, giving
  // kChunk + 6.
  EXPECT_EQ(in.BytesConsumed(), kChunk + 6);
  EXPECT_FALSE(in.Eof());
  in.SkipPast(0xC0);
  // The second marker is the last byte of chunk two: (2*kChunk - 1) + 1 = 2*kChunk.
  EXPECT_EQ(in.BytesConsumed(), 2 * kChunk);
  EXPECT_FALSE(in.Eof());
  in.SkipPast(0xC0);
  // With no marker left, SkipPast reads to the end, sets Eof, and consumes all 3*kChunk bytes.
  EXPECT_TRUE(in.Eof());
  EXPECT_EQ(in.BytesConsumed(), 3 * kChunk);
}

TEST(ByteSource, SkipPastOnTheLastByteLeavesTheEndConditionFalse) {
  ByteSource in;
  in.OpenMemory("ab\xC0");
  in.SkipPast(0xC0);
  // SkipPast stopped on the marker without a failed read, so Eof stays false until the next
  // ReadByte returns -1.
  EXPECT_FALSE(in.Eof());
  EXPECT_EQ(in.ReadByte(), -1);
  EXPECT_TRUE(in.Eof());
}

TEST(ByteSource, MissingFile) {
  ByteSource in;
  EXPECT_FALSE(in.OpenFile("/nonexistent/tervalis/none.kss"));
  EXPECT_NE(in.Error(), "");
  // After a failed open, reads behave as they do at the end of input.
  EXPECT_EQ(in.ReadByte(), -1);
  EXPECT_TRUE(in.Eof());
}

TEST(ByteSource, Directory) {
  ByteSource in;
  EXPECT_FALSE(in.OpenFile(std::filesystem::temp_directory_path()));
  EXPECT_NE(in.Error(), "");
  EXPECT_EQ(in.ReadByte(), -1);
  EXPECT_TRUE(in.Eof());
}

TEST(InputPathProblem, NamesWhyAPathIsNoInput) {
  // The process id keeps concurrent runs from sharing a folder.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("input-path-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "folder");
  std::ofstream(dir / "empty").close();
  std::ofstream(dir / "full") << "x";
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Case {
    std::filesystem::path path;
    std::optional<std::string> problem;
  } const cases[] = {
      {dir / "missing", "no such file"},
      {dir / "full" / "below", "no such file"},
      {dir / "folder", "is a folder, not a file"},
      {dir / "empty", "is empty"},
      {dir / "full", std::nullopt},
      {dir / "fifo", std::nullopt},  // only reading it tells
  };
  // nullopt means no problem was found. A path below a regular file is reported as missing, the
  // same as an absent one.
  for (const Case& c : cases) EXPECT_EQ(InputPathProblem(c.path), c.problem) << c.path;
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tervalis
