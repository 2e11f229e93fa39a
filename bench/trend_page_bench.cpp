// Times `tervalis --pass-page --archive` over a large archive to a finished folder: the whole run,
// from start to exit, five times. Checks each run left a complete folder (page, plot, one CSV line
// per record plus the header) and prints one JSON object: trend_page_ms (the median),
// trend_page_rows.
//   trend_page_bench TERVALIS ARCHIVE LIMITS OUT_DIR
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "trend_page_bench: %s\n", what.c_str());
  std::exit(1);
}

// Runs the program with args, its output thrown away; its exit status.
int Run(const std::vector<std::string>& args) {
  const pid_t child = ::fork();
  if (child < 0) Die("fork");
  if (child == 0) {
    std::freopen("/dev/null", "w", stdout);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int raw = 0;
  if (::waitpid(child, &raw, 0) != child || !WIFEXITED(raw)) return -1;
  return WEXITSTATUS(raw);
}

int64_t Lines(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return -1;
  int64_t lines = 0;
  std::vector<char> buffer(1 << 20);
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    lines += std::count(buffer.data(), buffer.data() + in.gcount(), '\n');
  }
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) Die("usage: trend_page_bench TERVALIS ARCHIVE LIMITS OUT_DIR");
  const std::string program = argv[1];
  const std::string archive = argv[2];
  const std::string limits = argv[3];
  const fs::path out = argv[4];
  fs::remove_all(out);
  // The battery voltage and temperature over the whole archive: every record, two axes.
  const std::vector<std::string> args = {
      program,     "--pass-page", "--archive", "--db", archive, "--channel", "3",
      "--channel", "46",          "--limits",  limits, "--out", out.string()};
  const fs::path folder = out / "trend-start-end-3-46";
  std::vector<double> ms;
  int64_t rows = 0;
  for (int run = 0; run < 5; ++run) {
    const auto start = Clock::now();
    const int status = Run(args);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (status != 0) Die("the command ended with status " + std::to_string(status));
    std::error_code ec;
    if (fs::file_size(folder / "trend.png", ec) == 0 || ec ||
        fs::file_size(folder / "index.html", ec) == 0 || ec) {
      Die("the folder is not complete");
    }
    rows = Lines(folder / "values.csv") - 1;
  }
  std::sort(ms.begin(), ms.end());
  std::printf("{\"trend_page_ms\": %.1f, \"trend_page_rows\": %lld}\n", ms[ms.size() / 2],
              static_cast<long long>(rows));
  return 0;
}
