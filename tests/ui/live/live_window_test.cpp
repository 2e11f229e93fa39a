/*
 * Drives the whole window through live TNC sessions. A ScriptedServer on a local port plays the
 * TNC, a stub dialog answers Connect TNC, and each test polls the Qt event loop with RunUntil
 * until the status line, stores, cursor or files reach the expected state. The fixture points the
 * XDG config and data folders into the test's folder, so the user's conf.ini, recordings, archive
 * and pass pages land there. Where frames must come in steps, the server thread waits on an atomic
 * batch counter that the test raises only after checking the previous step.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive.h"
#include "support/archive_support.h"
#include "support/capture_builders.h"
#include "support/test_http_server.h"
#include "support/test_peers.h"
#include "ui/form1.h"
#include "ui/live_controller.h"
#include "ui/log_view.h"
#include "ui/qcustomplot_include.h"
#include "ui/record_scroll_bar.h"
#include "ui/tab_control.h"
#include "ui/trend_window.h"
#include "ui/violations_dialog.h"
#include "ui_test_support.h"

namespace tervalis {
namespace {

using namespace std::chrono_literals;

// Turns the event loop in 5 ms slices until done() holds. It returns false when the timeout runs
// out first.
template <typename Done>
bool RunUntil(Done done, std::chrono::milliseconds timeout) {
  QElapsedTimer total;
  total.start();
  while (!done()) {
    if (total.elapsed() > timeout.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

struct StubTncDialog : TncDialog {
  // Records the source the window opened the dialog with and returns the preset answer. A test can
  // then check which source the window offered.
  std::optional<TncSource> Ask(QWidget* /*parent*/, const TncSource& current) override {
    shown_with = current;
    return answer;
  }
  std::optional<TncSource> answer;
  std::optional<TncSource> shown_with;
};

// Reads a whole file as bytes. A file that cannot be opened gives an empty string.
std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Builds count TLMI-1 records numbered from first. Record k gets OBC time 1,000,000,000 + k and
// ramp words seeded by k, so the records differ from one another.
std::string Frames(int first, int count) {
  std::string bytes;
  for (int k = first; k < first + count; ++k) {
    bytes += test::Tlm1Record(1'000'000'000u + k, test::RampWords(72, static_cast<uint16_t>(k)));
  }
  return bytes;
}

// The window with the user's folders (conf.ini, recordings) in the test's own folder, so that
// nothing is read from or written to the real home.
class LiveWindowTest : public ::testing::Test {
 protected:
  // setenv overwrites any existing value, so the window never reaches the real home. program is
  // the folder the window starts from, and some tests write their own conf.ini there.
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    std::filesystem::create_directories(dir_ / "program");
  }

  // The scripted file dialog, the stub TNC dialog and the page program are handed over at
  // construction. A change to page_program_ therefore needs a new Build to take effect.
  void Build() {
    Form1Options options;
    options.program_dir = QString::fromStdString((dir_ / "program").string());
    options.locale = QLocale(QLocale::English, QLocale::UnitedStates);
    options.file_dialog = &files_;
    options.tnc_dialog = &tnc_;
    options.pass_page_program = page_program_;
    form_ = std::make_unique<test::RecordingForm>(options);
  }

  // Setting the answer before the trigger makes the menu connect to this server without a real
  // dialog.
  void ConnectVia(const test::ScriptedServer& server) {
    tnc_.answer = ParseTncSource(server.Uri());
    form_->findChild<QAction*>("MnuConnectTnc")->trigger();
  }

  QString Status() const { return form_->Text4()->text(); }
  // These are the places under the redirected folders where the tests expect the window to keep
  // the user's conf.ini and recordings.
  std::filesystem::path UserConfIni() const { return dir_ / "config" / "tervalis" / "conf.ini"; }
  std::filesystem::path Passes() const { return dir_ / "data" / "tervalis" / "passes"; }

  // The TNC outlives the window, so its script sees the window's feed hang up.
  test::ScriptedServer& Serve(test::ScriptedServer::Script script) {
    server_ = std::make_unique<test::ScriptedServer>(std::move(script));
    return *server_;
  }

  test::TestFolder dir_;
  /// The program that makes pass pages: the test program itself cannot.
  QString page_program_ = QStringLiteral(TERVALIS_APP);
  test::ScriptedDialog files_;
  StubTncDialog tnc_;
  // Declared before form_, so form_ is destroyed first and the server is still running while the
  // window disconnects.
  std::unique_ptr<test::ScriptedServer> server_;
  std::unique_ptr<test::RecordingForm> form_;
};

