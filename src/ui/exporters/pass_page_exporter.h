#pragma once

#include <QString>
#include <optional>
#include <vector>

#include "config/settings.h"
#include "model/limits_source.h"
#include "model/status.h"

namespace tervalis {

/// What a pass page is made from and where it goes.
struct PassPageRequest {
  /// The capture or WOD file.
  QString input;
  /// Whether it is a WOD file (the command line decides as for opening it).
  bool wod = false;
  /// The folder of pass pages: the page goes into a folder of its own there.
  QString out_folder;
  /// The station's callsign; empty takes conf.ini's CALLSIGN.
  QString station;
  /// A limits file in place of conf.ini's LIMITS_FILE; empty for the usual search.
  QString limits_file;
  /// The folder of the program and its conf.ini.
  QString program_dir;
  /// The channels plotted; nullopt takes conf.ini's PASS_PAGE_CHANNELS or the default set.
  std::optional<std::vector<int>> channels;
};

/// How a page came out: exit status 0 when complete, 2 for a bad input or output, 3 when a write
/// failed; message says why (empty on success); pass_folder is the page's folder.
struct PassPageResult {
  int exit_code = 0;
  QString message;
  QString pass_folder;

  /// A bad input or output, refused before anything is written.
  static PassPageResult Bad(const QString& message) { return {2, message, {}}; }
  /// A write of what that failed: a refusal is a bad output, anything else a failed write.
  static PassPageResult Failed(const Status& status, const QString& what) {
    return {status.code == StatusCode::kRefused ? 2 : 3,
            what + ": " + QString::fromStdString(status.text),
            {}};
  }
};

/// Loads the file as the window does, draws its plots with the window's chart code offscreen,
/// writes the pass folder (page, plots, values, a copy of the input and a summary) and swaps it
/// into place whole, then rebuilds the folder's index. Needs a QApplication.
PassPageResult MakePassPage(const PassPageRequest& request);

/// The limits a page is checked against: limits_file (from the current folder) when given, else
/// the search the window makes; none with conf.ini's LIMITS=NO.
LoadedLimits FindPageLimits(const QString& limits_file, const QString& program_dir,
                            const Settings& settings);

/// Rebuilds out_folder/index.html from the summaries of the pass folders in it.
PassPageResult RebuildPassIndex(const QString& out_folder);

}  // namespace tervalis
