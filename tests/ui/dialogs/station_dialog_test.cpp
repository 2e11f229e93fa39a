/*
 * Two groups of tests. StationForm tests show the dialog, type into its named children with QTest
 * and click OK, then check the per-field problem labels, focus and the StationKeys that Accepted
 * returns. Form1 tests point XDG_CONFIG_HOME at a test folder, inject a scripted StationDialog and
 * a recording MessageDialog, trigger the station-settings action and read back the written
 * conf.ini, the status text and the window's loaded settings. Forwarding gives keys fit for
 * forwarding, so each case breaks one thing. StationKeys::FromSettings links conf.ini values to
 * the dialog.
 */
#include "ui/station_dialog.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/settings.h"
#include "config/station.h"
#include "support/cli_runner.h"
#include "ui/form1.h"
#include "ui/message_dialog.h"

namespace tervalis {
namespace {

namespace fs = std::filesystem;

// A station ready to forward, as the user's conf.ini would give it.
StationKeys Forwarding() {
  // With a server listed, callsign, position and NORAD id become required, so each case can empty
  // or break one of them.
  StationKeys keys;
  keys.callsign = "DL1ABC";
  keys.latitude = "52.52";
  keys.longitude = "13.405";
  keys.norad_id = "43803";
  keys.servers = {"https://tlm.example.org/frames"};
  return keys;
}

// The dialog on screen, filled in as a user types.
class StationFormTest : public ::testing::Test {
 public:
  void Open(const StationKeys& keys) {
    // Each Open replaces the form, and the unique_ptr deletes the previous one.
    form_ = std::make_unique<StationForm>(nullptr, keys);
    form_->show();
    form_->activateWindow();
    // Waiting until the form is active lets key clicks and the focus checks reach it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
  }
  template <typename T = QLineEdit>
  T* Child(const char* name) {
    T* child = form_->findChild<T*>(name);
    // A missing child is reported by name.
    EXPECT_NE(child, nullptr) << name;
    return child;
  }
  void Type(const char* field, const QString& text) {
    QLineEdit* edit = Child(field);
    // Clearing first makes the typed text replace the field. keyClicks sends real key events, so
    // the form reacts as to a user's typing.
    edit->clear();
    QTest::keyClicks(edit, text);
  }
  void SetServers(const QString& text) {
    Child<QPlainTextEdit>("StationServers")->setPlainText(text);
  }
  QString Servers() { return Child<QPlainTextEdit>("StationServers")->toPlainText(); }
  void ClickOk() { QTest::mouseClick(Child<QPushButton>("StationOk"), Qt::LeftButton); }

 protected:
  void SetUp() override { Open(Forwarding()); }

