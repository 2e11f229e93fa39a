// The snapshot button and the text report, driven through the main window.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <QAction>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <memory>
#include <vector>

#include "export/tlm_report.h"
#include "ui/form1.h"
#include "ui/message_dialog.h"
#include "ui/record_scroll_bar.h"
#include "ui/snapshot_canvas.h"
#include "ui/snapshot_exporter.h"
#include "ui/tab_control.h"
#include "ui_test_support.h"

// Failures show texts, not bytes.
static void PrintTo(const QString& text, std::ostream* os) {
  *os << '"' << text.toStdString() << '"';
}

namespace tervalis {
namespace {

using test::ScriptedDialog;
using test::TimestampRecord;
using test::Tlm1Record;
using test::Words;
using test::WriteFile;

// The options the external converter must receive, in this order. The BMP path follows them as one
// last argument.
const QStringList kConverterOptions = {"-out", "png",     "-transpcolor", "240",    "240",
                                       "240",  "-colors", "256",          "-quiet", "-D"};

struct Message {
  QString text;
  QString title;
  QMessageBox::Icon icon;
};

// Records every message the window shows, so no modal box blocks the test, and the count, text,
// title and icon of each message can be checked.
class RecordingMessages : public MessageDialog {
 public:
  void Show(QWidget* /*parent*/, const QString& text, const QString& title,
            QMessageBox::Icon icon) override {
    shown.push_back({text, title, icon});
  }
  std::vector<Message> shown;
};

// Puts folder on PATH for the life of the guard: in front of it, or alone.
class PathGuard {
 public:
  enum Mode { kPrepend, kAlone };
  // The old PATH is only added when it is not empty. This keeps a trailing ':' out of the new
  // value, since an empty PATH entry makes the shell search the current directory. kAlone leaves
  // the folder as the only entry, so no converter installed elsewhere can be found.
  PathGuard(const QString& folder, Mode mode) : saved_(qgetenv("PATH")) {
    QByteArray path = QFile::encodeName(folder);
    if (mode == kPrepend && !saved_.isEmpty()) path += ':' + saved_;
    qputenv("PATH", path);
  }
  ~PathGuard() { qputenv("PATH", saved_); }

 private:
  QByteArray saved_;
};

// Returns an empty array when the file cannot be opened, so comparisons fail instead of the test
// stopping.
QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class ExportsTest : public ::testing::Test {
 protected:
  // bin holds the recording converter, and empty is a PATH folder that contains no converter.
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    ASSERT_TRUE(QDir(dir_.path()).mkpath("bin"));
    ASSERT_TRUE(QDir(dir_.path()).mkpath("empty"));
  }

  // conf.ini is written into the program folder before the window is made. The locale is fixed to
  // US English so that formatted texts match. Every change of the status line is appended to
  // statuses_, so a status that is overwritten later can still be checked.
  void Build(const std::string& conf_ini = {}) {
    if (!conf_ini.empty()) WriteFile(Path("conf.ini"), conf_ini);
    Form1Options options;
    options.program_dir = dir_.path();
    options.locale = QLocale(QLocale::English, QLocale::UnitedStates);
    options.file_dialog = &dialog_;
    options.message_dialog = &messages_;
    form_ = std::make_unique<Form1>(options);
    form_->show();
    QObject::connect(form_->Text4(), &QLineEdit::textChanged,
                     [this](const QString& text) { statuses_.push_back(text); });
  }

  QString Path(const QString& name) const { return dir_.filePath(name); }
  // A folder of the test's own as an ImagePath, with its closing separator.
  QString Folder(const QString& sub = {}) const { return dir_.path() + '/' + sub; }

