/*
 * Runs the program from its command line. Help and version are answered from a first parse before
 * Qt starts. Then a QApplication is made and the arguments are parsed again to choose one of three
 * paths. A trend page or a pass page is made without a window, and ReportPage prints its result.
 * Otherwise Form1 is shown and, once the event loop runs, the named files are opened and an
 * optional screenshot is saved, which ends the program.
 */
#include "ui/app_main.h"

#include <QApplication>
#include <QBuffer>
#include <QFileInfo>
#include <QIcon>
#include <QLocale>
#include <QPixmap>
#include <QTimer>
#include <cstdio>
#include <optional>
#include <string>

#include "archive/satnogs_csv.h"
#include "model/version.h"
#include "ui/about_window.h"
#include "ui/command_line.h"
#include "ui/form1.h"
#include "ui/pass_page_exporter.h"
#include "ui/snapshot_image.h"
#include "ui/tab_control.h"
#include "ui/trend_page_exporter.h"

namespace tervalis {

namespace {

// tervalis --pass-page FILE --out FOLDER: the page, its status on stderr, its exit status.
// Prints the folder of a page made (stdout) or why none was (stderr); the page command's exit
// status: 3 also when standard output cannot take the folder's name.
int ReportPage(const PassPageResult& result) {
  // A nonzero exit code sends its message to stderr and nothing to stdout, so a script reading
  // stdout sees only the folder of a page made.
  if (result.exit_code != 0) {
    std::fprintf(stderr, "tervalis: %s\n", qPrintable(result.message));
  } else {
    std::fprintf(stdout, "%s\n", qPrintable(result.pass_folder));
    if (std::fflush(stdout) != 0) return 3;
  }
  return result.exit_code;
}

int RunPassPageCommand(const CommandLine& command_line, const QString& program_dir) {
  // --pass-page without --out, or --out alone, is a usage error with status 2.
  if (command_line.pass_page.isEmpty() || command_line.pass_page_out.isEmpty()) {
    std::fprintf(stderr, "tervalis: --pass-page FILE and --out FOLDER go together\n");
    return 2;
  }
  // Extra file words or unknown options reject the command; RunTervalis has already listed the
  // unknown options.
  if (!command_line.files.empty() || !command_line.unknown_options.isEmpty()) {
    std::fprintf(stderr, "tervalis: --pass-page takes one file\n");
    return 2;
  }
  // The trend options do not apply to a single page; RunTervalis has already printed why, so this
  // returns 2 without a second message.
  if (!command_line.db.isEmpty() || !command_line.channels.isEmpty() ||
      !command_line.from.isEmpty() || !command_line.to.isEmpty()) {
    return 2;
  }
  PassPageRequest request;
  request.input = command_line.pass_page;
  request.wod = command_line.pass_page_wod;
  request.out_folder = command_line.pass_page_out;
  request.station = command_line.station;
  request.limits_file = command_line.limits_file;
  request.program_dir = program_dir;
  return ReportPage(MakePassPage(request));
}

// tervalis --pass-page --archive ...: the trend page, its status on stderr, its exit status.
int RunTrendPageCommand(const CommandLine& command_line, const QString& program_dir) {
  // Prints its message and yields 2, the usage status of every check below.
  const auto bad = [](const QString& text) {
    std::fprintf(stderr, "tervalis: %s\n", qPrintable(text));
    return 2;
  };
  if (command_line.pass_page_out.isEmpty()) return bad("--pass-page --archive needs --out FOLDER");
  if (!command_line.pass_page.isEmpty() || !command_line.files.empty() ||
      !command_line.unknown_options.isEmpty()) {
    return bad("--pass-page --archive takes no file");
  }
  TrendPageRequest request;
  for (const QString& word : command_line.channels) {
    bool ok = false;
    // Each --channel must be a whole number: "battery" fails with "no such channel", while a
    // number is passed on without a range check here.
    const int slot = word.toInt(&ok);
    if (!ok) return bad("--channel " + word + ": no such channel");
    request.slots.push_back(slot);
  }
  const auto time = [&](const QString& option, const QString& text,
                        std::optional<int64_t>& moment) {
    // An absent bound stays nullopt. A given bound must parse; on failure the message is printed
    // here and the caller turns false into status 2.
    if (text.isEmpty()) return true;
    moment = ParseUtcTime(text.toStdString());
    if (!moment) bad(option + " " + text + ": not an ISO date and time");
    return moment.has_value();
  };
  if (!time("--from", command_line.from, request.from) ||
      !time("--to", command_line.to, request.to)) {
    return 2;
  }
  // A date alone ends at the end of its day, as in tervalis-cli archive query.
  if (request.to && command_line.to.size() <= 11) *request.to += 86399;
  request.archive = command_line.db;
  request.out_folder = command_line.pass_page_out;
  request.station = command_line.station;
  request.limits_file = command_line.limits_file;
  request.program_dir = program_dir;
  return ReportPage(MakeTrendPage(request));
}

}  // namespace

int RunTervalis(int argc, char** argv) {
  // --help and --version answer before any window or display is touched.
  QStringList words;
  // The first parse reads raw argv, since no QApplication exists yet.
  for (int i = 1; i < argc; ++i) words << QString::fromLocal8Bit(argv[i]);
  if (const CommandLine early = ParseCommandLine(words); early.help || early.version) {
    const QByteArray text =
        early.help ? CommandLineUsage().toLocal8Bit()
                   : "tervalis " + QByteArray::fromStdString(std::string(ProgramVersion())) + "\n";
    // Returns status 3 when the text cannot be fully written and flushed, e.g. with stdout closed.
    const bool written = std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()),
                                     stdout) == static_cast<size_t>(text.size()) &&
                         std::fflush(stdout) == 0;
    return written ? 0 : 3;
  }

  // A pass page needs no display: the offscreen platform draws its plots.
  if (AsksForPassPage(words)) qputenv("QT_QPA_PLATFORM", "offscreen");

  QApplication app(argc, argv);
  QApplication::setApplicationName("tervalis");
  QApplication::setDesktopFileName("tervalis");
  QApplication::setWindowIcon(QIcon::fromTheme("tervalis", ProgramIcon()));

  QStringList arguments = QApplication::arguments();
  // The second parse, without the program name, drives everything below.
  arguments.removeFirst();
  const CommandLine command_line = ParseCommandLine(arguments);
  // Unknown options are reported but do not stop the window from opening.
  for (const QString& option : command_line.unknown_options) {
    std::fprintf(stderr, "tervalis: unknown option %s\n", qPrintable(option));
  }

  if (command_line.trend_page) {
    return RunTrendPageCommand(command_line, QApplication::applicationDirPath());
  }
  const bool trend_options = !command_line.db.isEmpty() || !command_line.channels.isEmpty() ||
                             !command_line.from.isEmpty() || !command_line.to.isEmpty();
  // This is only a warning: without --pass-page the window still opens, while with it
  // RunPassPageCommand returns 2.
  if (trend_options) {
    std::fprintf(stderr,
                 "tervalis: --db, --channel, --from and --to go with --pass-page --archive\n");
  }
  // Either --pass-page FILE or --out alone leads to the page command, which rejects the half-given
  // case.
  if (!command_line.pass_page.isEmpty() || !command_line.pass_page_out.isEmpty()) {
    return RunPassPageCommand(command_line, QApplication::applicationDirPath());
  }

  Form1Options options;
  options.program_dir = QApplication::applicationDirPath();
  options.locale = QLocale();
  options.limits_file = command_line.limits_file;
  Form1 form(options);
  form.show();

  // The files open once the window shows, each as if chosen in the Open dialog.
  QTimer::singleShot(0, &form, [&form, &command_line] {
    for (const StartupFile& file : command_line.files) {
      if (file.wod) {
        form.OpenWodFile(file.path);
      } else {
        form.OpenCaptureFile(file.path);
      }
    }
    if (!command_line.screenshot.isEmpty()) {
      QTabBar* tabs = form.SSTab1()->Bar();
      for (int i = 0; i < tabs->count(); ++i) {
        // Every tab whose text equals --tab is selected in turn, so with duplicates the last wins;
        // no match leaves the current tab.
        if (tabs->tabText(i) == command_line.screenshot_tab) tabs->setCurrentIndex(i);
      }
      // Lets the tab switch and the opened files be processed before the window is grabbed.
      QApplication::processEvents();
      // The picture goes through the program's one writer, which never replaces an input.
      const QString& path = command_line.screenshot;
      // The suffix picks the image format: "shot.jpg" gives JPG, and a name without a suffix gives
      // PNG.
      const QByteArray format = QFileInfo(path).suffix().toLatin1();
      QByteArray bytes;
      QBuffer buffer(&bytes);
      buffer.open(QIODevice::WriteOnly);
      // This message is reported when encoding fails, since SaveWhole is then never called.
      QString error = QStringLiteral("the picture could not be encoded");
      QStringList inputs;
      for (const StartupFile& file : command_line.files) inputs.append(file.path);
      const bool saved = form.grab().save(&buffer, format.isEmpty() ? "PNG" : format.constData()) &&
                         SaveWhole(path, bytes, &error, inputs);
      if (!saved) {
        std::fprintf(stderr, "tervalis: %s not saved: %s\n", qPrintable(path), qPrintable(error));
      }
      // Ends the event loop with 0 or 2 once the screenshot is tried; without --screenshot the
      // window stays until closed.
      QCoreApplication::exit(saved ? 0 : 2);
    }
  });
  return QApplication::exec();
}

}  // namespace tervalis
