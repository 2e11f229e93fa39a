#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tervalis {

/// The outcome of a file write: ok, or the reason it failed.
struct WriteOutcome {
  bool ok = false;
  std::string error;
};

/// Writes bytes to target so that target is either replaced whole or left as it was: the bytes
/// go to a temporary file in target's folder, which is flushed, closed and renamed over target.
/// On any failure the temporary file is removed and the reason returned.
WriteOutcome WriteFileAtomically(const std::filesystem::path& target, std::string_view bytes);

/// True when a and b name the same existing file (links and other spellings included), or the
/// same path text where either does not exist.
bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace tervalis