  // A capture of three TLMI-1 frames whose raw words differ by slot and record.
  QString Capture(const QString& path) {
    std::string bytes = TimestampRecord("2024-03-05 12:34:56");
    for (uint16_t k = 1; k <= 3; ++k) {
      std::vector<uint16_t> words(72);
      // Slot s of record k holds 100·k + s: for example, record 2 slot 5 holds 205. Timestamps run
      // from 1'700'000'001 to 1'700'000'003.
      for (size_t s = 0; s < words.size(); ++s) words[s] = static_cast<uint16_t>(100 * k + s);
      bytes += Tlm1Record(1'700'000'000 + k, words);
    }
    return WriteFile(path, bytes);
  }

  // A converter that writes its arguments, one a line, to bin/args.txt, makes the PNG beside the
  // BMP named last, and then creates bin/args.done. Returns its folder.
  QString StubConverter() {
    // printf writes each argument on its own line, so a path with spaces, quotes or semicolons
    // shows as one line. The copy gives the BMP a PNG twin as the real converter would. The done
    // marker is written last, so its presence means args.txt is complete.
    const QString script = Path("bin/nconvert");
    const std::string args = QFile::encodeName(Path("bin/args")).toStdString();
    WriteFile(script,
              "#!/bin/sh\n"
              "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                  args +
                  ".txt'\n"
                  "for a in \"$@\"; do last=$a; done\n"
                  "cp \"$last\" \"${last%.bmp}.png\"\n"
                  ": > '" +
                  args + ".done'\n");
    // Owner-only execute permission is enough for the test to run the script through PATH.
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return Path("bin");
  }

  // The converter's arguments once it has run; empty when it has not run within a few seconds.
  QStringList ConverterArgs(int wait_ms = 10'000) const {
    // Polls every 10 ms for the done marker. The final newline is chopped so that "a\nb\n" splits
    // into two arguments, and an empty file gives an empty list rather than one empty string.
    QDeadlineTimer deadline(wait_ms);
    while (!QFile::exists(Path("bin/args.done")) && !deadline.hasExpired()) QThread::msleep(10);
    QString text = QString::fromUtf8(ReadAll(Path("bin/args.txt")));
    if (text.endsWith('\n')) text.chop(1);
    return text.isEmpty() ? QStringList() : text.split('\n');
  }

  void PressS() { form_->Command1()->click(); }
  void WriteReport() { form_->findChild<QAction*>("WriteTLMFile")->trigger(); }
  QString Status() const { return form_->Text4()->text(); }
  // The status once the converter has ended, or whatever it is after a few seconds.
  QString ConvertedStatus() {
    // The status moves past "converting to PNG…" only when events are processed, so the loop pumps
    // events until the status changes or ten seconds pass.
    QDeadlineTimer deadline(10'000);
    while (Status().endsWith(QStringLiteral("converting to PNG…")) && !deadline.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return Status();
  }
  QSize ClientSize() const { return form_->ClientArea()->size(); }

  // Searches the whole status history, so a "saved" that was shown and then overwritten is still
  // caught.
  bool AnyStatusEndsWith(const QString& end) const {
    for (const QString& s : statuses_) {
      if (s.endsWith(end)) return true;
    }
    return false;
  }

  QTemporaryDir dir_;
  ScriptedDialog dialog_;
  RecordingMessages messages_;
  std::unique_ptr<Form1> form_;
  QStringList statuses_;
};

// --- Snapshot ----------------------------------------------------------------------------------

TEST_F(ExportsTest, CanvasIsHiddenAndFitsTheClientArea) {
  Build();
  SnapshotCanvas* canvas = form_->Picture2();
  ASSERT_NE(canvas, nullptr);
  EXPECT_FALSE(canvas->isVisible());
  // The canvas covers the client area exactly, starting at its top-left corner.
  EXPECT_EQ(canvas->geometry(), QRect(QPoint(0, 0), ClientSize()));
}

// The second case puts a space in the folder name, and shell syntax and quotes in the file name.
// The converter must get the path as one argument, and the file "hacked" must never appear. The
// saved BMP must match the window as shown at the press, with fewer than 1% of pixels differing:
// for example, fewer than 4800 pixels in an 800×600 area.
TEST_F(ExportsTest, ConverterGetsItsOptionsAndTheImageAsOneArgument) {
  struct Case {
    const char* input;
    const char* folder;
    const char* bmp;
    const char* png;
  };
  const Case cases[] = {
      {"pass12.kss", "shots/", "pass12.bmp", "pass12.png"},
      {"my pass; $(touch hacked) 'x'.kss", "shot dir/", "my pass; $(touch hacked) 'x'.bmp",
       "my pass; $(touch hacked) 'x'.png"},
  };
  const PathGuard path(StubConverter(), PathGuard::kPrepend);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    // Old markers are removed so that ConverterArgs waits for this case's run and not for the last
    // one.
    QFile::remove(Path("bin/args.txt"));
    QFile::remove(Path("bin/args.done"));
    ASSERT_TRUE(QDir(dir_.path()).mkpath(c.folder));
    Build();
    form_->State().ImagePath = Folder(c.folder);
    const QString input = Capture(Path(c.input));
    const QByteArray input_bytes = ReadAll(input);
    form_->OpenCaptureFile(input);
    // Clearing after the open leaves only the statuses that come from the snapshot.
    statuses_.clear();
    // The window as it shows when S is pressed; the status line changes after it.
    const QImage shown_at_press = form_->ClientArea()->grab().toImage();

    PressS();
    const QString bmp = Folder(c.folder) + c.bmp;
    const QString png = Folder(c.folder) + c.png;
    EXPECT_EQ(ConvertedStatus(), png + " converted and saved");
    // The external converter gives three statuses in this order: saved, converting, converted.
    EXPECT_EQ(statuses_, QStringList({bmp + " saved", bmp + " saved; converting to PNG…",
                                      png + " converted and saved"}));
    EXPECT_EQ(ConverterArgs(), kConverterOptions + QStringList{bmp});
    EXPECT_TRUE(messages_.shown.empty());
    EXPECT_FALSE(QFile::exists(Path("hacked")));
    // The snapshot must leave the capture file byte for byte as it was.
    EXPECT_EQ(ReadAll(input), input_bytes);

    // The picture is the client area as the window shows it, child controls included.
    const QImage saved(bmp, "BMP");
    ASSERT_FALSE(saved.isNull());
    EXPECT_EQ(saved.size(), ClientSize());
    // Both images are brought to one pixel format so that pixel() values can be compared directly.
    const QImage shown = shown_at_press.convertToFormat(saved.format());
    ASSERT_EQ(shown.size(), saved.size());
    qint64 differing = 0;
    for (int y = 0; y < saved.height(); ++y) {
      for (int x = 0; x < saved.width(); ++x) differing += saved.pixel(x, y) != shown.pixel(x, y);
    }
    EXPECT_LT(differing, qint64{saved.width()} * saved.height() / 100);
  }
}

// Without the external converter the program converts by itself, without asking.
TEST_F(ExportsTest, MissingConverterConvertsWithTheBuiltinOne) {
  // With only an empty folder on PATH, no external converter can be found.
  const PathGuard path(Path("empty"), PathGuard::kAlone);
  Build();
  form_->State().ImagePath = Folder();
  form_->OpenCaptureFile(Capture(Path("pass12.kss")));

  PressS();
  EXPECT_TRUE(messages_.shown.empty());
  // Status is read straight after the press with no waiting, so the built-in conversion finishes
  // within the click.
  EXPECT_EQ(Status(), Path("pass12.png") + " converted and saved");
  EXPECT_EQ(QImage(Path("pass12.png"), "PNG").size(), ClientSize());
}

// "saved" only once the PNG is there: a converter that fails is named, and the BMP stays.
TEST_F(ExportsTest, FailingConverterIsNeverReportedAsSaved) {
  // The script exits with status 3 and writes nothing. The status must name that exit code,
  // exactly one message must be shown, and the BMP must stay.
  ASSERT_TRUE(QDir(dir_.path()).mkpath("bad"));
  const QString script = Path("bad/nconvert");
  WriteFile(script, "#!/bin/sh\nexit 3\n");
  QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  const PathGuard path(Path("bad"), PathGuard::kPrepend);
  Build();
  form_->State().ImagePath = Folder();
  form_->OpenCaptureFile(Capture(Path("pass12.kss")));

  PressS();
  EXPECT_EQ(ConvertedStatus(), Path("pass12.bmp") + " saved, " + Path("pass12.png") +
                                   " not converted: the converter ended with status 3");
  EXPECT_FALSE(AnyStatusEndsWith(" converted and saved"));
  ASSERT_EQ(messages_.shown.size(), 1u);
  EXPECT_TRUE(QFile::exists(Path("pass12.bmp")));
}

TEST_F(ExportsTest, DefaultSnapshotFolderIsThePicturesFolder) {
  // The pictures folder is moved into the test folder through XDG_PICTURES_DIR. ImagePath is left
  // unset so that the default folder is used. The conf.ini line selects the built-in converter, so
  // no converter on PATH is needed.
  const QByteArray before = qgetenv("XDG_PICTURES_DIR");
  qputenv("XDG_PICTURES_DIR", Path("pictures").toLocal8Bit());
  EXPECT_EQ(DefaultSnapshotFolder(), Path("pictures/tervalis") + QDir::separator());
  Build("PNG_CONVERTER=BUILTIN\r\n");
  form_->OpenCaptureFile(Capture(Path("pass12.kss")));
  PressS();
  qputenv("XDG_PICTURES_DIR", before);
  EXPECT_EQ(Status(), Path("pictures/tervalis/pass12.png") + " converted and saved");
}

TEST_F(ExportsTest, NothingHappensWithoutAnInputFile) {
  const PathGuard path(StubConverter(), PathGuard::kPrepend);
  Build();
  form_->State().ImagePath = Folder();
  const QStringList before = QDir(dir_.path()).entryList(QDir::Files);

  // The first press comes before any open, and the second comes after an open was cancelled with
  // an empty dialog answer. Neither press may change the status, show a message, create a file or
  // start the converter, so a short 300 ms wait is enough.
  PressS();  // before any open command
  dialog_.answers = {QString()};
  form_->MenuFileOpen_Click();  // cancelled
  statuses_.clear();
  PressS();

  EXPECT_TRUE(statuses_.isEmpty());
  EXPECT_TRUE(messages_.shown.empty());
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files), before);
  EXPECT_TRUE(ConverterArgs(300).isEmpty());
}

// The input has no .kss ending, so ".bmp" is appended to the whole name. The BMP lands beside the
// input and the input stays unchanged.
TEST_F(ExportsTest, InputWithoutKssInItsOwnFolderGetsBmpAppended) {
  const PathGuard path(StubConverter(), PathGuard::kPrepend);
  Build();
  form_->State().ImagePath = Folder();
  const QString input = Capture(Path("pass"));
  const QByteArray input_bytes = ReadAll(input);
  form_->OpenCaptureFile(input);

  PressS();
  EXPECT_EQ(ConverterArgs(), kConverterOptions + QStringList{Path("pass.bmp")});
  EXPECT_EQ(ConvertedStatus(), Path("pass.png") + " converted and saved");
  EXPECT_TRUE(QFile::exists(Path("pass.bmp")));
  EXPECT_EQ(ReadAll(input), input_bytes);
}

// An image name that reaches the input through a link is refused before anything is written.
TEST_F(ExportsTest, SnapshotThatWouldReplaceTheInputIsRefused) {
  // Each link makes one image name lead to the input. Both links must be refused before the BMP is
  // written, and the status names the BMP path even when only the PNG name is linked. The shots
  // folder is rebuilt for each case.
  for (const char* link : {"pass.bmp", "pass.png"}) {
    SCOPED_TRACE(link);
    const PathGuard path(StubConverter(), PathGuard::kPrepend);
    QDir(Path("shots")).removeRecursively();
    ASSERT_TRUE(QDir(dir_.path()).mkpath("shots"));
    const QString input = Capture(Path("pass.kss"));
    const QByteArray input_bytes = ReadAll(input);
    ASSERT_TRUE(QFile::link(input, Path("shots/") + link));
    messages_.shown.clear();
    Build();
    form_->State().ImagePath = Path("shots/");
    form_->OpenCaptureFile(input);
    statuses_.clear();

    PressS();
    EXPECT_EQ(ReadAll(input), input_bytes);
    EXPECT_TRUE(Status().startsWith(Path("shots/pass.bmp") + " not saved: "));
    EXPECT_FALSE(AnyStatusEndsWith(" saved"));
    ASSERT_EQ(messages_.shown.size(), 1u);
    EXPECT_EQ(messages_.shown[0].text, Status());
    EXPECT_TRUE(ConverterArgs(300).isEmpty());
  }
}

// A folder that cannot be written to leaves what is there untouched and claims nothing.
TEST_F(ExportsTest, FailedBmpWriteIsReportedWithPathAndReason) {
  // The first case asks for a folder below a plain file. The second writes into the test folder,
  // where pass12.bmp is a directory. Both must fail with the path and a reason, show one "Error"
  // message and leave the existing files intact.
  WriteFile(Path("file.txt"), "plain file");
  ASSERT_TRUE(QDir(dir_.path()).mkpath("pass12.bmp"));
  WriteFile(Path("pass12.bmp/keep.txt"), "keep");
  struct Case {
    const char* folder;
  };
  const Case cases[] = {{"file.txt/sub/"}, {""}};
  const PathGuard path(StubConverter(), PathGuard::kPrepend);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    messages_.shown.clear();
    Build();
    form_->State().ImagePath = Folder(c.folder);
    form_->OpenCaptureFile(Capture(Path("pass12.kss")));
    statuses_.clear();

    PressS();
    const QString bmp = Folder(c.folder) + "pass12.bmp";
    ASSERT_TRUE(Status().startsWith(bmp + " not saved: ")) << Status().toStdString();
    EXPECT_GT(Status().size(), (bmp + " not saved: ").size());
    EXPECT_FALSE(AnyStatusEndsWith(" saved"));
    ASSERT_EQ(messages_.shown.size(), 1u);
    EXPECT_EQ(messages_.shown[0].text, Status());
    EXPECT_EQ(messages_.shown[0].title, "Error");
    EXPECT_TRUE(ConverterArgs(300).isEmpty());
  }
  EXPECT_EQ(ReadAll(Path("file.txt")), "plain file");
  EXPECT_EQ(ReadAll(Path("pass12.bmp/keep.txt")), "keep");
}

