#pragma once

#include <QString>
#include <QStringList>
#include <vector>

namespace tervalis {

/// A file named on the command line and how to open it.
struct StartupFile {
  QString path;
  bool wod = false;
};

/// What the program was asked for on its command line.
struct CommandLine {
  std::vector<StartupFile> files;
  /// Hidden option --screenshot FILE: save a picture of the window after the files have loaded,
  /// then end.
  QString screenshot;
  /// Hidden option --tab CAPTION: the tab brought to the front before that picture.
  QString screenshot_tab;
  /// Option --limits FILE: the limits file, in place of conf.ini's LIMITS_FILE.
  QString limits_file;
  /// --pass-page FILE: make the web page of a capture or WOD file into pass_page_out, then end,
  /// without a window.
  QString pass_page;
  bool pass_page_wod = false;
  /// --out FOLDER: the folder of pass pages.
  QString pass_page_out;
  /// --station CALL: the station named on the page, in place of conf.ini's CALLSIGN.
  QString station;
  /// --pass-page --archive: a page of archive trends instead of a pass.
  bool trend_page = false;
  /// --db LOCATION: the archive, a file or a PostgreSQL location.
  QString db;
  /// --channel SLOT, as given (each checked when the page is made).
  QStringList channels;
  /// --from ISO and --to ISO: the span of on-board time.
  QString from;
  QString to;
  /// --help or -h: print the usage and end, without a window.
  bool help = false;
  /// --version: print the program's name and version and end, without a window.
  bool version = false;
  /// Words that are neither options nor files the program understands.
  QStringList unknown_options;
};

/// Whether the arguments ask for a pass page, which runs without a display.
bool AsksForPassPage(const QStringList& arguments);

/// What --help prints.
QString CommandLineUsage();

/// Parses the arguments after the program name. A file whose name begins with "we" (any letter
/// case) opens as a WOD file and any other as a capture; --wod and --capture force the kind for
/// the files after them; "--" ends the options.
CommandLine ParseCommandLine(const QStringList& arguments);

}  // namespace tervalis
