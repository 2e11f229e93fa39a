#pragma once

#include <cstdint>
#include <filesystem>

/// Archives for tests: made empty, and counted.
namespace tervalis::test {

/// Makes an empty archive at path (and its folder); false when it cannot.
bool MakeEmptyArchive(const std::filesystem::path& path);

/// The frames of every kind the archive at path holds; -1 when it cannot be read.
int64_t ArchivedFrames(const std::filesystem::path& path);

}  // namespace tervalis::test
