/*
 * Returns the version text the build supplies as TERVALIS_VERSION.
 */
#include "model/version.h"

namespace tervalis {

std::string_view ProgramVersion() { return TERVALIS_VERSION; }

}  // namespace tervalis
