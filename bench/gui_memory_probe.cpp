// Loads one capture into the window offscreen and prints the process's peak resident size.
#include <sys/resource.h>

#include <QApplication>
#include <QDir>
#include <cstdio>

#include "ui/form1.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gui_memory_probe CAPTURE\n");
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  tervalis::Form1Options options;
  options.program_dir = QDir::tempPath();
  options.locale = QLocale::c();
  tervalis::Form1 form(options);
  form.show();
  QApplication::processEvents();
  form.OpenCaptureFile(QString::fromLocal8Bit(argv[1]));
  QApplication::processEvents();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%ld\n", usage.ru_maxrss);  // kilobytes
  return 0;
}