TEST_F(LiveWindowTest, AFeedConnectedFromTheMenuFillsStoresAndBoxesAndIsRemembered) {
  std::filesystem::create_directories(UserConfIni().parent_path());
  // The user's conf.ini holds a comment and another key with CRLF endings. Only its TNC line may
  // change after connecting.
  std::ofstream(UserConfIni()) << "# mine\r\nSCREENSHOT=YES\r\nTNC=tcp://10.0.0.9:9\r\n";
  test::ScriptedServer& server = Serve([](int fd, int) {
    test::SendAll(
        fd, test::Capture({test::BulletinRecord("LSTAT", "up"), Frames(1, 3),
                           test::DigipeatedRecord("QN1VOR-6", "QB2RT-7", {"RELAY*"}, "hello")}));
    test::WaitForPeerClose(fd, 10s);
  });
  Build();
  ConnectVia(server);
  // The dialog starts from the source that conf.ini remembers.
  ASSERT_TRUE(tnc_.shown_with);
  EXPECT_EQ(tnc_.shown_with->Uri(), "tcp://10.0.0.9:9");

  ASSERT_TRUE(RunUntil(
      [&] {
        // Log box 6 gets the digipeated frame's text and box 0 gets the bulletin. The counter
        // shows the cursor on the newest record.
        return form_->LogBoxAt(6)->toPlainText().contains("hello") &&
               form_->Text2()->text() == "#3 / 3";
      },
      5s));
  EXPECT_EQ(form_->State().Stores.Tlm1Count, 3);
  EXPECT_TRUE(form_->LogBoxAt(0)->toPlainText().contains(": up"));
  EXPECT_EQ(form_->HScroll1()->Value(), 3);
  EXPECT_EQ(form_->Text2()->text(), "#3 / 3");
  ASSERT_TRUE(RunUntil([&] { return Status().contains("connected, 5 frames"); }, 3s))
      << Status().toStdString();
  EXPECT_TRUE(Status().startsWith("TNC 127.0.0.1:" + QString::number(server.Port())));
  // Only the TNC line changed, in the user's file; the recording is in the data folder.
  EXPECT_EQ(ReadText(UserConfIni()), "# mine\r\nSCREENSHOT=YES\r\nTNC=" + server.Uri() + "\r\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "program" / "conf.ini"));
  const QString recording = form_->Live().Feed()->RecordingFile();
  EXPECT_TRUE(recording.startsWith(QString::fromStdString(Passes().string())));

  // Disconnecting takes effect at once: Connected() is already false with no event loop turn in
  // between.
  form_->findChild<QAction*>("MnuDisconnectTnc")->trigger();
  EXPECT_FALSE(form_->Live().Connected());
  EXPECT_EQ(Status(), "TNC 127.0.0.1:" + QString::number(server.Port()) + ": disconnected");
  test::CaptureWorld world;
  // Loading the recording back as a capture shows that all three TLMI-1 records were written to
  // it.
  test::LoadCaptureString(ReadText(recording.toStdString()), world);
  EXPECT_EQ(world.stores.Tlm1Count, 3);
}

TEST_F(LiveWindowTest, TheCursorFollowsTheNewestRecordUntilTheUserMovesIt) {
  // The server sends three batches of two frames, and each batch waits until the counter reaches
  // its index.
  std::atomic<int> batch{0};
  test::ScriptedServer& server = Serve([&](int fd, int) {
    for (int b = 0; b < 3; ++b) {
      while (batch.load() < b) std::this_thread::sleep_for(5ms);
      test::SendAll(fd, Frames(1 + 2 * b, 2));
    }
    test::WaitForPeerClose(fd, 10s);
  });
  Build();
  ConnectVia(server);
  RecordScrollBar* cursor = form_->HScroll1();
  ASSERT_TRUE(RunUntil([&] { return cursor->Value() == 2; }, 5s));
  batch = 1;
  ASSERT_TRUE(RunUntil([&] { return cursor->Value() == 4; }, 5s));
  // Once the user moves the cursor away from the newest record, it stops following.
  cursor->SetValue(1);
  batch = 2;
  ASSERT_TRUE(RunUntil([&] { return form_->State().Stores.Tlm1Count == 6; }, 5s));
  // The scroll bar's maximum is waited for separately, after the store count.
  ASSERT_TRUE(RunUntil([&] { return cursor->Max() == 6; }, 5s));
  EXPECT_EQ(cursor->Value(), 1);
  EXPECT_EQ(form_->Text2()->text(), "#1 / 6");
}

TEST_F(LiveWindowTest, AFeedAddsItsFramesToTheArchiveAndAnOpenTrendWindowShowsThem) {
  // The user has an archive: a feed adds to it without being asked.
  const std::filesystem::path path = dir_ / "data" / "tervalis" / "archive.sqlite";
  ASSERT_TRUE(test::MakeEmptyArchive(path));
  std::atomic<int> batch{0};
  test::ScriptedServer& server = Serve([&](int fd, int) {
    test::SendAll(fd, Frames(1, 3));
    while (batch.load() < 1) std::this_thread::sleep_for(5ms);
    test::SendAll(fd, Frames(4, 3));
    test::WaitForPeerClose(fd, 10s);
  });
  Build();
  // Opening the archive view gives a TrendWindow, and channel 3 is plotted before any frame is
  // archived.
  form_->MenuFileArchive_Click();
  TrendWindow* trends = form_->Trends();
  trends->SetChannelChecked(3, true);
  trends->Plot();
  // An empty plot has no series yet.
  const auto points = [&] {
    return trends->plot()->graphCount() > 0 ? trends->plot()->graph(0)->data()->size() : 0;
  };
  EXPECT_EQ(points(), 0);

  ConnectVia(server);
  // The trend window refreshes every kRefreshMs, so each wait allows one refresh plus some slack.
  const auto wait = std::chrono::milliseconds(TrendWindow::kRefreshMs + 5000);
  ASSERT_TRUE(RunUntil([&] { return points() == 3; }, wait)) << points();
  batch = 1;
  ASSERT_TRUE(RunUntil([&] { return points() == 6; }, wait)) << points();
  form_->findChild<QAction*>("MnuDisconnectTnc")->trigger();
  // After disconnecting, the archive holds both batches of three frames.
  EXPECT_EQ(test::ArchivedFrames(path), 6);
}

TEST_F(LiveWindowTest, ConfIniKeepsAFeedOutOfTheArchiveAndABadArchiveIsNamed) {
  test::ScriptedServer& server = Serve([](int fd, int) {
    test::SendAll(fd, Frames(1, 2));
    test::WaitForPeerClose(fd, 10s);
  });
  const std::filesystem::path own = dir_ / "data" / "tervalis" / "archive.sqlite";
  ASSERT_TRUE(test::MakeEmptyArchive(own));
  // The program folder's conf.ini turns live archiving off even though the user's archive exists.
  std::ofstream(dir_ / "program" / "conf.ini") << "ARCHIVE_LIVE=NO\r\n";
  Build();
  ConnectVia(server);
  ASSERT_TRUE(RunUntil([&] { return form_->State().Stores.Tlm1Count == 2; }, 5s));
  form_->findChild<QAction*>("MnuDisconnectTnc")->trigger();
  EXPECT_EQ(test::ArchivedFrames(own), 0);

  // A file that is not an archive is named in the status line and left as it was.
  const std::string text = "callsign,grid\n";
  std::ofstream(dir_ / "program" / "notes.txt") << text;
  // ARCHIVE names a file in the program folder that is not an archive, and live archiving is
  // turned back on.
  std::ofstream(dir_ / "program" / "conf.ini") << "ARCHIVE=notes.txt\r\nARCHIVE_LIVE=YES\r\n";
  // The window is destroyed and rebuilt so that it reads the new conf.ini.
  form_.reset();
  Build();
  ConnectVia(server);
  ASSERT_TRUE(RunUntil([&] { return Status().contains("not archiving"); }, 5s))
      << Status().toStdString();
  EXPECT_TRUE(Status().contains("notes.txt: is not an archive")) << Status().toStdString();
  form_->findChild<QAction*>("MnuDisconnectTnc")->trigger();
  EXPECT_EQ(ReadText(dir_ / "program" / "notes.txt"), text);
}

TEST_F(LiveWindowTest, FramesABusyArchiveDidNotTakeAreNamedOnDisconnecting) {
  test::ScriptedServer& server = Serve([](int fd, int) {
    test::SendAll(fd, Frames(1, 2));
    test::WaitForPeerClose(fd, 10s);
  });
  const std::filesystem::path path = dir_ / "data" / "tervalis" / "archive.sqlite";
  ASSERT_TRUE(test::MakeEmptyArchive(path));
  // Another program writes to the archive for the whole pass.
  Archive other;
  ArchiveOpenOptions writable;
  writable.writable = true;
  // Begin holds a write transaction for the rest of the test, so the feed cannot write its frames.
  ASSERT_TRUE(other.Open(path, writable).ok() && other.Begin().ok());
  Build();
  ConnectVia(server);
  // Both frames wait, and the status names the archive and the reason.
  ASSERT_TRUE(RunUntil([&] { return Status().contains("(2 frames waiting)"); }, 5s))
      << Status().toStdString();
  EXPECT_TRUE(Status().contains("another program is writing to it")) << Status().toStdString();
  form_->findChild<QAction*>("MnuDisconnectTnc")->trigger();
  const QString expected =
      ": disconnected; not archiving: " + QString::fromStdString(path.string()) + ": ";
  EXPECT_TRUE(Status().contains(expected)) << Status().toStdString();
  EXPECT_TRUE(Status().endsWith("another program is writing to it (2 frames waiting)"))
      << Status().toStdString();
  // After the other writer rolls back, the archive is empty: the two waiting frames were not
  // written after disconnecting.
  other.Rollback();
  EXPECT_EQ(test::ArchivedFrames(path), 0);
}

// The cursor covers the 1000 records the window keeps, and the counter says the pass has more.
TEST_F(LiveWindowTest, RecordsPastAThousandAreCountedButNotShown) {
  Serve([](int fd, int) {
    test::SendAll(fd, Frames(1, 1005));
    test::WaitForPeerClose(fd, 10s);
  });
  Build();
  ConnectVia(*server_);
  // 1005 frames arrive. The counter shows the newest kept record, 1000, against the total.
  ASSERT_TRUE(RunUntil(
      [&] { return form_->Text2()->text() == "#1000 of 1,005: the first 1,000 are shown"; }, 10s))
      << form_->Text2()->text().toStdString();
  EXPECT_EQ(form_->HScroll1()->Max(), 1000);
  ASSERT_NE(form_->Text1(3), nullptr);
  EXPECT_FALSE(form_->Text1(3)->text().isEmpty());
  // A value past the kept records is clamped to 1000.
  form_->HScroll1()->SetValue(1003);
  EXPECT_EQ(form_->HScroll1()->Value(), 1000);
}

TEST_F(LiveWindowTest, ARefusedTncIsRetriedAndSaysSo) {
  Build();
  // Nothing listens on this port, so the connect is refused and retried.
  const uint16_t port = test::FreePort();
  tnc_.answer = ParseTncSource("tcp://127.0.0.1:" + std::to_string(port));
  form_->MnuConnectTnc_Click();
  ASSERT_TRUE(RunUntil([&] { return Status().contains("retrying"); }, 5s));
  EXPECT_EQ(Status(),
            "TNC 127.0.0.1:" + QString::number(port) + ": connection refused, retrying in 1 s");
}

TEST_F(LiveWindowTest, TheUsersConfIniWinsAndConnectsAtStart) {
  test::ScriptedServer& server = Serve([](int fd, int) {
    test::SendAll(fd, Frames(1, 1));
    test::WaitForPeerClose(fd, 10s);
  });
  // The program folder names an unused port with no autoconnect. The user's file names the server,
  // turns autoconnect on and sets its own recording path, and its values must win.
  std::ofstream(dir_ / "program" / "conf.ini") << "TNC=tcp://127.0.0.1:1\nTNC_AUTOCONNECT=NO\n";
  std::filesystem::create_directories(UserConfIni().parent_path());
  std::ofstream(UserConfIni()) << "TNC=" << server.Uri() << "\nTNC_AUTOCONNECT=YES\n"
                               << "RECORD_PATH=" << (dir_ / "mine").string() << "\n";
  Build();
  // The window is connected right after Build, without the menu being used.
  ASSERT_TRUE(form_->Live().Connected());
  ASSERT_TRUE(RunUntil([&] { return form_->State().Stores.Tlm1Count == 1; }, 5s));
  EXPECT_TRUE(form_->Live().Feed()->RecordingFile().startsWith(
      QString::fromStdString((dir_ / "mine").string())));
}

TEST_F(LiveWindowTest, AFileOpenedWhileConnectedStaysUntilShowLive) {
  std::atomic<int> batch{0};
  test::ScriptedServer& server = Serve([&](int fd, int) {
    test::SendAll(fd, Frames(1, 2));
    while (batch.load() < 1) std::this_thread::sleep_for(5ms);
    test::SendAll(fd, Frames(3, 1));
    test::WaitForPeerClose(fd, 10s);
  });
  Build();
  ConnectVia(server);
  ASSERT_TRUE(RunUntil([&] { return form_->State().Stores.Tlm1Count == 2; }, 5s));

  const QString file = test::WriteFile(QString::fromStdString((dir_ / "old.kss").string()),
                                       test::Capture({Frames(100, 5)}));
  // Opening a file while connected replaces what the stores show but keeps the connection.
  form_->OpenCaptureFile(file);
  EXPECT_EQ(form_->State().Stores.Tlm1Count, 5);
  EXPECT_TRUE(form_->Text2()->text().endsWith("/ 5")) << form_->Text2()->text().toStdString();
  ASSERT_TRUE(form_->Live().Connected());

  // The file stays on screen while the pass goes on; the status line speaks of the pass.
  batch = 1;
  // Frames() counts the third frame while the stores still hold the file's five records.
  ASSERT_TRUE(RunUntil([&] { return form_->Live().Feed()->Frames() == 3; }, 5s));
  ASSERT_TRUE(RunUntil([&] { return Status().startsWith("live pass: 3 frames, recording"); }, 5s))
      << Status().toStdString();
  EXPECT_EQ(form_->State().Stores.Tlm1Count, 5);
  EXPECT_EQ(form_->windowTitle(), "old.kss — Tervalis Telemetry Decoder");
  EXPECT_FALSE(form_->ShowLiveButton()->isHidden());
  // It stands beside the record counter, not over it.
  EXPECT_FALSE(form_->ShowLiveButton()->geometry().intersects(form_->Text2()->geometry()));

  // Show Live brings the whole pass back.
  form_->ShowLiveButton()->click();
  EXPECT_EQ(form_->State().Stores.Tlm1Count, 3);
  EXPECT_EQ(form_->Text2()->text(), "#3 / 3");
  EXPECT_TRUE(form_->windowTitle().startsWith("live pass from TNC"))
      << form_->windowTitle().toStdString();
  EXPECT_TRUE(form_->ShowLiveButton()->isHidden());
  test::CaptureWorld world;
  test::LoadCaptureString(ReadText(form_->Live().Feed()->RecordingFile().toStdString()), world);
  EXPECT_EQ(world.stores.Tlm1Count, 3);
}

// The pass's summary refreshes every second; an error said meanwhile stands until its time is
// up, and then the summary comes back.
TEST_F(LiveWindowTest, AnErrorSurvivesTheLiveRefreshUntilItsTimeIsUp) {
  test::ScriptedServer& server = Serve([](int fd, int) {
    test::SendAll(fd, Frames(1, 2));
    test::WaitForPeerClose(fd, 10s);
  });
  Build();
  ConnectVia(server);
  ASSERT_TRUE(RunUntil([&] { return form_->State().Stores.Tlm1Count == 2; }, 5s));
  const QString file = test::WriteFile(QString::fromStdString((dir_ / "old.kss").string()),
                                       test::Capture({Frames(100, 2)}));
  form_->OpenCaptureFile(file);
  // A folder where the report would go: the report cannot be written.
  std::filesystem::create_directories(dir_ / "old.tlm");
  // The report goes beside the capture as old.tlm, and the folder with that name makes the write
  // fail.
  form_->findChild<QAction*>("WriteTLMFile")->trigger();
  const QString error = Status();
  ASSERT_TRUE(
      error.startsWith(QString::fromStdString((dir_ / "old.tlm").string()) + " not written: "))
      << error.toStdString();

  // Meanwhile the background text becomes the refreshed live summary, while the visible text is
  // still the error.
  ASSERT_TRUE(RunUntil([&] { return form_->Status().Background().startsWith("live pass: "); }, 5s))
      << form_->Status().Background().toStdString();
  EXPECT_EQ(Status(), error);
  // Expire ends the error's time at once, so the background summary shows again.
  form_->Status().Expire();
  EXPECT_TRUE(Status().startsWith("live pass: 2 frames, recording")) << Status().toStdString();
}

// The red value stays named after the frames that follow it, so an operator who looks away for
// a moment still sees it.
TEST_F(LiveWindowTest, ANewRedValueStaysInTheStatusLineAfterTheNextFrame) {
  // Slot 3 of every frame here is above 0 V, so red; bulletins carry no values.
  std::ofstream(dir_ / "program" / "limits.txt") << "3 - - - 0\n";
  std::atomic<int> batch{0};
  test::ScriptedServer& server = Serve([&](int fd, int) {
    test::SendAll(fd, Frames(1, 1));
    while (batch.load() < 1) std::this_thread::sleep_for(5ms);
    test::SendAll(fd, test::Capture({test::BulletinRecord("LSTAT", "up")}));
    test::WaitForPeerClose(fd, 10s);
  });
  Build();
  ConnectVia(server);
  // The status keeps its TNC prefix and adds the red value.
  ASSERT_TRUE(RunUntil([&] { return Status().contains("red: "); }, 5s)) << Status().toStdString();
  EXPECT_TRUE(Status().startsWith("TNC 127.0.0.1:")) << Status().toStdString();
  // ValueText formats record 1's slot 3 as its box shows it, and the status must contain that same
  // text.
  const std::optional<QString> value =
      form_->ValueText(3, form_->State().Stores.Tlm1Store.At(1)->Values[3]);
  ASSERT_TRUE(value);
  EXPECT_TRUE(Status().contains(*value)) << Status().toStdString();

  batch = 1;
  // The test waits for the bulletin, then runs events for 100 ms more so the status has time to
  // refresh.
  ASSERT_TRUE(RunUntil([&] { return form_->LogBoxAt(0)->toPlainText().contains(": up"); }, 5s));
  QElapsedTimer waited;
  waited.start();
  while (waited.elapsed() < 100) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_TRUE(Status().contains("red: ")) << Status().toStdString();
}

TEST_F(LiveWindowTest, CheckLimitsListsTheLivePass) {
  std::ofstream(dir_ / "program" / "limits.txt") << "3 - - - 0\n";
  test::ScriptedServer& server = Serve([&](int fd, int) {
    test::SendAll(fd, Frames(1, 3));
    test::WaitForPeerClose(fd, 10s);
  });
  Build();
  ConnectVia(server);
  ASSERT_TRUE(RunUntil([&] { return form_->State().Stores.Tlm1Count == 3; }, 5s));
  form_->MnuCheckLimits_Click();
  ASSERT_NE(form_->Violations(), nullptr);
  // With the red high bound at 0, slot 3 of each of the three records is a violation. The title
  // shows the list is of the live pass.
  EXPECT_EQ(form_->Violations()->Table()->rowCount(), 3);
  EXPECT_TRUE(form_->windowTitle().startsWith("live pass from TNC 127.0.0.1:"))
      << form_->windowTitle().toStdString();
}

TEST_F(LiveWindowTest, APortWithoutKissFramesIsNamedInTheStatusLine) {
  // An HTTP-like reply followed by 100 KiB of filler, with no KISS frame in it.
  const std::string noise = "HTTP/1.1 400 Bad Request\r\n\r\n" + std::string(100 * 1024, 'x');
  test::ScriptedServer& server = Serve([&](int fd, int) {
    test::SendAll(fd, noise);
    test::WaitForPeerClose(fd, 10s);
  });
  Build();
  ConnectVia(server);
  const QString hint = "no KISS frames from 127.0.0.1:" + QString::number(server.Port()) +
                       ": is this the TNC's KISS port? (Dire Wolf: 8001)";
  // The status asks whether the port is the TNC's KISS port, and no frame is counted.
  ASSERT_TRUE(RunUntil([&] { return Status() == hint; }, 5s)) << Status().toStdString();
  EXPECT_EQ(form_->Live().Feed()->Frames(), 0u);
  EXPECT_EQ(form_->State().Stores.Tlm1Count, 0);
}

TEST_F(LiveWindowTest, ABadTncInConfIniIsNamedAtStartAndNotTried) {
  std::filesystem::create_directories(UserConfIni().parent_path());
  // The host part itself holds a scheme, so the TNC source cannot be parsed.
  std::ofstream(UserConfIni()) << "TNC=tcp://[tcp://127.0.0.1:18001]:8001\nTNC_AUTOCONNECT=YES\n";
  Build();
  // The bad source is reported at start and never tried.
  EXPECT_FALSE(form_->Live().Connected());
  EXPECT_EQ(Status(),
            "conf.ini's TNC is not valid: the host \"tcp://127.0.0.1:18001\" holds a scheme: give "
            "the name or address alone");
  // The dialog starts from the usual local TNC instead.
  form_->findChild<QAction*>("MnuConnectTnc")->trigger();
  ASSERT_TRUE(tnc_.shown_with);
  EXPECT_EQ(tnc_.shown_with->Uri(), "tcp://127.0.0.1:8001");
}

// During a pass with fewer TLM2-1 frames than TLMI-1 frames, the TLM2-1 boxes show no record
// they do not have, and the counter says so.
TEST_F(LiveWindowTest, TheTlm2TabShowsOnlyTheRecordsThePassHolds) {
  test::ScriptedServer& server = Serve([](int fd, int) {
    test::SendAll(fd, test::Capture({Frames(1, 3),
                                     test::Tlm2Record(1'000'000'100u, test::RampWords(63, 7))}));
    test::WaitForPeerClose(fd, 10s);
  });
  Build();
  ConnectVia(server);
  // One TLM2-1 record arrives against three TLMI-1 records, and the cursor follows to record 3.
  ASSERT_TRUE(RunUntil([&] { return form_->State().Stores.Tlm2Count == 1; }, 5s));
  ASSERT_TRUE(RunUntil([&] { return form_->HScroll1()->Value() == 3; }, 5s));
  form_->SSTab1()->Bar()->setCurrentIndex(1);
  form_->Option1_Click(100);
  // Record 3 has no TLM2-1 counterpart, so the counter says so and the boxes stay blank.
  EXPECT_EQ(form_->Text2()->text(), "TLM2-1: 1 record; #3 is not in this pass");
  EXPECT_TRUE(form_->Text1(100)->text().isEmpty());
  EXPECT_TRUE(form_->Text5()->text().isEmpty());
  // Record 1 exists on both tabs, so its boxes fill.
  form_->HScroll1()->SetValue(1);
  EXPECT_EQ(form_->Text2()->text(), "#1 / 1");
  EXPECT_FALSE(form_->Text1(100)->text().isEmpty());
  EXPECT_FALSE(form_->Text5()->text().isEmpty());
}

TEST_F(LiveWindowTest, APassIsForwardedAsItIsArchivedAndTheStatusLineCountsIt) {
  test::TestHttpServer collector;
  test::ScriptedServer& server = Serve([](int fd, int) {
    test::SendAll(fd, Frames(1, 4));
    test::WaitForPeerClose(fd, 10s);
  });
  std::filesystem::create_directories(UserConfIni().parent_path());
  // FORWARD_UNSYNCED_CLOCK=YES lets frames go out without waiting for a synchronised clock. The
  // next test shows a frame that is held instead.
  std::ofstream(UserConfIni()) << "CALLSIGN=DL1ABC\nLOCATOR=JO62qm\nNORAD_ID=43803\n"
                               << "FORWARD=" << collector.Url() << "\nFORWARD_UNSYNCED_CLOCK=YES\n";
  Build();
  ConnectVia(server);
  // Forwarding is set up when the connection starts. When it is not, the status says why.
  ASSERT_NE(form_->Live().Forwarding(), nullptr) << Status().toStdString();
  ASSERT_TRUE(RunUntil([&] { return collector.FrameCounts().size() == 4; }, 10s))
      << collector.RequestCount() << " " << Status().toStdString();
  ASSERT_TRUE(RunUntil([&] { return Status().contains("forwarding: 4 sent, 0 waiting"); }, 5s))
      << Status().toStdString();
  // Each frame reached the collector exactly once.
  for (const auto& [frame, count] : collector.FrameCounts()) EXPECT_EQ(count, 1);
  form_->findChild<QAction*>("MnuDisconnectTnc")->trigger();
  // Forwarding made the archive the pass went into.
  EXPECT_EQ(test::ArchivedFrames(dir_ / "data" / "tervalis" / "archive.sqlite"), 4);
}

TEST_F(LiveWindowTest, FramesHeldForTheClockGoOnceReleased) {
  test::TestHttpServer collector;
  std::filesystem::create_directories(UserConfIni().parent_path());
  std::ofstream(UserConfIni()) << "CALLSIGN=DL1ABC\nLOCATOR=JO62qm\nNORAD_ID=43803\n"
                               << "FORWARD=" << collector.Url() << "\n";
  // A queue with a held frame, as a pass leaves it while the clock is not synchronised.
  {
    // The block ends the archiver, so its archive is closed before the window opens the same file.
    LiveArchiver archiver("DL1ABC");
    archiver.ForwardTo({collector.Url()}, [] { return true; });
    ASSERT_TRUE(archiver.Open(dir_ / "data" / "tervalis" / "archive.sqlite").ok());
    archiver.Add(test::Ax25Frame("LSTAT", "QTV7-1", "held"), ArchiveKind::kOther, 1797128100999,
                 "tnc");
    ASSERT_TRUE(archiver.Flush().ok());
  }
  Build();
  // Release Held frees the held frame. A connection is then started so the forwarder runs and
  // sends it.
  form_->findChild<QAction*>("MnuReleaseHeld")->trigger();
  EXPECT_TRUE(Status().contains("1 held frames released")) << Status().toStdString();
  // Without a pass under way, the next run of the forwarder sends it; here, one is started.
  test::ScriptedServer& server = Serve([](int fd, int) { test::WaitForPeerClose(fd, 10s); });
  ConnectVia(server);
  ASSERT_TRUE(RunUntil([&] { return collector.FrameCounts().size() == 1; }, 10s))
      << Status().toStdString();
}

// Telemetry frames each dated by the TNC: count frames a second apart from first_ms.
std::string DatedFrames(int64_t first_ms, int first, int count) {
  std::string bytes;
  for (int k = 0; k < count; ++k) {
    // Each frame is preceded by a KISS record that carries its time as 8 big-endian bytes.
    bytes += test::KissRecord(test::BigEndian64(static_cast<uint64_t>(first_ms + 1000 * k)), 0x09);
    bytes += Frames(first + k, 1);
  }
  return bytes;
}

// Lists the subfolders of pages, sorted so the order is the same on every run.
std::vector<std::filesystem::path> PageFolders(const std::filesystem::path& pages) {
  std::vector<std::filesystem::path> folders;
  for (const auto& e : std::filesystem::directory_iterator(pages)) {
    if (e.is_directory()) folders.push_back(e.path());
  }
  std::sort(folders.begin(), folders.end());
  return folders;
}

TEST_F(LiveWindowTest, EachRecordedPassThatEndsGetsItsWebPageWhileTheFeedGoesOn) {
  const std::filesystem::path pages = dir_ / "pages";
  // PASS_PAGES sends pages into the test folder, and the callsign set here shows up in the index.
  std::ofstream(dir_ / "program" / "conf.ini")
      << "PASS_PAGES=" << pages.string() << "\r\nCALLSIGN=DL1ABC\r\n";
  constexpr int64_t kStart = 1797128100000;
  std::atomic<int> batch{0};
  // A second pass an hour after the first: the gap ends the first pass while the feed runs.
  test::ScriptedServer& server = Serve([&](int fd, int) {
    test::SendAll(fd, DatedFrames(kStart, 1, 3));
    while (batch.load() < 1) std::this_thread::sleep_for(5ms);
    test::SendAll(fd, DatedFrames(kStart + 3'600'000, 4, 2));
    test::WaitForPeerClose(fd, 60s);
  });
  Build();
  ConnectVia(server);
  ASSERT_TRUE(RunUntil([&] { return form_->State().Stores.Tlm1Count == 3; }, 5s));
  // No page exists yet, because the first pass has not ended.
  EXPECT_FALSE(std::filesystem::exists(pages));
  batch = 1;
  // The second batch is dated an hour later, which ends the first pass and has its page written.
  ASSERT_TRUE(RunUntil([&] { return Status().startsWith("pass page written: "); }, 60s))
      << Status().toStdString();
  ASSERT_EQ(PageFolders(pages).size(), 1u);
  const std::filesystem::path first = PageFolders(pages)[0];
  EXPECT_EQ(Status().toStdString(), "pass page written: " + (first / "index.html").string());
  EXPECT_TRUE(std::filesystem::exists(first / "summary.json"));
  // The feed went on with the second pass meanwhile.
  EXPECT_TRUE(form_->Live().Connected());
  // The stores now hold only the second pass's two records.
  EXPECT_EQ(form_->State().Stores.Tlm1Count, 2);

  // Disconnecting ends the second pass: its page follows, and the index lists both.
  form_->findChild<QAction*>("MnuDisconnectTnc")->trigger();
  // Pages are made in the background, and Busy() turning false means the last one is done.
  ASSERT_TRUE(RunUntil([&] { return !form_->Live().PassPages().Busy(); }, 60s));
  const std::vector<std::filesystem::path> folders = PageFolders(pages);
  ASSERT_EQ(folders.size(), 2u);
  // The second pass's folder is whichever of the two is not the first.
  const std::filesystem::path second = folders[0] == first ? folders[1] : folders[0];
  EXPECT_EQ(Status().toStdString(), "pass page written: " + (second / "index.html").string());
  const std::string index = ReadText(pages / "index.html");
  EXPECT_NE(index.find("<td>DL1ABC</td>"), std::string::npos) << index;
  for (const auto& folder : folders) {
    EXPECT_NE(index.find(folder.filename().string() + "/index.html"), std::string::npos)
        << folder << index;
  }
}

TEST_F(LiveWindowTest, APassPageThatCannotBeMadeIsNamedInTheStatusLine) {
  struct Case {
    const char* name;
    const char* program;  // nullptr: the real page program
    const char* reason;
  };
  // In both cases the pages path points at a file. The second case also sets a page program that
  // does not exist and expects its start failure to be named.
  const Case cases[] = {
      {"the folder of pages is a file", nullptr, "pages.txt: not a folder"},
      {"the page program is missing", "no-such-program", "cannot start "},
  };
  const std::filesystem::path not_a_folder = dir_ / "pages.txt";
  std::ofstream(not_a_folder) << "notes\n";
  std::ofstream(dir_ / "program" / "conf.ini") << "PASS_PAGES=" << not_a_folder.string() << "\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // page_program_ keeps its value across cases and is read at Build.
    if (c.program != nullptr) page_program_ = QString::fromStdString((dir_ / c.program).string());
    test::ScriptedServer& server = Serve([](int fd, int) {
      test::SendAll(fd, Frames(1, 2));
      test::WaitForPeerClose(fd, 60s);
    });
    // The window is rebuilt for each case, so the page program path is read again. Each case also
    // gets a fresh server.
    form_.reset();
    Build();
    ConnectVia(server);
    ASSERT_TRUE(RunUntil([&] { return form_->State().Stores.Tlm1Count == 2; }, 5s));
    const QString recording = form_->Live().Feed()->RecordingFile();
    form_->findChild<QAction*>("MnuDisconnectTnc")->trigger();
    ASSERT_TRUE(RunUntil([&] { return !form_->Live().PassPages().Busy(); }, 60s));
    // The message names the recording the page was for, followed by the reason.
    EXPECT_TRUE(Status().startsWith("no pass page of " + recording + ": "))
        << Status().toStdString();
    EXPECT_TRUE(Status().contains(c.reason)) << Status().toStdString();
    // The file in the way is left as it was.
    EXPECT_EQ(ReadText(not_a_folder), "notes\n");
  }
}

}  // namespace
}  // namespace tervalis
