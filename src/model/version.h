#pragma once

#include <string_view>

namespace tervalis {

/// The program's version, as the project's build names it ("0.6"); both programs print it for
/// --version.
std::string_view ProgramVersion();

}  // namespace tervalis
