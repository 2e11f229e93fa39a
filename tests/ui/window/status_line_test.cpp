/*
 * Drives a StatusLine over a QLineEdit through scripted steps and checks the line's text and
 * tooltip after each one. Timed messages (notes, problems, work under way) stand over a
 * background, which can be refreshed beneath them and comes back once they expire; a lasting
 * problem becomes the background, and Restart replaces the background and ends any message. Expire
 * is called directly in the scripted cases, so they need no waiting; only the last test runs the
 * event loop to let the real timer fire.
 */
#include "ui/status_line.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <functional>
#include <vector>

namespace tervalis {
namespace {

struct Step {
  // One op per StatusLine call that Apply makes; kExpire uses neither text nor tip.
  enum class Op { kBackground, kNote, kProblem, kWorking, kLasting, kRestart, kExpire } op;
  QString text;
  QString tip;
  // What the line shows after the step, and its tooltip.
  QString shown;
  // Where a step gives no tip, the cases expect the tooltip to equal the shown text, e.g.
  // "pass.kss" shows with tooltip "pass.kss".
  QString shown_tip;
};

using Op = Step::Op;

// Maps each op to exactly one StatusLine call; the three timed kinds all go through Show and
// differ only in their StatusKind.
void Apply(StatusLine& status, const Step& step) {
  switch (step.op) {
    case Op::kBackground:
      return status.SetBackground(step.text, step.tip);
    case Op::kNote:
      return status.Show(step.text, StatusKind::kNote, step.tip);
    case Op::kProblem:
      return status.Show(step.text, StatusKind::kProblem, step.tip);
    case Op::kWorking:
      return status.Show(step.text, StatusKind::kWorking, step.tip);
    case Op::kLasting:
      return status.ShowLasting(step.text, step.tip);
    case Op::kRestart:
      return status.Restart(step.text, step.tip);
    case Op::kExpire:
      return status.Expire();
  }
}

// In the second case the refresh to "4 frames" is taken in while the problem stands, and it is
// that newest background, not "3 frames", that Expire brings back.
TEST(StatusLineTest, MessagesStandOverTheBackgroundUntilTheirTimeIsUp) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } const cases[] = {
      {"a background shows at once and refreshes freely",
       {{Op::kBackground, "pass.kss", {}, "pass.kss", "pass.kss"},
        {Op::kBackground,
         "live pass: 3 frames",
         {},
         "live pass: 3 frames",
         "live pass: 3 frames"}}},
      {"a refresh does not wipe an error; the newest background comes back after it",
       {{Op::kBackground, "live pass: 3 frames", {}, "live pass: 3 frames", "live pass: 3 frames"},
        {Op::kProblem,
         "a.tlm not written: disk full",
         {},
         "a.tlm not written: disk full",
         "a.tlm not written: disk full"},
        {Op::kBackground,
         "live pass: 4 frames",
         {},
         "a.tlm not written: disk full",
         "a.tlm not written: disk full"},
        {Op::kExpire, {}, {}, "live pass: 4 frames", "live pass: 4 frames"}}},
      {"a newer message replaces an older one",
       {{Op::kBackground, "pass.kss", {}, "pass.kss", "pass.kss"},
        {Op::kProblem, "no input file", {}, "no input file", "no input file"},
        {Op::kNote, "a.tlm written", {}, "a.tlm written", "a.tlm written"},
        {Op::kExpire, {}, {}, "pass.kss", "pass.kss"}}},
      {"work under way stands until its outcome",
       {{Op::kWorking,
         "a.bmp saved; converting to PNG…",
         {},
         "a.bmp saved; converting to PNG…",
         "a.bmp saved; converting to PNG…"},
        {Op::kBackground,
         "live pass: 1 frame",
         {},
         "a.bmp saved; converting to PNG…",
         "a.bmp saved; converting to PNG…"},
        {Op::kNote,
         "a.png converted and saved",
         {},
         "a.png converted and saved",
         "a.png converted and saved"}}},
      {"a lasting problem stays as the background until another one replaces it",
       {{Op::kLasting, "x.kss: read only in part", "all warnings", "x.kss: read only in part",
         "all warnings"},
        {Op::kExpire, {}, {}, "x.kss: read only in part", "all warnings"},
        {Op::kBackground,
         "live pass: 2 frames",
         {},
         "live pass: 2 frames",
         "live pass: 2 frames"}}},
      {"a command's new background ends the message at once",
       {{Op::kProblem, "record 9 lies outside", "why", "record 9 lies outside", "why"},
        {Op::kRestart, "TNC x: disconnected", {}, "TNC x: disconnected", "TNC x: disconnected"},
        {Op::kExpire, {}, {}, "TNC x: disconnected", "TNC x: disconnected"}}},
      {"expiry without a message changes nothing",
       {{Op::kBackground, "pass.kss", "path", "pass.kss", "path"},
        {Op::kExpire, {}, {}, "pass.kss", "path"}}},
  };
  // A fresh line and StatusLine per case, so no message or timer carries from one script into the
  // next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QLineEdit line;
    StatusLine status(line);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      Apply(status, c.steps[i]);
      EXPECT_EQ(line.text(), c.steps[i].shown);
      EXPECT_EQ(line.toolTip(), c.steps[i].shown_tip);
    }
  }
}

TEST(StatusLineTest, ProblemsStandAtLeastTenSecondsAndLongerThanNotes) {
  QLineEdit line;
  const StatusLine status(line);
  // Only the relations are checked, so either duration can change without breaking the test as
  // long as problems stay at least 10 s and longer than notes.
  EXPECT_GE(status.MessageMs(StatusKind::kProblem), 10'000);
  EXPECT_LT(status.MessageMs(StatusKind::kNote), status.MessageMs(StatusKind::kProblem));
}

// Pumps the event loop in slices of at most 5 ms until done() holds; returns false if timeout_ms
// passes first, so a false result means the condition never came true in time.
bool RunUntil(const std::function<bool()>& done, int timeout_ms) {
  QElapsedTimer total;
  total.start();
  while (!done()) {
    if (total.elapsed() > timeout_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

TEST(StatusLineTest, TheTimerBringsTheBackgroundBack) {
  QLineEdit line;
  // A 20 ms note against 60 s problem and working times: within this test only a note can expire.
  StatusLine status(line, StatusTimes{.note_ms = 20, .problem_ms = 60'000, .working_ms = 60'000});
  status.SetBackground("pass.kss");
  status.Show("a.tlm not written: disk full", StatusKind::kProblem);
  // A problem outlasts the time of a note.
  EXPECT_FALSE(RunUntil([&] { return line.text() == "pass.kss"; }, 150));
  // The note replaces the problem, and its 20 ms timer then restores the background; the 2 s limit
  // leaves room for a slow event loop.
  status.Show("a.tlm written", StatusKind::kNote);
  EXPECT_TRUE(RunUntil([&] { return line.text() == "pass.kss"; }, 2'000))
      << line.text().toStdString();
  // After the timer the message is gone, not only hidden behind the text.
  EXPECT_FALSE(status.MessageShown());
}

}  // namespace
}  // namespace tervalis
