#pragma once

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "model/status.h"

namespace CLI {
class App;
}

namespace tervalis {
class ByteSource;
struct WodLoadResult;
}  // namespace tervalis

namespace tervalis::cli {

/// Exit statuses of the tool.
inline constexpr int kExitOk = 0;
/// Kept for checks that find a fault in what they read.
inline constexpr int kExitCheckFailed = 1;
/// Bad arguments, unreadable input, a refused output target, memory that ran out.
inline constexpr int kExitError = 2;
/// An output could not be written: a file or standard output (a full disk, a closed pipe).
inline constexpr int kExitWriteFailed = 3;

/// A failure the tool reports on stderr in one line (none when quiet), ending with exit_code.
class CliFailure : public std::runtime_error {
 public:
  explicit CliFailure(const std::string& message, int exit_code = kExitError, bool quiet = false)
      : std::runtime_error(message), exit_code_(exit_code), quiet_(quiet) {}
  int exit_code() const { return exit_code_; }
  bool quiet() const { return quiet_; }

 private:
  int exit_code_;
  bool quiet_;
};

/// The one place that turns a failed read or write into the tool's message and exit status:
/// "<path>: <reason>", the path shown as DisplayText.
[[noreturn]] void Fail(std::string_view path, const Status& status);

/// How messages name an input path: "standard input" for "-", else the path as DisplayText.
std::string ShownPath(std::string_view path);

/// Prints a warning line on stderr as "tervalis-cli: <line>". A warning is no error: the run goes
/// on and its exit status stays as it would be.
void PrintWarning(std::string_view line);

/// A WOD load's warnings as lines that name the input: "<path>: <warning>".
std::vector<std::string> WodWarningLines(std::string_view path, const WodLoadResult& result);

/// Adds `FILE` and `--format json|csv|text` to a subcommand.
void AddFileAndFormat(CLI::App& command, std::string& file, std::string& format,
                      const std::string& file_help);

/// Standard output, written through a buffer. Every write is checked: a failure throws
/// CliFailure with kExitWriteFailed, quietly when the reader has gone (a closed pipe).
class Output {
 public:
  explicit Output(int fd = 1) : fd_(fd) { buffer_.reserve(kFlushSize * 2); }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void Write(std::string_view bytes) {
    buffer_ += bytes;
    if (buffer_.size() >= kFlushSize) Flush();
  }
  void Write(char ch) {
    buffer_ += ch;
    if (buffer_.size() >= kFlushSize) Flush();
  }
  /// Hands the buffered bytes to the system; call it once at the end as well.
  void Flush();

 private:
  static constexpr size_t kFlushSize = 1 << 16;
  int fd_;
  std::string buffer_;
};

/// The input of a decoding command, which can be read from its start once per pass. "-" is
/// standard input. A regular file is opened again for each pass; any other input (a FIFO, a
/// pipe, a terminal) is copied once, as it arrives, to an unlinked temporary file when the
/// command needs more than one pass. Throws CliFailure when the input cannot be opened.
class Input {
 public:
  Input(std::string path, bool several_passes);
  ~Input();
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  const std::string& path() const { return path_; }
  /// Opens source on the input's first byte.
  void Open(ByteSource& source) const;
  /// Throws CliFailure when the source met a read error.
  void Check(const ByteSource& source) const;
  /// The whole input in memory, for small files such as conf.ini; decoders stream through
  /// Open instead.
  std::string ReadAll() const;
  /// Prints warning lines about the input (each naming it, see ShownPath) with PrintWarning, on
  /// the first pass only, however many passes a command reads.
  void Warn(const std::vector<std::string>& lines) const;

 private:
  std::string path_;
  /// The descriptor to read when the input is not a regular file opened by name.
  int fd_ = -1;
  bool reopen_ = false;
  /// Where each pass starts reading fd_; -1 where it cannot seek.
  long long start_ = -1;
  /// The warnings have been printed.
  mutable bool warned_ = false;
};

/// The writers of one decoding command, one per --format value.
struct FormatWriters {
  std::function<void(const Input&, Output&)> json;
  std::function<void(const Input&, Output&)> csv;
  std::function<void(const Input&, Output&)> text;
};

/// Runs the writer that format names ("csv", "text", anything else JSON) to standard output, then
/// flushes it.
void WriteFormatted(const std::string& format, const Input& input, const FormatWriters& writers);

/// An unlinked temporary file open for reading and writing; it vanishes with its last
/// descriptor, also when the program is killed. Throws CliFailure when none can be made.
std::FILE* UnlinkedTemporaryFile();

/// Writes printf-formatted text to out.
[[gnu::format(printf, 2, 3)]] void Print(Output& out, const char* format, ...);

/// Bytes of a file name or other outside text as UTF-8 for a terminal: valid UTF-8 stays as it
/// is, any other byte is read as Windows-1252, and control characters become visible symbols,
/// so that a name can never drive the terminal.
std::string DisplayText(std::string_view bytes);

/// Windows-1252 bytes as UTF-8 for a terminal: control characters become visible symbols,
/// so a capture's bytes can never drive the terminal.
std::string TerminalText(std::string_view bytes);

/// The code point at the front of bytes, taking a valid UTF-8 sequence whole and any other byte
/// as Windows-1252; removes what it read.
char32_t NextUtf8OrWin1252(std::string_view& bytes);

/// A column header: the caption without its leading blanks and, when it has one, the unit.
std::string ColumnName(std::string_view caption, std::string_view unit);

}  // namespace tervalis::cli
