#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tervalis {

/// Reads a file or a block of memory through a buffer, byte by byte or in runs. Its end
/// condition turns true only once a read has found no byte left, as the capture format expects.
class ByteSource {
 public:
  /// Bytes fetched from a file per read.
  static constexpr size_t kChunkSize = size_t{1} << 18;

  ByteSource() = default;
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;
  ~ByteSource();

  /// Opens a file. On failure the source reads as empty and Error() says why.
  bool OpenFile(const std::filesystem::path& path);
  /// Reads from an open file descriptor from its current offset, and closes it when done.
  /// On failure the source reads as empty and Error() says why.
  bool OpenDescriptor(int fd);
  /// Reads from memory that outlives the source.
  void OpenMemory(std::string_view bytes);

  /// The input's whole length when it can be known before reading it: a regular file's size
  /// now, or the length of memory. Nothing for a FIFO, a device or standard input.
  std::optional<uint64_t> KnownSize() const;

  /// Why the file could not be opened or read; empty when all went well.
  const std::string& Error() const { return error_; }

  /// The next byte, or -1 when the read found no byte left (then Eof() is true).
  int ReadByte() {
    if (pos_ == end_ && !Refill()) {
      eof_ = true;
      return -1;
    }
    return *pos_++;
  }

  bool Eof() const { return eof_; }

  /// Reads and discards bytes up to and including the next byte equal to stop, or to the end.
  void SkipPast(uint8_t stop);

  /// Bytes buffered and not yet read. May be empty; Refill() brings more.
  const uint8_t* Pos() const { return pos_; }
  const uint8_t* End() const { return end_; }
  void Advance(const uint8_t* to) { pos_ = to; }

  /// Fetches the next chunk. False at the end of the input or on a read error.
  bool Refill();

  /// Makes sure bytes are buffered, fetching the next chunk when none are. False when none are
  /// left: that read found the end, so the end condition is then true.
  bool Fill() {
    if (pos_ != end_ || Refill()) return true;
    eof_ = true;
    return false;
  }

  /// Appends the bytes from here to the end to out, stopping once out holds more than max_size
  /// bytes. False when a read failed; Error() says why.
  bool AppendRest(std::string& out, size_t max_size = SIZE_MAX);

  /// Number of bytes delivered so far.
  uint64_t BytesConsumed() const { return consumed_before_ + static_cast<uint64_t>(pos_ - begin_); }

 private:
  std::FILE* file_ = nullptr;
  std::vector<uint8_t> buffer_;
  const uint8_t* begin_ = nullptr;
  const uint8_t* pos_ = nullptr;
  const uint8_t* end_ = nullptr;
  uint64_t consumed_before_ = 0;
  bool eof_ = false;
  bool memory_ = false;
  std::string error_;
};

/// Why a path cannot be opened as an input, in words for a message ("no such file", "is a
/// folder, not a file", "is empty", "cannot be read: Permission denied"), or nullopt when it can
/// be. A FIFO or a device is taken as it is: only reading it tells whether it holds anything.
std::optional<std::string> InputPathProblem(const std::filesystem::path& path);

}  // namespace tervalis
