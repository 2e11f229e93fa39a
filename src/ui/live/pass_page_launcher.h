#pragma once

#include <QObject>
#include <QProcess>
#include <QString>
#include <deque>
#include <memory>

namespace tervalis {

class StatusLine;

/// Makes the web page of each recorded pass that ends, as conf.ini's PASS_PAGES asks: it starts
/// the window program with --pass-page as a process of its own, so the window never waits, and
/// the status line says when a page is written or why not. Pages are made one at a time, in the
/// order their passes ended, so that each rebuild of the folder's index sees the pages before it.
class PassPageLauncher : public QObject {
  Q_OBJECT

 public:
  /// status is the owner of the status line. Not owned.
  explicit PassPageLauncher(StatusLine& status);
  /// Waits for the page under way and starts the waiting ones on their own, so that closing the
  /// window loses no page.
  ~PassPageLauncher() override;

  /// The folder of pass pages; empty makes no pages.
  void SetFolder(const QString& folder) { folder_ = folder; }
  /// The station named on the pages; empty leaves it to the page program's conf.ini.
  void SetStation(const QString& station) { station_ = station; }
  /// The program that makes pages; empty is this program.
  void SetProgram(const QString& program) { program_ = program; }
  /// A limits file named on the window's command line, passed on with --limits.
  void SetLimitsFile(const QString& file) { limits_file_ = file; }
  bool Wanted() const { return !folder_.isEmpty(); }

  /// The pass recorded in recording ended: its page is made when the ones before it are done.
  void PassEnded(const QString& recording);
  /// True while a page is being made or waits for its turn.
  bool Busy() const { return process_ != nullptr || !waiting_.empty(); }

 private:
  QString Program() const;
  QStringList Arguments(const QString& recording) const;
  void StartNext();
  void Finished(int exit_code, QProcess::ExitStatus exit_status);
  void FailedToStart();

  StatusLine& status_;
  QString folder_;
  QString station_;
  QString program_;
  QString limits_file_;
  /// Recordings whose page waits for its turn, oldest first.
  std::deque<QString> waiting_;
  std::unique_ptr<QProcess> process_;
  /// The recording of the page under way.
  QString current_;
};

}  // namespace tervalis
