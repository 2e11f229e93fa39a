/*
 * Checks that LoadController gives the same stores and log lines whether a capture file is loaded
 * whole or fed in pieces, and that Cancel stops a load, clears the wait cursor and leaves the
 * controller ready for the next one. Each test builds a Load bundle whose controller writes into
 * that bundle's own stores, reader state and recording sink. A piece load is Begin, then one Feed
 * per piece, then Finish; LoadCaptureFile does the whole file in one call.
 */
#include "ui/load_controller.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <string>
#include <utility>
#include <vector>

#include "ui_test_support.h"

namespace tervalis {
namespace {

using test::BulletinRecord;
using test::TimestampRecord;
using test::Tlm1Record;
using test::Words;

// Keeps the lines a load hands over and counts its turns.
class RecordingSink : public LoadSink {
 public:
  // Copies the line, since the string_view may not outlive the call; the box is kept with it so
  // the order and target of lines can be compared.
  void AppendLine(LogBox box, std::string_view line) override {
    lines.emplace_back(box, std::string(line));
  }
  // Counts each ShowProgress call; the cancel test needs at least one to prove the load ran turns
  // before stopping.
  void ShowProgress() override { ++shown; }
  std::vector<std::pair<LogBox, std::string>> lines;
  int shown = 0;
};

struct Load {
  TelemetryStores stores;
  KissReaderState reader;
  RecordingSink sink;
  // The controller is declared after stores, reader and sink, so those members are already built
  // when it is given references to them.
  LoadController controller{stores, reader, sink, /*turn_interval_ns=*/0};
};

// A timestamp, then per frame one TLM1 record and one bulletin line; both depend on i, so a lost,
// doubled or reordered piece changes what the stores and sink hold.
std::string Capture(int frames) {
  std::string bytes = TimestampRecord("2024-03-05 12:34:56");
  for (int i = 0; i < frames; ++i) {
    bytes += Tlm1Record(1000 + i, Words(72, 0, {{3, static_cast<uint16_t>(i)}}));
    bytes += BulletinRecord("LSTAT", "line " + std::to_string(i));
  }
  return bytes;
}

TEST(LoadControllerTest, PiecesLoadAsTheWholeFile) {
  QTemporaryDir dir;
  const std::string bytes = Capture(6);
  const QString path = test::WriteFile(dir.filePath("pass.kss"), bytes);

  Load file;
  EXPECT_TRUE(file.controller.LoadCaptureFile(path.toStdString()).ok());
  EXPECT_FALSE(file.controller.Running());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  // A piece size of 1 cuts every record at every byte, 7 cuts at shifting offsets, and
  // bytes.size() hands the whole file to one Feed.
  for (size_t piece : {size_t{1}, size_t{7}, bytes.size()}) {
    Load fed;
    fed.controller.Begin();
    EXPECT_TRUE(fed.controller.Running());
    for (size_t at = 0; at < bytes.size(); at += piece) {
      const std::string_view part = std::string_view(bytes).substr(at, piece);
      ASSERT_TRUE(
          fed.controller.Feed({reinterpret_cast<const uint8_t*>(part.data()), part.size()}));
    }
    EXPECT_TRUE(fed.controller.Finish().ok());
    EXPECT_FALSE(fed.controller.Running());
    // The piece load must hand the sink exactly the lines of the whole-file load, in the same
    // order and to the same boxes.
    EXPECT_EQ(fed.sink.lines, file.sink.lines) << piece;
    EXPECT_EQ(fed.stores.Tlm1Count, 6);
    EXPECT_EQ(fed.stores.Tlm1Store.At(6)->ObcTime, file.stores.Tlm1Store.At(6)->ObcTime);
    EXPECT_EQ(fed.stores.Tlm1Store.At(6)->Values[3], file.stores.Tlm1Store.At(6)->Values[3]);
  }
}

TEST(LoadControllerTest, CancelAbandonsTheLoadAndRestoresThePointer) {
  QTemporaryDir dir;
  const QString path = test::WriteFile(dir.filePath("big.kss"), Capture(200));
  Load load;
  bool busy_in_load = false;
  // A zero-delay single shot runs only when the event loop runs, so it fires from inside
  // LoadCaptureFile; it records the cursor seen mid-load and then cancels.
  QTimer::singleShot(0, [&] {
    busy_in_load = QApplication::overrideCursor() != nullptr &&
                   QApplication::overrideCursor()->shape() == Qt::WaitCursor;
    load.controller.Cancel();
  });
  const LoadOutcome outcome = load.controller.LoadCaptureFile(path.toStdString());
  EXPECT_EQ(outcome.code, StatusCode::kAbandoned);
  EXPECT_TRUE(busy_in_load);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_FALSE(load.controller.Running());
  // Fewer than 200 records shows the load stopped early; shown > 0 shows it had run at least one
  // turn first.
  EXPECT_LT(load.stores.Tlm1Count, 200);
  EXPECT_GT(load.sink.shown, 0);

  // The next load starts afresh and runs to its end.
  EXPECT_TRUE(load.controller.LoadCaptureFile(path.toStdString()).ok());
  EXPECT_EQ(load.stores.Tlm1Count, 200);

  // A piece load stops at its next record once cancelled, and its end says so.
  load.controller.Begin();
  // Cancel between Begin and Feed: the next Feed returns false instead of storing records.
  load.controller.Cancel();
  const std::string bytes = Capture(2);
  EXPECT_FALSE(
      load.controller.Feed({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}));
  EXPECT_EQ(load.controller.Finish().code, StatusCode::kAbandoned);
  // Zero, not the 200 of the load before: the abandoned piece load starts the count afresh and
  // stores nothing.
  EXPECT_EQ(load.stores.Tlm1Count, 0);
}

}  // namespace
}  // namespace tervalis