// The built-in converter gives only two statuses, with no converting step. It deletes the BMP and
// writes an indexed PNG of at most 256 colours whose table holds (240, 240, 240) as fully
// transparent.
TEST_F(ExportsTest, BuiltinConverterWritesATransparentPngAndDeletesTheBmp) {
  const PathGuard path(Path("empty"), PathGuard::kAlone);
  Build("PNG_CONVERTER=BUILTIN\r\n");
  form_->State().ImagePath = Folder();
  form_->OpenCaptureFile(Capture(Path("pass12.kss")));
  statuses_.clear();

  PressS();
  const QString png = Path("pass12.png");
  EXPECT_EQ(statuses_, QStringList({Path("pass12.bmp") + " saved", png + " converted and saved"}));
  EXPECT_TRUE(messages_.shown.empty());
  EXPECT_FALSE(QFile::exists(Path("pass12.bmp")));
  const QImage image(png, "PNG");
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.size(), ClientSize());
  ASSERT_EQ(image.format(), QImage::Format_Indexed8);
  EXPECT_LE(image.colorCount(), 256);
  EXPECT_TRUE(image.colorTable().contains(qRgba(240, 240, 240, 0)));
  // The bottom left corner is the window's background.
  EXPECT_EQ(qAlpha(image.pixel(0, image.height() - 1)), 0);
}

