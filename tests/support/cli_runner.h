#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

/// Runs the built tervalis-cli, and gives each test a folder of its own.
namespace tervalis::test {

/// What a run of tervalis-cli left.
struct CliRun {
  /// The exit status, or -1 when a signal ended the run (then signal says which).
  int status = -1;
  int signal = 0;
  std::string out;
  std::string err;
};

/// Where a run reads and writes; empty paths mean files of the runner's own.
struct CliStreams {
  /// Standard input; empty for none (an empty file).
  std::filesystem::path in;
  /// Standard output; empty to capture it into CliRun::out.
  std::filesystem::path out;
  /// Run with SIGPIPE ignored, so that a closed pipe shows as EPIPE.
  bool ignore_sigpipe = false;
  /// Bytes of address space the run may use; 0 for no limit.
  uintmax_t memory_limit = 0;
  /// The program to run, as a copy beside a conf.ini of its own; empty for the built one.
  std::filesystem::path program;
};

/// Runs tervalis-cli with args (no shell between, so any bytes pass as they are). Its captured
/// output and error streams are kept in dir, which must exist.
CliRun RunCli(const std::filesystem::path& dir, const std::vector<std::string>& args,
              const CliStreams& streams = {});

/// The path of the built tervalis-cli.
std::string CliPath();

/// A fresh folder for one test, named after it and removed with everything in it. ctest runs
/// tests as parallel processes, so no two tests share a folder.
class TestFolder {
 public:
  TestFolder();
  ~TestFolder();
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

/// The bytes of a file; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);
/// Writes bytes to path, replacing it; returns path.
std::filesystem::path WriteFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace tervalis::test
