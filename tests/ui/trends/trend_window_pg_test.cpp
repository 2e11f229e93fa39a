// The trend window on a PostgreSQL archive of the test's own cluster: opened by a URI typed into
// its archive box, redrawn when another connection commits frames, and saying when its live
// updates are lost and back.
#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QTest>
#include <fstream>
#include <string>

#include "archive/importer.h"
#include "archive/pg_archive.h"
#include "support/capture_builders.h"
#include "support/cli_runner.h"
#include "support/pg_cluster.h"
#include "ui/form1.h"
#include "ui/qcustomplot_include.h"
#include "ui/trend_window.h"

namespace tervalis {
namespace {

test::PgCluster& Cluster() {
  static test::PgCluster cluster;
  return cluster;
}

// Imports TLMI-1 frames of on-board times first to first + count - 1 on a connection of its own,
// as another station's program does.
void ImportFrames(const std::string& uri, uint32_t first, uint32_t count) {
  PgArchive archive;
  ArchiveOpenOptions o;
  o.writable = true;
  ASSERT_TRUE(archive.Open(uri, o).ok());
  const auto words = test::RampWords(kTlm1Channels);
  std::string capture;
  for (uint32_t t = first; t < first + count; ++t) capture += test::Tlm1Record(t, words);
  Importer importer(archive, "G4XYZ");
  FileImportReport report;
  const Status s = importer.ImportBytes("other.kss", capture, report);
  ASSERT_TRUE(s.ok()) << s.text;
}

int PlottedPoints(const TrendWindow& window) {
  return window.plot()->graphCount() > 0 ? window.plot()->graph(0)->data()->size() : 0;
}

TEST(TrendWindowPgTest, AnotherConnectionsCommitRedrawsTheOpenWindow) {
  ASSERT_TRUE(Cluster().Started()) << Cluster().Problem();
  const std::string uri = Cluster().Uri();
  ImportFrames(uri, 1507464000, 4);

  // The URI typed where the window asks for its archive.
  TrendWindow window{std::string()};
  window.resize(1000, 600);
  window.show();
  auto* box = window.findChild<QLineEdit*>("TrendArchive");
  ASSERT_NE(box, nullptr);
  box->clear();
  QTest::keyClicks(box, QString::fromStdString(uri));
  QTest::keyClick(box, Qt::Key_Return);
  EXPECT_EQ(window.StatusText().toStdString(), uri);
  window.SetChannelChecked(3, true);
  window.Plot();
  ASSERT_EQ(PlottedPoints(window), 4);
  QTRY_VERIFY_WITH_TIMEOUT(window.LiveUpdates(), 30000);

  // Nothing but the event loop runs while another connection's frames come in.
  ImportFrames(uri, 1507464600, 3);
  QTRY_COMPARE_WITH_TIMEOUT(PlottedPoints(window), 7, TrendWindow::kRefreshMs + 3000);

  // The server goes away and comes back: the status line says both.
  ASSERT_TRUE(Cluster().Pause());
  QTRY_VERIFY_WITH_TIMEOUT(window.StatusText().contains("live updates lost"), 30000);
  EXPECT_FALSE(window.StatusText().contains('\n'));
  EXPECT_EQ(PlottedPoints(window), 7);
  ASSERT_TRUE(Cluster().Resume());
  QTRY_VERIFY_WITH_TIMEOUT(window.StatusText().contains("live updates are back"), 90000);
  // The catch-up redraw reads through the window's own connection, which went with the server:
  // it connects again and the plot keeps its points.
  QTest::qWait(TrendWindow::kRefreshMs + 1000);
  EXPECT_EQ(PlottedPoints(window), 7);
  EXPECT_TRUE(window.StatusText().startsWith("7 points")) << window.StatusText().toStdString();
  ImportFrames(uri, 1507465200, 2);
  QTRY_COMPARE_WITH_TIMEOUT(PlottedPoints(window), 9, TrendWindow::kRefreshMs + 3000);
}

TEST(TrendWindowPgTest, FileMenuOpensTheDatabaseThatConfIniNames) {
  ASSERT_TRUE(Cluster().Started()) << Cluster().Problem();
  const std::string uri = Cluster().Uri();
  ImportFrames(uri, 1507470000, 2);
  PgArchive archive;
  ASSERT_TRUE(archive.Open(uri, {}).ok());
  TrendResult rows;
  ASSERT_TRUE(archive.Query({{3}, {}, {}}, rows).ok());

  test::TestFolder folder;
  std::ofstream(folder / "conf.ini") << "ARCHIVE=" << uri << "\r\n";
  Form1Options options;
  options.program_dir = QString::fromStdString(folder.path().string());
  Form1 form(options);
  auto* action = form.findChild<QAction*>("MenuFileArchive");
  ASSERT_NE(action, nullptr);
  action->trigger();
  ASSERT_NE(form.Trends(), nullptr);
  EXPECT_EQ(form.Trends()->StatusText().toStdString(), uri);
  form.Trends()->SetChannelChecked(3, true);
  form.Trends()->Plot();
  EXPECT_EQ(static_cast<size_t>(PlottedPoints(*form.Trends())), rows.Rows());
}

TEST(TrendWindowPgTest, AServerNotThereIsOneLineWithoutThePassword) {
  // Port 1 of this machine refuses at once.
  TrendWindow window{std::string("postgresql://tervalis:hunter2@127.0.0.1:1/tervalis")};
  EXPECT_FALSE(window.OpenArchive());
  const QString status = window.StatusText();
  EXPECT_TRUE(status.startsWith("postgresql://tervalis@127.0.0.1:1/tervalis: "))
      << status.toStdString();
  EXPECT_FALSE(status.contains("hunter2")) << status.toStdString();
  EXPECT_FALSE(status.contains('\n')) << status.toStdString();
  EXPECT_FALSE(window.LiveUpdates());
  // A URI libpq cannot parse is refused without quoting its password either.
  EXPECT_FALSE(window.OpenLocation("postgresql://tervalis:hu%zznter2@127.0.0.1:1/tervalis"));
  EXPECT_FALSE(window.StatusText().contains("hu%zznter2")) << window.StatusText().toStdString();
}

}  // namespace
}  // namespace tervalis
