#include "export/atomic_file.h"

#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>

namespace tervalis {
namespace {

std::string ErrnoText(int err) { return std::generic_category().message(err); }

// A fresh temporary file beside target, opened for writing; nullptr and errno when none could be
// created. "x" makes the open fail rather than reuse a file that already exists.
std::FILE* CreateTemporary(const std::filesystem::path& target, std::filesystem::path& temp) {
  std::random_device entropy;
  std::mt19937_64 random(entropy());
  for (int attempt = 0; attempt < 16; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(random()));
    temp = target;
    temp += suffix;
    errno = 0;
    if (std::FILE* f = std::fopen(temp.c_str(), "wbx")) return f;
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

}  // namespace

WriteOutcome WriteFileAtomically(const std::filesystem::path& target, std::string_view bytes) {
  if (target.filename().empty()) return {false, "no file name"};
  std::filesystem::path temp;
  std::FILE* f = CreateTemporary(target, temp);
  if (f == nullptr) return {false, ErrnoText(errno != 0 ? errno : EEXIST)};

  // The standard library cannot reach the disk itself: flush and close, and check both.
  int err = 0;
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fflush(f) != 0) {
    err = errno != 0 ? errno : EIO;
  }
  errno = 0;
  if (std::fclose(f) != 0 && err == 0) err = errno != 0 ? errno : EIO;
  if (err != 0) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return {false, ErrnoText(err)};
  }

  std::error_code ec;
  std::filesystem::rename(temp, target, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return {false, ec.message()};
  }
  return {true, {}};
}

bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ec;
  if (std::filesystem::equivalent(a, b, ec)) return true;
  return a.lexically_normal() == b.lexically_normal();
}

}  // namespace tervalis
