#pragma once

#include <sys/resource.h>

#include <filesystem>
#include <string>
#include <vector>

/// Checks of the web pages the program makes: running it without a display, tidy, links and
/// pictures.
namespace tervalis::test {

/// What a run of a program left.
struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
};

/// Runs a program with args and no display, HOME and XDG_CONFIG_HOME in dir so that no user
/// conf.ini or limits file counts; output and errors go to files in dir. file_size_limit caps
/// what it may write, as a full disk would.
ProgramRun RunProgram(const std::filesystem::path& dir, const std::string& program,
                      const std::vector<std::string>& args, rlim_t file_size_limit = RLIM_INFINITY);

/// tidy's errors and warnings about page (the pages should have none); empty when clean.
std::string Tidy(const std::filesystem::path& dir, const std::filesystem::path& page);

/// Every src and href attribute of a page.
std::vector<std::string> Links(const std::string& html);

/// Every picture of a page is a PNG beside it that decodes, and has alternative text.
void ExpectPicturesWhole(const std::filesystem::path& folder, const std::string& html);

/// Nothing on the page leads off the disk: no scheme, no protocol-relative link, no script.
void ExpectNoNetwork(const std::string& html);

}  // namespace tervalis::test
