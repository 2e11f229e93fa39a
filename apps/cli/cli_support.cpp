/*
 * Supports the command-line decoders: it names inputs in messages, turns failed reads and writes
 * into CliFailure with an exit status, buffers standard output, and gives each command an input it
 * can read from its start once per pass. The Input constructor picks how passes work. A regular
 * file named on the command line is reopened by name for each pass. Standard input that is a
 * regular file is rewound to where it stood. Anything else is copied to an unlinked temporary file
 * when several passes are wanted. Open hands a ByteSource the input's first byte, Check turns the
 * source's read error into a failure, and DisplayText and TerminalText keep outside bytes from
 * driving the terminal.
 */
#include "cli/cli_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "model/byte_source.h"
#include "model/time_helpers.h"
#include "model/win1252.h"
#include "wod/wod_load.h"

namespace tervalis::cli {
namespace {

std::string ErrnoText(int err) { return std::generic_category().message(err); }

[[noreturn]] void FailErrno(std::string_view path, StatusCode code, int err) {
  Fail(path, Status::Error(code, ErrnoText(err)));
}

// Tries O_TMPFILE first, which creates a file with no name. Where that is refused, it falls back
// to mkstemp and unlinks the name at once, so the file still vanishes with its last descriptor. An
// empty TMPDIR counts as unset. Returns -1 with errno set when both ways fail.
int UnlinkedTemporary() {
  const char* folder = std::getenv("TMPDIR");
  std::string dir = folder != nullptr && *folder != '\0' ? folder : "/tmp";
  const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string name = dir + "/tervalis-cli-XXXXXX";
  const int named = ::mkstemp(name.data());
  if (named >= 0) ::unlink(name.c_str());
  return named;
}

// Copies everything from in to out; the errno of a failed read (negative) or write (positive).
int CopyAll(int in, int out) {
  // The sign of the result says which side failed, so the caller can word its message. A write
  // that returns 0 counts as EIO, so the inner loop cannot spin forever.
  std::vector<char> chunk(ByteSource::kChunkSize);
  for (;;) {
    const ssize_t n = ::read(in, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -errno;
    if (n == 0) return 0;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, chunk.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return w < 0 ? errno : EIO;
      done += w;
    }
  }
}

// Covers C0, DEL and the C1 range 0x80 to 0x9F.
bool IsControl(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp < 0xA0); }

// A control character as the symbol that shows it: control pictures for C0 and DEL, the
// replacement character for C1.
char32_t Visible(char32_t cp) {
  // C0 maps onto the control pictures block: a line feed, 0x0A, becomes U+240A.
  if (cp < 0x20) return cp + 0x2400;
  if (cp == 0x7F) return 0x2421;
  return 0xFFFD;
}

}  // namespace

std::string ShownPath(std::string_view path) {
  return path == "-" ? std::string("standard input") : DisplayText(path);
}

void PrintWarning(std::string_view line) {
  std::fprintf(stderr, "tervalis-cli: %.*s\n", static_cast<int>(line.size()), line.data());
}

std::vector<std::string> WodWarningLines(std::string_view path, const WodLoadResult& result) {
  std::vector<std::string> lines;
  for (const std::string& w : result.warnings) lines.push_back(ShownPath(path) + ": " + w);
  return lines;
}

void Input::Warn(const std::vector<std::string>& lines) const {
  // warned_ is mutable so that a const Input can note that the first pass has already printed.
  if (warned_) return;
  warned_ = true;
  for (const std::string& line : lines) PrintWarning(line);
}

void Fail(std::string_view path, const Status& status) {
  const std::string shown = ShownPath(path);
  // Only kCannotWrite exits with status 3; every other status code exits with 2.
  throw CliFailure(shown + ": " + status.text,
                   status.code == StatusCode::kCannotWrite ? kExitWriteFailed : kExitError);
}

