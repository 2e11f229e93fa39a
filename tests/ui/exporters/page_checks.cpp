#include "exporters/page_checks.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <csignal>
#include <regex>

#include "support/cli_runner.h"

namespace tervalis::test {

namespace fs = std::filesystem;

// Runs a program with args and no display; output and errors go to files in dir.
ProgramRun RunProgram(const fs::path& dir, const std::string& program,
                      const std::vector<std::string>& args, rlim_t file_size_limit) {
  const fs::path out = dir / "run.out";
  const fs::path err = dir / "run.err";
  const pid_t child = ::fork();
  if (child < 0) return {};
  if (child == 0) {
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("QT_QPA_PLATFORM");
    // The program's own settings only: no user conf.ini or limits file.
    ::setenv("HOME", dir.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(o, 1);
    ::dup2(e, 2);
    if (file_size_limit != RLIM_INFINITY) {
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{file_size_limit, file_size_limit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(program.c_str(), argv.data());
    ::_exit(127);
  }
  int raw = 0;
  ProgramRun run;
  if (::waitpid(child, &raw, 0) == child && WIFEXITED(raw)) run.status = WEXITSTATUS(raw);
  run.out = ReadFile(out);
  run.err = ReadFile(err);
  return run;
}

// tidy's errors and the warnings that matter (all of them: the page should have none).
std::string Tidy(const fs::path& dir, const fs::path& page) {
  const ProgramRun run = RunProgram(dir, "tidy", {"-q", "-e", page.string()});
  if (run.status == 127) return "tidy is not installed";
  return run.status == 0 ? std::string() : run.err + " (status " + std::to_string(run.status) + ")";
}

// Every src and href attribute of a page.
std::vector<std::string> Links(const std::string& html) {
  std::vector<std::string> links;
  const std::regex attr("(?:src|href)=\"([^\"]*)\"");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), attr); it != std::sregex_iterator();
       ++it) {
    links.push_back((*it)[1].str());
  }
  return links;
}

// Every picture of a page is a PNG beside it that decodes, and has alternative text.
void ExpectPicturesWhole(const fs::path& folder, const std::string& html) {
  const std::regex img("<img src=\"([^\"]+)\" alt=\"([^\"]+)\"");
  int count = 0;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), img); it != std::sregex_iterator();
       ++it) {
    ++count;
    const fs::path file = folder / (*it)[1].str();
    SCOPED_TRACE(file.string());
    const QImage image(QString::fromStdString(file.string()));
    EXPECT_GT(image.width(), 0);
    EXPECT_GE((*it)[2].length(), 10);
  }
  EXPECT_GT(count, 0);
}

// Nothing on the page leads off the disk: no scheme, no protocol-relative link.
void ExpectNoNetwork(const std::string& html) {
  for (const std::string& link : Links(html)) {
    SCOPED_TRACE(link);
    EXPECT_EQ(link.find("//"), std::string::npos);
    EXPECT_EQ(link.find(':'), std::string::npos);
  }
  EXPECT_EQ(html.find("<script"), std::string::npos);
  EXPECT_EQ(html.find("<link"), std::string::npos);
  EXPECT_EQ(html.find("@import"), std::string::npos);
  EXPECT_EQ(html.find("url("), std::string::npos);
}

}  // namespace tervalis::test
