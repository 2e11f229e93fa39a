/*
 * Keeps two entries for one line edit, a background and a timed message, and paints whichever one
 * stands. Show starts a single-shot timer whose timeout calls Expire, which drops the message and
 * repaints the background. ShowLasting sets both entries at once, so a problem stays as the
 * background once its time is up. Restart stops the timer and drops any message before setting the
 * new background.
 */
#include "ui/status_line.h"

#include <QLineEdit>

namespace tervalis {

StatusLine::StatusLine(QLineEdit& line, StatusTimes times) : line_(line), times_(times) {
  // The timer is single-shot and each Show restarts it, so only the newest message's time counts.
  expiry_.setSingleShot(true);
  connect(&expiry_, &QTimer::timeout, this, [this] { Expire(); });
}

int StatusLine::MessageMs(StatusKind kind) const {
  switch (kind) {
    case StatusKind::kNote:
      return times_.note_ms;
    case StatusKind::kProblem:
      return times_.problem_ms;
    case StatusKind::kWorking:
      return times_.working_ms;
  }
  // This is reached only for a value outside the enum, which then stands as long as a note.
  return times_.note_ms;
}

void StatusLine::SetBackground(const QString& text, const QString& tool_tip) {
  background_ = text;
  background_tip_ = tool_tip;
  // While a message stands, the new background waits; Expire paints it when the message's time is
  // up.
  if (!message_shown_) Paint();
}

void StatusLine::Show(const QString& text, StatusKind kind, const QString& tool_tip) {
  message_ = text;
  message_tip_ = tool_tip;
  message_shown_ = true;
  expiry_.start(MessageMs(kind));
  Paint();
}

void StatusLine::ShowLasting(const QString& text, const QString& tool_tip) {
  background_ = text;
  background_tip_ = tool_tip;
  Show(text, StatusKind::kProblem, tool_tip);
}

void StatusLine::Restart(const QString& text, const QString& tool_tip) {
  expiry_.stop();
  message_shown_ = false;
  message_.clear();
  message_tip_.clear();
  SetBackground(text, tool_tip);
}

void StatusLine::Expire() {
  // The timer is stopped so that a direct call leaves no timeout pending. A call when no message
  // stands changes nothing.
  expiry_.stop();
  if (!message_shown_) return;
  message_shown_ = false;
  message_.clear();
  message_tip_.clear();
  Paint();
}

void StatusLine::Paint() {
  const QString& text = message_shown_ ? message_ : background_;
  const QString& tip = message_shown_ ? message_tip_ : background_tip_;
  // The refresh of an unchanged text does not repaint the line.
  if (line_.text() != text) {
    line_.setText(text);
    // A text wider than the line shows its beginning, which names what it speaks of; the
    // tooltip holds it whole.
    line_.setCursorPosition(0);
  }
  // An entry with an empty tooltip shows its own text as the tooltip.
  const QString& shown_tip = tip.isEmpty() ? text : tip;
  if (line_.toolTip() != shown_tip) line_.setToolTip(shown_tip);
}

}  // namespace tervalis