void WriteFormatted(const std::string& format, const Input& input, const FormatWriters& writers) {
  Output out;
  if (format == "csv") {
    writers.csv(input, out);
  } else if (format == "text") {
    writers.text(input, out);
  } else {
    writers.json(input, out);
  }
  out.Flush();
}

std::FILE* UnlinkedTemporaryFile() {
  const int fd = UnlinkedTemporary();
  std::FILE* file = fd >= 0 ? ::fdopen(fd, "w+b") : nullptr;
  if (file == nullptr) {
    // errno is saved before close can change it, so the message reports the failure of fdopen or
    // of the temporary file.
    const int err = errno;
    if (fd >= 0) ::close(fd);
    throw CliFailure("cannot make a temporary file: " + ErrnoText(err));
  }
  return file;
}

void Print(Output& out, const char* format, ...) {
  char text[512];
  std::va_list args;
  va_start(args, format);
  // vsnprintf returns the full length needed. Text longer than 511 bytes is formatted again into a
  // string one byte longer, for the terminating NUL that pop_back then drops. va_start is called
  // again because the first call used up the argument list.
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof text) {
    out.Write(std::string_view(text, static_cast<size_t>(n)));
    return;
  }
  std::string long_text(static_cast<size_t>(n) + 1, '\0');
  va_start(args, format);
  std::vsnprintf(long_text.data(), long_text.size(), format, args);
  va_end(args);
  long_text.pop_back();
  out.Write(long_text);
}

void AddFileAndFormat(CLI::App& command, std::string& file, std::string& format,
                      const std::string& file_help) {
  command.add_option("FILE", file, file_help + "; - for standard input")->required();
  command.add_option("--format", format, "Output format")
      ->check(CLI::IsMember({"json", "csv", "text"}))
      ->capture_default_str();
}

void Output::Flush() {
  // Retries on EINTR and carries on after short writes until every byte is written. On failure the
  // buffer is cleared first, so a later Flush does not retry the same bytes.
  std::string_view rest = buffer_;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd_, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      buffer_.clear();
      // The reader has gone: there is nobody to tell, and nothing more to do.
      if (err == EPIPE)
        throw CliFailure("standard output: " + ErrnoText(err), kExitWriteFailed, true);
      throw CliFailure("standard output: " + ErrnoText(err), kExitWriteFailed);
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  buffer_.clear();
}

Input::Input(std::string path, bool several_passes) : path_(std::move(path)) {
  if (path_ == "-") {
    // The duplicate sits at 3 or above, so closing fd_ in the destructor leaves descriptor 0 open.
    fd_ = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
    if (fd_ < 0) FailErrno(path_, StatusCode::kCannotRead, errno);
    // Standard input redirected from a regular file is read again from where it stood.
    struct stat info {};
    start_ = ::lseek(fd_, 0, SEEK_CUR);
    // A seekable regular file needs no copy: each pass seeks back to start_.
    if (::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode) && start_ >= 0) return;
  } else {
    struct stat info {};
    // stat comes first so that a directory gets its own message instead of a later read error.
    if (::stat(path_.c_str(), &info) != 0) FailErrno(path_, StatusCode::kCannotRead, errno);
    if (S_ISDIR(info.st_mode))
      Fail(path_, Status::Error(StatusCode::kCannotRead, "is a directory"));
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) FailErrno(path_, StatusCode::kCannotRead, errno);
    // The open only proves that the file can be opened; each pass opens it again by name.
    if (S_ISREG(info.st_mode)) {
      ::close(fd_);
      fd_ = -1;
      reopen_ = true;
      return;
    }
  }
  // With one pass, fd_ is read directly and start_ stays as lseek left it: -1 for a pipe.
  if (!several_passes) return;
  const int spool = UnlinkedTemporary();
  if (spool < 0) {
    Fail(path_, Status::Error(StatusCode::kCannotRead,
                              "cannot make a temporary copy: " + ErrnoText(errno)));
  }
  const int err = CopyAll(fd_, spool);
  ::close(fd_);
  // fd_ takes the spool even when the copy failed, so the destructor closes it.
  fd_ = spool;
  start_ = 0;
  // A negative result means the read failed and is reported as a plain read error; a positive one
  // means writing the copy failed.
  if (err < 0) FailErrno(path_, StatusCode::kCannotRead, -err);
  if (err > 0) {
    Fail(path_,
         Status::Error(StatusCode::kCannotRead, "cannot make a temporary copy: " + ErrnoText(err)));
  }
}