// pass12.png is a directory here, so the built-in converter cannot write. The BMP is kept and the
// directory's contents are left untouched.
TEST_F(ExportsTest, BuiltinConverterThatCannotWriteKeepsTheBmp) {
  const PathGuard path(Path("empty"), PathGuard::kAlone);
  ASSERT_TRUE(QDir(dir_.path()).mkpath("pass12.png"));
  WriteFile(Path("pass12.png/keep.txt"), "keep");
  Build("PNG_CONVERTER=BUILTIN\r\n");
  form_->State().ImagePath = Folder();
  form_->OpenCaptureFile(Capture(Path("pass12.kss")));

  PressS();
  EXPECT_TRUE(Status().contains(Path("pass12.png") + " not converted: "));
  EXPECT_FALSE(AnyStatusEndsWith(" converted and saved"));
  ASSERT_EQ(messages_.shown.size(), 1u);
  EXPECT_TRUE(QFile::exists(Path("pass12.bmp")));
  EXPECT_EQ(ReadAll(Path("pass12.png/keep.txt")), "keep");
}

// --- Text report -------------------------------------------------------------------------------

QString Pad(const QString& text, int width) { return text.leftJustified(width, ' ', false); }

// The report is the input's name with ".tlm" and replaces an older report. It has 24 lines, each
// ending in CRLF with no bare LF. There are four header lines, then one line per pair of slots:
// slot a and slot a+1 are joined by " |  ", and each side is 16 + 8 + 8 padded columns.
TEST_F(ExportsTest, ReportHoldsWhatTheWindowShows) {
  Build();
  const QString input = Capture(Path("pass12.kss"));
  WriteFile(Path("pass12.tlm"), "an older report");
  form_->OpenCaptureFile(input);
  form_->HScroll1()->SetValue(2);

  WriteReport();
  const QString report = Path("pass12.tlm");
  EXPECT_EQ(form_->State().ReportPath, report);
  EXPECT_EQ(Status(), report + " written");

  const QString text = QString::fromUtf8(ReadAll(report));
  ASSERT_TRUE(text.endsWith("\r\n"));
  EXPECT_EQ(text.count("\r\n"), 24);
  EXPECT_EQ(text.count('\n'), 24);
  QStringList lines = text.split("\r\n");
  lines.removeLast();
  ASSERT_EQ(lines.size(), kReportLineCount);
  EXPECT_EQ(lines[0], "Tervalis Telemetry Decoder");
  EXPECT_EQ(lines[1], QString(51, '='));
  EXPECT_FALSE(form_->Text5()->text().isEmpty());
  EXPECT_EQ(lines[2], form_->Text5()->text());
  EXPECT_EQ(lines[3], "");

  auto field = [&](int slot) {
    return Pad(form_->Label1(slot)->text(), 16) + Pad(form_->Text1(slot)->text(), 8) +
           Pad(form_->Label2(slot)->text(), 8);
  };
  for (int a = 0; a < kReportSlotCount; a += 2) {
    EXPECT_EQ(lines[4 + a / 2], field(a) + " |  " + field(a + 1)) << "slots " << a;
  }
  // Rows kept off the window are read like the others.
  for (int slot : {0, 1, 2, 19, 20, 35, 36, 37}) {
    SCOPED_TRACE(slot);
    EXPECT_FALSE(form_->Label1(slot)->text().isEmpty());
    EXPECT_FALSE(form_->Text1(slot)->text().isEmpty());
    EXPECT_TRUE(lines[4 + slot / 2].contains(form_->Text1(slot)->text()));
  }
}

