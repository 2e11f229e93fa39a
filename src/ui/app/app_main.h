#pragma once

namespace tervalis {

/// The GUI program: creates the application and the main window, opens the files named on the
/// command line and runs the event loop. Returns the exit code.
int RunTervalis(int argc, char** argv);

}  // namespace tervalis
