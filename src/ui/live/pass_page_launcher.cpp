#include "ui/pass_page_launcher.h"

#include <QCoreApplication>
#include <QDir>

#include "ui/status_line.h"

namespace tervalis {

namespace {
// How long closing the window waits for the page under way; a page takes a second or so.
constexpr int kClosingWaitMs = 30'000;

// The last line of a program's output that is not blank.
QString LastLine(const QByteArray& output) {
  const QStringList lines = QString::fromLocal8Bit(output).split('\n', Qt::SkipEmptyParts);
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const QString line = it->trimmed();
    if (!line.isEmpty()) return line;
  }
  return {};
}
}  // namespace

PassPageLauncher::PassPageLauncher(StatusLine& status) : status_(status) {}

PassPageLauncher::~PassPageLauncher() {
  if (process_) {
    // The window is going: the page under way is finished, but nothing is said any more.
    process_->disconnect(this);
    if (!process_->waitForFinished(kClosingWaitMs)) process_->kill();
    process_.reset();
  }
  for (const QString& recording : waiting_) {
    QProcess::startDetached(Program(), Arguments(recording));
  }
}

QString PassPageLauncher::Program() const {
  return program_.isEmpty() ? QCoreApplication::applicationFilePath() : program_;
}

QStringList PassPageLauncher::Arguments(const QString& recording) const {
  // --pass-page takes the next word as its file, even one that begins with "-".
  QStringList words = {QStringLiteral("--pass-page"), recording, QStringLiteral("--out"), folder_};
  if (!station_.isEmpty()) words << QStringLiteral("--station") << station_;
  if (!limits_file_.isEmpty()) words << QStringLiteral("--limits") << limits_file_;
  return words;
}

void PassPageLauncher::PassEnded(const QString& recording) {
  if (!Wanted() || recording.isEmpty()) return;
  waiting_.push_back(recording);
  // Started from the loop, after whatever the end of the pass brings to the status line, so a
  // program that cannot start is said over it.
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (!process_) StartNext();
      },
      Qt::QueuedConnection);
}

void PassPageLauncher::StartNext() {
  if (waiting_.empty()) return;
  current_ = waiting_.front();
  waiting_.pop_front();
  process_ = std::make_unique<QProcess>();
  // The page program reads nothing: a closed input never keeps it waiting.
  process_->setStandardInputFile(QProcess::nullDevice());
  connect(process_.get(), &QProcess::finished, this, &PassPageLauncher::Finished);
  connect(process_.get(), &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart) FailedToStart();
  });
  process_->start(Program(), Arguments(current_));
}

void PassPageLauncher::Finished(int exit_code, QProcess::ExitStatus exit_status) {
  const QString recording = QDir::toNativeSeparators(current_);
  if (exit_status == QProcess::NormalExit && exit_code == 0) {
    // The page program prints the pass's folder when the page is complete.
    QString folder = LastLine(process_->readAllStandardOutput());
    if (folder.isEmpty()) folder = folder_;
    status_.Show("pass page written: " + QDir::toNativeSeparators(folder + "/index.html"),
                 StatusKind::kNote);
  } else {
    QString why = LastLine(process_->readAllStandardError());
    if (why.startsWith(QLatin1String("tervalis: "))) why = why.mid(10);
    if (exit_status != QProcess::NormalExit) {
      why = QStringLiteral("the page program crashed");
    } else if (why.isEmpty()) {
      why = QStringLiteral("the page program ended with exit status %1").arg(exit_code);
    }
    status_.Show("no pass page of " + recording + ": " + why, StatusKind::kProblem);
  }
  // Deleted later: this runs inside the process's own signal.
  process_.release()->deleteLater();
  StartNext();
}

void PassPageLauncher::FailedToStart() {
  status_.Show("no pass page of " + QDir::toNativeSeparators(current_) + ": cannot start " +
                   QDir::toNativeSeparators(Program()) + ": " + process_->errorString(),
               StatusKind::kProblem);
  process_.release()->deleteLater();
  StartNext();
}

}  // namespace tervalis