TEST_F(ExportsTest, ReportValuesComeFromTheBoxesAsShown) {
  Build();
  form_->OpenCaptureFile(Capture(Path("pass12.kss")));
  // The report takes the boxes' text as shown, not the decoded values. "box 37" is padded to eight
  // columns, which gives "box 37  ".
  form_->Text1(0)->setText("-12345.67");
  form_->Text1(37)->setText("box 37");
  // The time line is the TLMI-1 record's own, whichever tab is in front.
  form_->SSTab1()->Bar()->setCurrentIndex(1);

  WriteReport();
  const QStringList lines = QString::fromUtf8(ReadAll(Path("pass12.tlm"))).split("\r\n");
  ASSERT_GE(lines.size(), 24);
  // The record time 1'700'000'001 comes from the first frame of the capture.
  EXPECT_EQ(lines[2], form_->ObcTimeText(UnixToDate(1'700'000'001)));
  EXPECT_TRUE(lines[4].startsWith(Pad(form_->Label1(0)->text(), 16) + "-12345.67"));
  EXPECT_TRUE(lines[4 + 18].contains(" |  " + Pad(form_->Label1(37)->text(), 16) + "box 37  "));
}

// CurrentFile is set directly, with no load. The cases are: no input; an input already named .tlm;
// a .tlm that links to the input; a missing folder; a folder below a plain file; and a .tlm that
// is a directory. Each must leave a status with a reason, and no message box may be shown.
TEST_F(ExportsTest, ReportRefusalsAndFailuresWriteNothingAndSaySo) {
  WriteFile(Path("file.txt"), "plain file");
  WriteFile(Path("x.tlm"), "input named like its report");
  WriteFile(Path("linked.kss"), "input behind a link");
  ASSERT_TRUE(QFile::link(Path("linked.kss"), Path("linked.tlm")));
  ASSERT_TRUE(QDir(dir_.path()).mkpath("busy.tlm"));
  WriteFile(Path("busy.tlm/keep.txt"), "keep");
  struct Case {
    QString input;
    QString status_start;
  };
  const Case cases[] = {
      {"", "no input file"},
      {Path("x.tlm"), Path("x.tlm") + " not written: "},
      {Path("linked.kss"), Path("linked.tlm") + " not written: "},
      {Path("missing/pass.kss"), Path("missing/pass.tlm") + " not written: "},
      {Path("file.txt/sub/pass.kss"), Path("file.txt/sub/pass.tlm") + " not written: "},
      {Path("busy.kss"), Path("busy.tlm") + " not written: "},
  };
  Build();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.toStdString());
    form_->State().CurrentFile = c.input;  // the report refuses whatever the load made of it
    WriteReport();
    EXPECT_TRUE(Status().startsWith(c.status_start)) << Status().toStdString();
    if (!c.input.isEmpty()) {
      EXPECT_GT(Status().size(), c.status_start.size());
    }
    EXPECT_FALSE(Status().endsWith(" written"));
  }
  EXPECT_EQ(ReadAll(Path("file.txt")), "plain file");
  EXPECT_EQ(ReadAll(Path("x.tlm")), "input named like its report");
  EXPECT_EQ(ReadAll(Path("linked.kss")), "input behind a link");
  EXPECT_EQ(ReadAll(Path("busy.tlm/keep.txt")), "keep");
  // The report must not create the missing folder.
  EXPECT_FALSE(QFileInfo::exists(Path("missing")));
  EXPECT_TRUE(messages_.shown.empty());
}

TEST_F(ExportsTest, ReportAndSnapshotNeverReplaceAFifoOrADevice) {
  const QString input = Capture(Path("pass.kss"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(Path("pass.tlm")).constData(), 0600), 0);
  // A FIFO sits where the report goes and a character device node sits where the BMP goes.
  // Afterwards, stat must show both nodes still there with their types unchanged.
  ASSERT_EQ(
      ::mknod(QFile::encodeName(Path("pass.bmp")).constData(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
  const PathGuard path(StubConverter(), PathGuard::kPrepend);
  Build();
  form_->State().ImagePath = Folder();
  form_->OpenCaptureFile(input);
  WriteReport();
  EXPECT_EQ(Status(), Path("pass.tlm") + " not written: is a FIFO, not a regular file");
  PressS();
  EXPECT_EQ(Status(), Path("pass.bmp") + " not saved: is a device, not a regular file");
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(Path("pass.tlm")).constData(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  ASSERT_EQ(::stat(QFile::encodeName(Path("pass.bmp")).constData(), &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
}

// The old report can only be read by its owner and group. It is still rewritten, and the same mode
// is carried over to the new file.
TEST_F(ExportsTest, ARewrittenReportKeepsItsMode) {
  const QString input = Capture(Path("pass.kss"));
  WriteFile(Path("pass.tlm"), "old report");
  ASSERT_TRUE(QFile::setPermissions(Path("pass.tlm"), QFile::ReadOwner | QFile::ReadGroup));
  Build();
  form_->OpenCaptureFile(input);
  WriteReport();
  EXPECT_EQ(Status(), Path("pass.tlm") + " written");
  EXPECT_NE(ReadAll(Path("pass.tlm")), "old report");
  // ReadUser and WriteUser describe the running user's access and are masked off. The owner and
  // group bits must match the ones set before the rewrite.
  EXPECT_EQ(QFile::permissions(Path("pass.tlm")) & ~(QFile::ReadUser | QFile::WriteUser),
            QFile::ReadOwner | QFile::ReadGroup);
}

}  // namespace
}  // namespace tervalis
