/*
 * Drives the TNC source dialog as a user would: it finds the child widgets by object name, types
 * into them with QTest, and presses OK, Return or Escape. The fixture shows one dialog built from
 * a local TCP source. Type clears a field and then keys in new text, and for the baud combo box it
 * types into the combo's own line edit. The tests check four things: bad input keeps the dialog
 * open with a red message beside the field at fault, a pasted URI is split into its fields, Return
 * and Escape act on the dialog, and the dialog opens on the source it was given.
 */
#include "ui/tnc_dialog.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <string>

namespace tervalis {
namespace {

// The source every fixture dialog starts from: TCP to the loopback address on kDefaultKissPort.
// The serial baud field is filled with kDefaultSerialBaud, so switching to serial starts from a
// valid baud.
const TncSource kLocalKiss{TncSource::Kind::kTcp, "127.0.0.1", kDefaultKissPort,
                           kDefaultSerialBaud};

// The dialog on screen, filled in as a user types.
class TncFormTest : public ::testing::Test {
 protected:
  void SetUp() override { form_.show(); }

  // Looks a widget up by its object name. A missing widget fails the test with that name in the
  // message, and the null pointer is still returned to the caller.
  template <typename T = QLineEdit>
  T* Child(const char* name) {
    T* child = form_.findChild<T*>(name);
    EXPECT_NE(child, nullptr) << name;
    return child;
  }
  // Clearing first makes the new text replace the old one instead of adding to it. keyClicks sends
  // real key events, so the dialog reacts to the text the same way it reacts to typing. The baud
  // field is a QComboBox, so its line edit is the widget that gets the keys.
  void Type(const char* field, const QString& text) {
    QLineEdit* edit =
        field == std::string("TncBaud") ? Child<QComboBox>(field)->lineEdit() : Child(field);
    edit->clear();
    QTest::keyClicks(edit, text);
  }
  void ClickOk() { QTest::mouseClick(Child<QPushButton>("TncOk"), Qt::LeftButton); }
  // Gives "(none)" when no source was accepted, so a failed comparison shows readable text and the
  // empty result is never dereferenced.
  std::string AcceptedUri() const {
    return form_.Accepted() ? form_.Accepted()->Uri() : std::string("(none)");
  }