  std::unique_ptr<StationForm> form_;
};

TEST_F(StationFormTest, RefusesABadFieldBesideItUntilItIsFixed) {
  struct Case {
    const char* what;
    void (*edit)(StationFormTest&);
    const char* field;  // the field named, which takes the focus
    const char* problem_part;
  };
  const Case cases[] = {
      {"bad callsign", [](StationFormTest& t) { t.Type("StationCallsign", "DL1 ABC"); },
       "StationCallsign", "letters, digits"},
      {"latitude 95", [](StationFormTest& t) { t.Type("StationLatitude", "95"); },
       "StationLatitude", "-90 to 90"},
      {"longitude without latitude", [](StationFormTest& t) { t.Type("StationLatitude", ""); },
       "StationLatitude", "-90 to 90"},
      {"short locator",
       [](StationFormTest& t) {
         t.Child<QRadioButton>("StationByLocator")->setChecked(true);
         t.Type("StationLocator", "JO6");
       },
       "StationLocator", "4, 6 or 8 characters"},
      {"NORAD id abc", [](StationFormTest& t) { t.Type("StationNoradId", "abc"); },
       "StationNoradId", "not a catalogue number"},
      {"ftp server", [](StationFormTest& t) { t.SetServers("https://a.example/\nftp://x"); },
       "StationServers", "\"ftp://x\" is not an http:// or https:// URL"},
      {"servers but no NORAD id", [](StationFormTest& t) { t.Type("StationNoradId", ""); },
       "StationNoradId", "forwarding needs the satellite's number"},
      {"servers but no callsign", [](StationFormTest& t) { t.Type("StationCallsign", ""); },
       "StationCallsign", "forwarding names the receiving station"},
      {"servers but no locator",
       [](StationFormTest& t) {
         t.Child<QRadioButton>("StationByLocator")->setChecked(true);
         t.Type("StationLocator", "");
       },
       "StationLocator", "forwarding needs the station's position"},
      // Without a server the fields may stay empty, but what is typed must still be sound.
      {"bad NORAD id without servers",
       [](StationFormTest& t) {
         // With no server, empty fields pass, but a malformed NORAD id is still refused.
         t.SetServers("");
         t.Type("StationNoradId", "4380x");
       },
       "StationNoradId", "not a catalogue number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Open(Forwarding());
    c.edit(*this);
    ClickOk();
    // A refused OK leaves the dialog open with result Rejected and no accepted keys.
    EXPECT_TRUE(form_->isVisible());
    EXPECT_EQ(form_->result(), QDialog::Rejected);
    EXPECT_FALSE(form_->Accepted());
    auto* label = Child<QLabel>((std::string(c.field) + "Problem").c_str());
    EXPECT_TRUE(label->isVisible());
    EXPECT_TRUE(label->text().contains(c.problem_part)) << label->text().toStdString();
    // Problem texts are drawn in dark red, (0xC0, 0, 0).
    EXPECT_EQ(label->palette().color(label->foregroundRole()), QColor(0xC0, 0, 0));
    // Focus moves to the field the problem names.
    EXPECT_EQ(QApplication::focusWidget(), Child<QWidget>(c.field));
  }
  // Once put right, the label goes as the field is edited, and OK takes the keys.
  Open(Forwarding());
  Type("StationLatitude", "95");
  ClickOk();
  ASSERT_TRUE(Child<QLabel>("StationLatitudeProblem")->isVisible());
  Type("StationLatitude", "-33.9");
  // The label hides as soon as the field is edited, before OK is pressed again.
  EXPECT_FALSE(Child<QLabel>("StationLatitudeProblem")->isVisible());
  ClickOk();
  EXPECT_EQ(form_->result(), QDialog::Accepted);
  ASSERT_TRUE(form_->Accepted());
  EXPECT_EQ(form_->Accepted()->latitude, "-33.9");
}

TEST_F(StationFormTest, WithoutServersEmptyFieldsAreAccepted) {
  Open(StationKeys{});
  ClickOk();
  ASSERT_TRUE(form_->Accepted());
  EXPECT_TRUE(form_->Accepted()->callsign.empty());
  EXPECT_TRUE(form_->Accepted()->servers.empty());
}

TEST_F(StationFormTest, TakesTheFieldsAsConfIniWillReadThem) {
  // The callsign comes back trimmed and upper-cased, " dl1abc-7 " as "DL1ABC-7", while the locator
  // keeps its case.
  Type("StationCallsign", " dl1abc-7 ");
  Child<QRadioButton>("StationByLocator")->setChecked(true);
  Type("StationLocator", "JO62qm");
  // One URL per line; spaces separate URLs as in FORWARD, and a repeated one counts once.
  SetServers("  https://a.example/x  \n\nhttp://b.example:8080/ https://a.example/x\n");
  Child<QCheckBox>("StationForwardUnsynced")->setChecked(true);
  ClickOk();
  ASSERT_TRUE(form_->Accepted());
  const StationKeys& keys = *form_->Accepted();
  EXPECT_EQ(keys.callsign, "DL1ABC-7");
  EXPECT_TRUE(keys.by_locator);
  EXPECT_EQ(keys.locator, "JO62qm");
  // The blank line is skipped, and the repeated URL keeps only its first place.
  EXPECT_EQ(keys.servers,
            (std::vector<std::string>{"https://a.example/x", "http://b.example:8080/"}));
  EXPECT_TRUE(keys.forward_unsynced_clock);
}

TEST_F(StationFormTest, ALocatorShowsItsCentreAndOnlyTheChosenFormIsEditable) {
  EXPECT_TRUE(Child("StationLatitude")->isEnabled());
  EXPECT_FALSE(Child("StationLocator")->isEnabled());
  Child<QRadioButton>("StationByLocator")->setChecked(true);
  // Choosing the locator disables both degree fields, and choosing degrees disables the locator.
  EXPECT_FALSE(Child("StationLatitude")->isEnabled());
  EXPECT_FALSE(Child("StationLongitude")->isEnabled());
  EXPECT_TRUE(Child("StationLocator")->isEnabled());
  Type("StationLocator", "JO62qm");
  // JO62qm spans 52.5 to 52.5417 N and 13.3333 to 13.4167 E.
  EXPECT_EQ(Child<QLabel>("StationLocatorCentre")->text(), "centre 52.5208° N, 13.3750° E");
  // "FF" is not 4, 6 or 8 characters, so no centre is shown.
  Type("StationLocator", "FF");
  EXPECT_FALSE(Child<QLabel>("StationLocatorCentre")->text().contains("°"));
  Type("StationLocator", "GF15vc");
  // Southern and western positions are shown as S and W, each with a positive number.
  EXPECT_EQ(Child<QLabel>("StationLocatorCentre")->text(), "centre 34.8958° S, 56.2083° W");
}

TEST_F(StationFormTest, AddSatnogsDbAddsItsUrlOnce) {
  auto* add = Child<QPushButton>("StationAddSatnogs");
  QTest::mouseClick(add, Qt::LeftButton);
  // The URL is added on a new line after the existing server, and the button is disabled once it
  // is listed.
  EXPECT_EQ(Servers(), QStringLiteral("https://tlm.example.org/frames\n") + kSatnogsDbUrl);
  EXPECT_FALSE(add->isEnabled());
  QTest::mouseClick(add, Qt::LeftButton);
  // A second click on the disabled button adds nothing.
  EXPECT_EQ(Servers().count(kSatnogsDbUrl), 1);

  // Into an empty list it goes alone; removed by hand, it can be added again.
  SetServers("");
  // The button follows the server text, so clearing the list enables it again.
  EXPECT_TRUE(add->isEnabled());
  QTest::mouseClick(add, Qt::LeftButton);
  EXPECT_EQ(Servers(), kSatnogsDbUrl);
}

TEST_F(StationFormTest, ReturnTakesTheDefaultOkAndEscapeCancels) {
  // OK is the default button, so Return in a line edit accepts. The add button is not
  // auto-default, so it does not take Return.
  EXPECT_TRUE(Child<QPushButton>("StationOk")->isDefault());
  EXPECT_FALSE(Child<QPushButton>("StationAddSatnogs")->autoDefault());
  Type("StationNoradId", "25544");
  QTest::keyClick(Child("StationNoradId"), Qt::Key_Return);
  EXPECT_EQ(form_->result(), QDialog::Accepted);
  ASSERT_TRUE(form_->Accepted());
  EXPECT_EQ(form_->Accepted()->norad_id, "25544");

  Open(Forwarding());
  QTest::keyClick(Child("StationCallsign"), Qt::Key_Escape);
  EXPECT_FALSE(form_->isVisible());
  // Escape hides the dialog with result Rejected, and Accepted stays empty.
  EXPECT_EQ(form_->result(), QDialog::Rejected);
  EXPECT_FALSE(form_->Accepted());
}

TEST(StationKeysTest, StartFromTheSettingsAsForwardingReadsThem) {
  ConfIniSettings settings;
  settings.callsign = "DL1ABC";
  settings.latitude = "";
  settings.longitude = "";
  settings.locator = "JO62qm";
  // Spaces, single or double, separate URLs, and the repeated one counts once.
  settings.forward = "https://a.example/ https://a.example/  http://b.example/";
  StationKeys keys = StationKeys::FromSettings(settings);
  // Latitude and longitude are empty and a locator is set, so the keys start in locator form.
  EXPECT_TRUE(keys.by_locator);
  EXPECT_EQ(keys.servers, (std::vector<std::string>{"https://a.example/", "http://b.example/"}));
  EXPECT_FALSE(keys.forward_unsynced_clock);
  // Degrees, where set, are what forwarding uses even beside a locator.
  settings.latitude = "52.52";
  EXPECT_FALSE(StationKeys::FromSettings(settings).by_locator);
  // With nothing set, the keys start in degree form.
  EXPECT_FALSE(StationKeys::FromSettings(ConfIniSettings{}).by_locator);
}

// Answers the dialog from a script and remembers what it was shown.
struct StubStationDialog : StationDialog {
  // The call records the keys the dialog was opened with and returns the scripted answer; an empty
  // answer acts as Cancel.
  std::optional<StationKeys> Ask(QWidget* /*parent*/, const StationKeys& current) override {
    shown_with = current;
    return answer;
  }
  std::optional<StationKeys> answer;
  std::optional<StationKeys> shown_with;
};

// Messages are collected instead of shown, so a failed save can be checked without a modal box.
struct RecordingMessages : MessageDialog {
  void Show(QWidget* /*parent*/, const QString& text, const QString& /*title*/,
            QMessageBox::Icon /*icon*/) override {
    shown.push_back(text);
  }
  std::vector<QString> shown;
};

// The window with the user's conf.ini in the test's own folder.
class StationWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old value is kept because setenv changes the whole process, and TearDown restores it for
    // later tests.
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_config_home_ = old;
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    fs::create_directories(dir_ / "program");
    // This is the folder that UserConfIni points to, under the test's XDG_CONFIG_HOME.
    fs::create_directories(UserConfIni().parent_path());
  }
  void TearDown() override {
    // The window is destroyed while the test's environment still holds.
    form_.reset();
    if (old_config_home_) {
      ::setenv("XDG_CONFIG_HOME", old_config_home_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
  }
  void Build() {
    Form1Options options;
    options.program_dir = QString::fromStdString((dir_ / "program").string());
    // A fixed locale keeps the status texts in English.
    options.locale = QLocale(QLocale::English, QLocale::UnitedStates);
    options.message_dialog = &messages_;
    options.station_dialog = &dialog_;
    form_ = std::make_unique<Form1>(options);
  }
  void ChooseStationSettings() { form_->findChild<QAction*>("MnuStationSettings")->trigger(); }
  QString Status() const { return form_->Text4()->text(); }
  fs::path UserConfIni() const { return dir_ / "config" / "tervalis" / "conf.ini"; }

  test::TestFolder dir_;
  std::optional<std::string> old_config_home_;
  StubStationDialog dialog_;
  RecordingMessages messages_;
  std::unique_ptr<Form1> form_;
};

TEST_F(StationWindowTest, OkWritesTheKeysIntoTheUsersConfIniKeepingItsOtherLines) {
  // The file uses CRLF endings and comment lines, which the save must keep.
  test::WriteFile(UserConfIni(),
                  "# my station\r\nTNC=tcp://10.0.0.9:9\r\nCALLSIGN=old1\r\nLOCATOR=JO62\r\n"
                  "# servers below\r\nFORWARD=http://old.example/\r\n");
  Build();
  dialog_.answer = Forwarding();
  dialog_.answer->servers.push_back(kSatnogsDbUrl);
  // A single trigger both opens the dialog and, given an answer, rewrites conf.ini. Keys already
  // present are replaced in place with their CRLF endings and the comments kept. Keys the file
  // lacked are added at its end, and servers are joined by spaces.
  ChooseStationSettings();
  // The dialog starts from what conf.ini says.
  ASSERT_TRUE(dialog_.shown_with);
  // The stored "old1" is offered upper-cased.
  EXPECT_EQ(dialog_.shown_with->callsign, "OLD1");
  EXPECT_TRUE(dialog_.shown_with->by_locator);
  EXPECT_EQ(dialog_.shown_with->locator, "JO62");
  EXPECT_EQ(dialog_.shown_with->servers, std::vector<std::string>{"http://old.example/"});

  // Degrees given: the locator is emptied, so that the degrees count.
  EXPECT_EQ(test::ReadFile(UserConfIni()),
            "# my station\r\nTNC=tcp://10.0.0.9:9\r\nCALLSIGN=DL1ABC\r\nLOCATOR=\r\n"
            "# servers below\r\nFORWARD=https://tlm.example.org/frames "
            "https://db.satnogs.org/api/telemetry/\r\nLATITUDE=52.52\r\nLONGITUDE=13.405\r\n"
            "NORAD_ID=43803\r\nFORWARD_UNSYNCED_CLOCK=NO\r\n");
  EXPECT_TRUE(Status().startsWith("Station settings saved in ")) << Status().toStdString();
  EXPECT_TRUE(messages_.shown.empty());
  // The window holds the new settings: the next feed and the next dialog use them.
  const ConfIniSettings& now = form_->LoadedSettings().values;
  EXPECT_EQ(now.callsign, "DL1ABC");
  EXPECT_EQ(now.norad_id, "43803");
  std::string problem;
  // StationFromSettings reads the saved values with no problem and finds both servers.
  const StationSettings station = StationFromSettings(now, {}, problem);
  EXPECT_EQ(problem, "");
  EXPECT_DOUBLE_EQ(station.latitude, 52.52);
  EXPECT_EQ(station.servers.size(), 2u);

  // A locator given: the degrees are emptied.
  StationKeys by_locator = Forwarding();
  by_locator.by_locator = true;
  by_locator.locator = "JO62qm";
  by_locator.servers.clear();
  by_locator.forward_unsynced_clock = true;
  dialog_.answer = by_locator;
  ChooseStationSettings();
  // The keys added by the first save are now rewritten in place; FORWARD, LATITUDE and LONGITUDE
  // are emptied, and the clock flag becomes YES.
  EXPECT_EQ(test::ReadFile(UserConfIni()),
            "# my station\r\nTNC=tcp://10.0.0.9:9\r\nCALLSIGN=DL1ABC\r\nLOCATOR=JO62qm\r\n"
            "# servers below\r\nFORWARD=\r\nLATITUDE=\r\nLONGITUDE=\r\n"
            "NORAD_ID=43803\r\nFORWARD_UNSYNCED_CLOCK=YES\r\n");
  EXPECT_TRUE(StationKeys::FromSettings(form_->LoadedSettings().values).by_locator);
}

TEST_F(StationWindowTest, ANewConfIniIsCreatedAndCancelWritesNothing) {
  // The whole folder is removed, so neither conf.ini nor its folder exists.
  fs::remove_all(UserConfIni().parent_path());
  Build();
  // With no answer set, the dialog acts as Cancel, and nothing is created.
  ChooseStationSettings();
  EXPECT_FALSE(fs::exists(UserConfIni()));
  dialog_.answer = StationKeys{};
  dialog_.answer->callsign = "PA/DL1ABC";
  ChooseStationSettings();
  // A new file gets "\n" endings and a fixed key order, and a callsign containing "/" is kept as
  // typed.
  EXPECT_EQ(test::ReadFile(UserConfIni()),
            "CALLSIGN=PA/DL1ABC\nLATITUDE=\nLONGITUDE=\nLOCATOR=\nNORAD_ID=\nFORWARD=\n"
            "FORWARD_UNSYNCED_CLOCK=NO\n");
}

TEST_F(StationWindowTest, AFailedWriteIsReportedAndNotCalledSaved) {
  // conf.ini is a folder: it is neither read nor replaced.
  fs::create_directories(UserConfIni());
  Build();
  dialog_.answer = Forwarding();
  ChooseStationSettings();
  // The folder standing in conf.ini's place is left untouched.
  EXPECT_TRUE(fs::is_directory(UserConfIni()));
  EXPECT_TRUE(Status().contains("conf.ini not written")) << Status().toStdString();
  EXPECT_FALSE(Status().contains("saved"));
  ASSERT_EQ(messages_.shown.size(), 1u);
  // The message box shows the same text as the status line.
  EXPECT_EQ(messages_.shown[0], Status());
  // The window keeps what it had.
  EXPECT_FALSE(form_->LoadedSettings().values.callsign);
}

}  // namespace
}  // namespace tervalis