Input::~Input() {
  if (fd_ >= 0) ::close(fd_);
}

void Input::Open(ByteSource& source) const {
  if (reopen_) {
    if (!source.OpenFile(path_))
      Fail(path_, Status::Error(StatusCode::kCannotRead, source.Error()));
    return;
  }
  if (start_ >= 0) ::lseek(fd_, start_, SEEK_SET);  // a pipe is read once, anything else again
  // The source gets its own duplicate, so fd_ stays open for the next pass.
  const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) FailErrno(path_, StatusCode::kCannotRead, errno);
  if (!source.OpenDescriptor(fd)) {
    Fail(path_, Status::Error(StatusCode::kCannotRead, source.Error()));
  }
}

void Input::Check(const ByteSource& source) const {
  if (!source.Error().empty()) Fail(path_, Status::Error(StatusCode::kCannotRead, source.Error()));
}

std::string Input::ReadAll() const {
  ByteSource source;
  Open(source);
  std::string bytes;
  source.AppendRest(bytes);
  Check(source);
  return bytes;
}

// Requires a non-empty bytes. For example, E2 82 AC builds cp 2, then 0x82, then 0x20AC, and all
// three bytes are used. Leads C0, C1, F5 and above, and continuation bytes leave extra at 0 and
// are invalid.
char32_t NextUtf8OrWin1252(std::string_view& bytes) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  int extra = 0;
  char32_t cp = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2;
    cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3;
    cp = lead & 0x07;
  }
  bool valid = extra > 0 && bytes.size() > static_cast<size_t>(extra);
  for (int k = 1; valid && k <= extra; ++k) {
    const auto c = static_cast<unsigned char>(bytes[k]);
    valid = (c & 0xC0) == 0x80;
    cp = (cp << 6) | (c & 0x3F);
  }
  // Rejects overlong three- and four-byte forms, surrogates, and anything past U+10FFFF. Two-byte
  // overlongs are already excluded because the lead must be at least 0xC2.
  valid = valid && !(extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) &&
          !(extra == 3 && (cp < 0x10000 || cp > 0x10FFFF));
  if (!valid) {
    // Only the lead byte is consumed, so the bytes after it are read again on their own.
    bytes.remove_prefix(1);
    return lead < 0x80 ? lead : Win1252ToCodePoint(lead);
  }
  bytes.remove_prefix(static_cast<size_t>(extra) + 1);
  return cp;
}

std::string DisplayText(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const char32_t cp = NextUtf8OrWin1252(bytes);
    AppendUtf8(out, IsControl(cp) ? Visible(cp) : cp);
  }
  return out;
}

std::string TerminalText(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // Unlike DisplayText, every byte is taken as Windows-1252 and never as UTF-8.
  for (unsigned char b : bytes) {
    const char32_t cp = Win1252ToCodePoint(b);
    AppendUtf8(out, IsControl(cp) ? Visible(cp) : cp);
  }
  return out;
}

std::string ColumnName(std::string_view caption, std::string_view unit) {
  const size_t first = caption.find_first_not_of(' ');
  // An empty or all-blank caption gives an empty name.
  std::string name(first == std::string_view::npos ? std::string_view{} : caption.substr(first));
  if (!unit.empty()) {
    name += " (";
    name += unit;
    name += ')';
  }
  return name;
}

}  // namespace tervalis::cli