  // A top-level dialog with no parent widget, shown in SetUp so that visibility checks mean what a
  // user sees.
  TncForm form_{nullptr, kLocalKiss};
};

// Each case checks one bad value in one field. The dialog must stay visible, the result must stay
// Rejected and no source may be accepted. The label beside that field must show the expected
// phrase in red. In the nested URI case, the message quotes the inner text that holds the scheme.
TEST_F(TncFormTest, RefusesWhatIsNoSourceBesideItsFieldUntilItIsFixed) {
  struct Case {
    const char* kind;  // the radio button chosen
    const char* field;
    QString text;
    const char* label;
    const char* problem_part;
  };
  const Case cases[] = {
      {"TncTcp", "TncHost", "", "TncHostProblem", "no host given"},
      {"TncTcp", "TncHost", "   ", "TncHostProblem", "no host given"},
      {"TncTcp", "TncHost", "tcp://[tcp://127.0.0.1:18001]:8001", "TncHostProblem",
       "\"tcp://127.0.0.1:18001\" holds a scheme"},
      {"TncTcp", "TncHost", "http://127.0.0.1:8001", "TncHostProblem", "holds a scheme"},
      {"TncTcp", "TncHost", "tcp://127.0.0.1:99999", "TncHostProblem", "1 to 65535"},
      {"TncTcp", "TncHost", "127.0.0.1 8001", "TncHostProblem", "not a name or an address"},
      {"TncTcp", "TncPort", "99999", "TncPortProblem", "1 to 65535"},
      {"TncTcp", "TncPort", "0", "TncPortProblem", "1 to 65535"},
      {"TncTcp", "TncPort", "", "TncPortProblem", "1 to 65535"},
      {"TncTcp", "TncPort", "80a", "TncPortProblem", "1 to 65535"},
      {"TncTcp", "TncPort", "-1", "TncPortProblem", "1 to 65535"},
      {"TncSerial", "TncDevice", "", "TncDeviceProblem", "no device given"},
      {"TncSerial", "TncDevice", "ttyUSB0", "TncDeviceProblem", "a path such as /dev/ttyUSB0"},
      {"TncSerial", "TncBaud", "fast", "TncBaudProblem", "50 to 4000000"},
      {"TncSerial", "TncBaud", "0", "TncBaudProblem", "50 to 4000000"},
  };
  for (const Case& c : cases) {
    // c.field is a const char*, so the ": " part is joined to the text as a std::string first, and
    // the pointer can then be added to that string.
    SCOPED_TRACE(c.field + (": " + c.text.toStdString()));
    Child<QRadioButton>(c.kind)->setChecked(true);
    Type(c.field, c.text);
    ClickOk();
    EXPECT_TRUE(form_.isVisible());
    EXPECT_EQ(form_.result(), QDialog::Rejected);
    EXPECT_FALSE(form_.Accepted());
    auto* label = Child<QLabel>(c.label);
    EXPECT_TRUE(label->isVisible());
    EXPECT_TRUE(label->text().contains(c.problem_part)) << label->text().toStdString();
    // The message colour is checked exactly, as RGB 0xC0, 0, 0 in the label's foreground role.
    EXPECT_EQ(label->palette().color(label->foregroundRole()), QColor(0xC0, 0, 0));
    // The text stays as typed: nothing is cut or corrected behind the user's back.
    if (std::string(c.field) == "TncPort") {
      EXPECT_EQ(Child(c.field)->text(), c.text);
    }
    // Put right, so that the next case starts from a sound dialog.
    Type("TncHost", "127.0.0.1");
    Type("TncPort", "8001");
    Type("TncDevice", "/dev/ttyUSB0");
    Type("TncBaud", "9600");
  }
  // Once fixed, OK takes it and hides the message.
  Child<QRadioButton>("TncTcp")->setChecked(true);
  // An out-of-range port is clicked through once so that the message is showing before the fix is
  // typed.
  Type("TncPort", "99999");
  ClickOk();
  ASSERT_TRUE(Child<QLabel>("TncPortProblem")->isVisible());
  Type("TncPort", "8000");
  // Typing a valid port hides the message before OK is pressed again, so the check runs as the
  // text is edited as well as on OK.
  EXPECT_FALSE(Child<QLabel>("TncPortProblem")->isVisible());
  ClickOk();
  EXPECT_EQ(form_.result(), QDialog::Accepted);
  EXPECT_EQ(AcceptedUri(), "tcp://127.0.0.1:8000");
}

TEST_F(TncFormTest, APastedSourceIsSplitIntoItsFields) {
  struct Case {
    const char* field;
    QString text;
    const char* uri;
  };
  const Case cases[] = {
      {"TncHost", "tcp://127.0.0.1:18001", "tcp://127.0.0.1:18001"},
      {"TncHost", " tcp://tnc.local ", "tcp://tnc.local:8001"},
      {"TncHost", "serial:///dev/ttyUSB1?baud=1200", "serial:///dev/ttyUSB1?baud=1200"},
      {"TncDevice", "tcp://[::1]:8100", "tcp://[::1]:8100"},
      {"TncHost", "[::1]", "tcp://[::1]:8001"},
      {"TncHost", " tnc.local ", "tcp://tnc.local:8001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    TncForm form(nullptr, kLocalKiss);
    form.show();
    auto* field = form.findChild<QLineEdit*>(c.field);
    field->clear();
    QTest::keyClicks(field, c.text);
    const TncForm::Check check = form.Validate();
    // On a failed parse the problem text is printed and the rest of that case is skipped.
    ASSERT_TRUE(check.source) << check.problem.toStdString();
    EXPECT_EQ(check.source->Uri(), c.uri);
  }
  // The fields show the parts, so that what is stored is what the dialog shows.
  Type("TncHost", "tcp://127.0.0.1:18001");
  ClickOk();
  EXPECT_EQ(Child("TncHost")->text(), "127.0.0.1");
  EXPECT_EQ(Child("TncPort")->text(), "18001");
  EXPECT_EQ(AcceptedUri(), "tcp://127.0.0.1:18001");
}

TEST_F(TncFormTest, ReturnTakesTheDefaultOkAndEscapeCancels) {
  // OK is the default button, so Return in any line edit accepts the dialog.
  EXPECT_TRUE(Child<QPushButton>("TncOk")->isDefault());
  Type("TncPort", "8100");
  QTest::keyClick(Child("TncPort"), Qt::Key_Return);
  EXPECT_EQ(form_.result(), QDialog::Accepted);
  EXPECT_EQ(AcceptedUri(), "tcp://127.0.0.1:8100");

  // A second dialog is needed because the fixture's dialog was already accepted above.
  TncForm escaped(nullptr, kLocalKiss);
  escaped.show();
  QTest::keyClick(escaped.findChild<QLineEdit*>("TncHost"), Qt::Key_Escape);
  EXPECT_FALSE(escaped.isVisible());
  EXPECT_EQ(escaped.result(), QDialog::Rejected);
  EXPECT_FALSE(escaped.Accepted());
}

TEST_F(TncFormTest, StartsFromTheSourceInUse) {
  // The serial source carries port 0. The TCP port field still reads 8001 afterwards, so a zero
  // port is never shown to the user.
  TncForm form(nullptr, {TncSource::Kind::kSerial, "/dev/ttyACM0", 0, 1200});
  EXPECT_TRUE(form.findChild<QRadioButton*>("TncSerial")->isChecked());
  EXPECT_EQ(form.findChild<QLineEdit*>("TncDevice")->text(), "/dev/ttyACM0");
  EXPECT_EQ(form.findChild<QComboBox*>("TncBaud")->currentText(), "1200");
  EXPECT_EQ(form.findChild<QLineEdit*>("TncPort")->text(), "8001");
}

}  // namespace
}  // namespace tervalis
