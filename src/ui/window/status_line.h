#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

class QLineEdit;

namespace tervalis {

/// How long a message stands over the background of the status line.
enum class StatusKind {
  /// A confirmation ("report.tlm written"): a few seconds.
  kNote,
  /// An error, a refusal or a warning: long enough to be read.
  kProblem,
  /// Work under way ("converting to PNG…"): until its outcome replaces it.
  kWorking,
};

/// How long each kind of message stands, in milliseconds.
struct StatusTimes {
  int note_ms = 5'000;
  int problem_ms = 15'000;
  /// A bound, so that work whose outcome never comes does not hide the background for good.
  int working_ms = 120'000;
};

/// The one owner of the window's status line. It shows a background (the file on screen and how
/// its load went, or the live pass) that refreshes freely, and messages over it that stand for
/// their kind's time: a background refresh never wipes a message still within its time, a newer
/// message replaces an older one, and when the last one's time is up the background comes back.
/// Each entry brings its own tooltip, else the tooltip is the text. Nothing else writes the line.
class StatusLine : public QObject {
  Q_OBJECT

 public:
  explicit StatusLine(QLineEdit& line, StatusTimes times = {});

  /// The text shown when no message stands; shown at once if none does.
  void SetBackground(const QString& text, const QString& tool_tip = {});
  /// Shows text over the background for the time of kind.
  void Show(const QString& text, StatusKind kind, const QString& tool_tip = {});
  /// A problem with what is on screen (how its file loaded, the settings read at start): shown as
  /// a problem, and the background after its time, until another background replaces it.
  void ShowLasting(const QString& text, const QString& tool_tip = {});
  /// A new background that the user's own command brought (another file, the end of a feed):
  /// any message still standing belongs to what came before, so it goes at once.
  void Restart(const QString& text, const QString& tool_tip = {});
  /// The standing message's time is up: the background comes back. The timer calls it.
  void Expire();

  const QString& Background() const { return background_; }
  /// True while a message stands over the background.
  bool MessageShown() const { return message_shown_; }
  /// The time a message of kind stands.
  int MessageMs(StatusKind kind) const;

 private:
  /// Writes the standing entry into the line.
  void Paint();

  QLineEdit& line_;
  const StatusTimes times_;
  QString background_;
  QString background_tip_;
  QString message_;
  QString message_tip_;
  bool message_shown_ = false;
  QTimer expiry_;
};

}  // namespace tervalis
