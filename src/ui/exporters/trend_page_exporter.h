#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ui/pass_page_exporter.h"

namespace tervalis {

/// What a trend page is made from and where it goes.
struct TrendPageRequest {
  /// The archive: a file or a PostgreSQL location; empty takes conf.ini's ARCHIVE or the default
  /// archive, as the window's File > Archive... does.
  QString archive;
  /// The channels, in the order the page lists them.
  std::vector<int> slots;
  /// The span of on-board time, seconds since 1970 UTC, both ends included; nullopt for open.
  std::optional<int64_t> from;
  std::optional<int64_t> to;
  /// The folder of pages: the page goes into a folder of its own there.
  QString out_folder;
  /// The station's callsign; empty takes conf.ini's CALLSIGN.
  QString station;
  /// A limits file in place of conf.ini's LIMITS_FILE; empty for the usual search.
  QString limits_file;
  /// The folder of the program and its conf.ini.
  QString program_dir;
};

/// The name of a trend page's folder: "trend-20171008T000000-20171009T235959-3-28", with
/// "start" and "end" for open ends, so the same channels over the same span keep their folder.
std::string TrendPageName(const std::vector<int>& slots, std::optional<int64_t> from,
                          std::optional<int64_t> to);

/// Queries the archive for the channels over the span, draws them with the trend window's chart
/// code offscreen, writes the folder (index.html, trend.png, values.csv) and swaps it into place
/// whole. Exit status as for a pass page: 2 for bad arguments, an archive that cannot be read or
/// a bad output, 3 when a write failed. Needs a QApplication.
PassPageResult MakeTrendPage(const TrendPageRequest& request);

}  // namespace tervalis
