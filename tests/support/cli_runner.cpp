/*
 * Runs the built command-line program as a child process with its standard streams sent to files,
 * and gives each test a temporary folder of its own. Before any test starts, a static initializer
 * points XDG_DATA_HOME and XDG_CONFIG_HOME at a folder named after the process ID, and every child
 * inherits that environment. RunCli forks, redirects the child's streams, optionally ignores
 * SIGPIPE and caps its address space, then execs it. The parent waits for the child, then reads
 * the captured files back and removes them.
 */
#include "support/cli_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace tervalis::test {

namespace fs = std::filesystem;

namespace {

// A test process, and every program it starts, has a data and a configuration folder of its
// own, so that nothing a test runs reads or adds to the user's archive or reads the user's
// conf.ini. A test that needs the defaults sets XDG_DATA_HOME or XDG_CONFIG_HOME to a folder of
// its own.
[[maybe_unused]] const bool kOwnDataHome = [] {
  // The process ID in the name keeps parallel test processes apart; the folder itself is not
  // created here.
  const fs::path dir =
      fs::temp_directory_path() / ("tervalis-test-data-" + std::to_string(::getpid()));
  // The lambda runs during static initialization, before any test can fork a child, and overwrites
  // any values the environment already had.
  return ::setenv("XDG_DATA_HOME", dir.c_str(), 1) == 0 &&
         ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1) == 0;
}();

}  // namespace

std::string CliPath() { return TERVALIS_CLI; }

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened leaves the stream failed, so the iterator pair is empty and the
  // result is "".
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

fs::path WriteFile(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

CliRun RunCli(const fs::path& dir, const std::vector<std::string>& args,
              const CliStreams& streams) {
  // When the caller names an output file, output stays there and run.out is left empty.
  const fs::path out_file = streams.out.empty() ? dir / ".cli-stdout" : streams.out;
  const fs::path err_file = dir / ".cli-stderr";
  const std::string cli = streams.program.empty() ? CliPath() : streams.program.string();
  std::vector<char*> argv;
  // execv takes char*; the pointers stay valid because cli and args outlive the exec call.
  argv.push_back(const_cast<char*>(cli.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  CliRun run;
  const pid_t child = ::fork();
  // If fork fails, the result keeps its defaults: status -1 and signal 0.
  if (child < 0) return run;
  if (child == 0) {
    const int in =
        streams.in.empty() ? ::open("/dev/null", O_RDONLY) : ::open(streams.in.c_str(), O_RDONLY);
    const int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Exit status 127 is used here and when execv fails, so either case shows up as status 127.
    if (in < 0 || out < 0 || err < 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // An ignored signal stays ignored across execv, so the program starts with SIGPIPE ignored.
    if (streams.ignore_sigpipe) ::signal(SIGPIPE, SIG_IGN);
    if (streams.memory_limit != 0) {
      // The soft and hard limits are equal, and the limit also survives execv.
      const rlimit limit{streams.memory_limit, streams.memory_limit};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    ::execv(cli.c_str(), argv.data());
    ::_exit(127);
  }
  int raw = 0;
  // Retries only when a signal interrupts the wait.
  while (::waitpid(child, &raw, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(raw)) run.status = WEXITSTATUS(raw);
  // A run ended by a signal keeps status -1.
  if (WIFSIGNALED(raw)) run.signal = WTERMSIG(raw);
  // The files are read only after the child has ended, so they are complete.
  if (streams.out.empty()) run.out = ReadFile(out_file);
  run.err = ReadFile(err_file);
  std::error_code ec;
  fs::remove(err_file, ec);
  if (streams.out.empty()) fs::remove(out_file, ec);
  return run;
}

TestFolder::TestFolder() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = "tervalis-";
  if (info != nullptr) name += std::string(info->test_suite_name()) + "-" + info->name();
  for (char& ch : name) {
    // Parameterized test names contain '/', which would nest folders, so suite "Inst/Foo" and test
    // "Bar/0" give "tervalis-Inst_Foo-Bar_0".
    if (ch == '/') ch = '_';
  }
  std::string pattern = (fs::temp_directory_path() / (name + "-XXXXXX")).string();
  // mkdtemp replaces the XXXXXX in place and creates the folder.
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "cannot make a folder " << pattern;
  }
  path_ = pattern;
}

TestFolder::~TestFolder() {
  std::error_code ec;
  // Restores owner permissions first, so that remove_all can enter folders a test made unreadable
  // or unwritable.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

}  // namespace tervalis::test
