// The trend page as a user makes it: the real program with --pass-page --archive and no display,
// over an archive made by importing the sample pass, its daily extremes checked against the
// archive's own query rows.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive.h"
#include "exporters/page_checks.h"
#include "support/cli_runner.h"
#include "support/pg_cluster.h"

namespace tervalis {
namespace {

namespace fs = std::filesystem;
using test::ProgramRun;
using test::RunProgram;

const fs::path kSamples = TERVALIS_SAMPLES;
const fs::path kLimits = kSamples / "limits.txt";

// An archive of the sample pass, imported by the command-line tool as a user would.
fs::path ImportSamplePass(const test::TestFolder& dir) {
  const fs::path archive = dir / "archive.sqlite";
  const test::CliRun run = test::RunCli(dir.path(), {"archive", "import", "--db", archive.string(),
                                                     (kSamples / "pass.kss").string()});
  EXPECT_EQ(run.status, 0) << run.err;
  return archive;
}

ProgramRun TrendPage(const fs::path& dir, std::vector<std::string> args) {
  args.insert(args.begin(), {"--pass-page", "--archive"});
  args.insert(args.end(), {"--limits", kLimits.string()});
  return RunProgram(dir, TERVALIS_APP, args);
}

std::string Iso(int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
  return text;
}

std::string Six(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", v);
  return text;
}

// (day, slot) -> (lowest, highest), as six-digit numbers.
using DailyExtremes = std::map<std::pair<std::string, int>, std::pair<std::string, std::string>>;

// The daily extremes straight from the archive's rows.
DailyExtremes ExtremesOf(const TrendQuery& q, const TrendResult& r) {
  std::map<std::pair<std::string, int>, std::pair<double, double>> found;
  for (size_t row = 0; row < r.Rows(); ++row) {
    const std::string day = Iso(r.obc_time[row]).substr(0, 10);
    for (size_t c = 0; c < r.channels; ++c) {
      const double v = r.values[row * r.channels + c];
      if (std::isnan(v)) continue;
      auto [it, added] = found.try_emplace({day, q.slots[c]}, v, v);
      it->second.first = std::min(it->second.first, v);
      it->second.second = std::max(it->second.second, v);
    }
  }
  DailyExtremes out;
  for (const auto& [key, mm] : found) out[key] = {Six(mm.first), Six(mm.second)};
  return out;
}

// The rows of the page's table of daily extremes.
DailyExtremes ExtremesOnPage(const std::string& html) {
  const std::regex row(
      "<tr><td>(\\d{4}-\\d\\d-\\d\\d)</td><td>[^<]*\\(slot (\\d+)\\)</td>"
      "<td class=\"n [^\"]*\" title=\"[^\"]*\">([^<]*)</td>"
      "<td class=\"n [^\"]*\" title=\"[^\"]*\">([^<]*)</td>");
  DailyExtremes out;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), row); it != std::sregex_iterator();
       ++it) {
    out[{(*it)[1].str(), std::stoi((*it)[2].str())}] = {(*it)[3].str(), (*it)[4].str()};
  }
  return out;
}

TEST(TrendPageCommandTest, PageShowsTheDailyExtremesOfTheArchiveRows) {
  const test::TestFolder dir;
  const fs::path archive = ImportSamplePass(dir);

  // The span: the middle half of the pass, so that rows outside it must be left out.
  Archive a;
  ASSERT_TRUE(a.Open(archive, {}).ok());
  TrendQuery q;
  q.slots = {3, 46};
  TrendResult all;
  ASSERT_TRUE(a.Query(q, all).ok());
  ASSERT_GT(all.Rows(), 8u);
  q.from = all.obc_time[all.Rows() / 4];
  q.to = all.obc_time[all.Rows() * 3 / 4];
  TrendResult rows;
  ASSERT_TRUE(a.Query(q, rows).ok());
  ASSERT_LT(rows.Rows(), all.Rows());
  const DailyExtremes expected = ExtremesOf(q, rows);
  ASSERT_FALSE(expected.empty());

  const fs::path out = dir / "pages";
  const ProgramRun run =
      TrendPage(dir.path(), {"--db", archive.string(), "--channel", "3", "--channel", "46",
                             "--from", Iso(*q.from), "--to", Iso(*q.to), "--out", out.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto compact = [](std::string text) {
    std::erase_if(text, [](char c) { return c == '-' || c == ':'; });
    return text;
  };
  const fs::path folder =
      out / ("trend-" + compact(Iso(*q.from)) + "-" + compact(Iso(*q.to)) + "-3-46");
  ASSERT_TRUE(fs::exists(folder / "index.html")) << run.out;
  EXPECT_EQ(run.out, folder.string() + "\n");
  const std::string html = test::ReadFile(folder / "index.html");

  EXPECT_EQ(ExtremesOnPage(html), expected);
  EXPECT_NE(html.find("<th scope=\"row\">Archived records</th><td>" + std::to_string(rows.Rows()) +
                      "</td>"),
            std::string::npos);
  EXPECT_EQ(test::Tidy(dir.path(), folder / "index.html"), "");
  test::ExpectPicturesWhole(folder, html);
  test::ExpectNoNetwork(html);
  const QImage plot(QString::fromStdString((folder / "trend.png").string()));
  EXPECT_EQ(plot.width(), 960);

  // values.csv: a header and one line per row of the span.
  const std::string csv = test::ReadFile(folder / "values.csv");
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), static_cast<long>(rows.Rows()) + 1);
  EXPECT_EQ(csv.rfind("obc_time_utc,", 0), 0u);

  // The same page again replaces its folder, leaving nothing beside it.
  ASSERT_EQ(
      TrendPage(dir.path(), {"--db", archive.string(), "--channel", "3", "--channel", "46",
                             "--from", Iso(*q.from), "--to", Iso(*q.to), "--out", out.string()})
          .status,
      0);
  int entries = 0;
  for (const auto& e : fs::directory_iterator(out)) {
    ++entries;
    EXPECT_EQ(e.path(), folder);
  }
  EXPECT_EQ(entries, 1);
}

TEST(TrendPageCommandTest, APostgreSqlArchiveGivesThePageOfTheSameFile) {
  const test::TestFolder dir;
  const fs::path archive = ImportSamplePass(dir);
  const test::PgCluster cluster;
  ASSERT_TRUE(cluster.Started()) << cluster.Problem();
  const test::CliRun import = test::RunCli(
      dir.path(), {"archive", "import", "--db", cluster.Uri(), (kSamples / "pass.kss").string()});
  ASSERT_EQ(import.status, 0) << import.err;

  const auto page = [&](const std::string& location, const std::string& out) {
    const ProgramRun run = TrendPage(dir.path(), {"--db", location, "--channel", "3", "--channel",
                                                  "46", "--out", (dir / out).string()});
    EXPECT_EQ(run.status, 0) << run.err;
    return dir / out / "trend-start-end-3-46";
  };
  const fs::path from_file = page(archive.string(), "file");
  const fs::path from_server = page(cluster.Uri(), "server");
  EXPECT_EQ(test::ReadFile(from_server / "values.csv"), test::ReadFile(from_file / "values.csv"));
  EXPECT_EQ(ExtremesOnPage(test::ReadFile(from_server / "index.html")),
            ExtremesOnPage(test::ReadFile(from_file / "index.html")));

  // A server not there: one line that names the archive without its password.
  const ProgramRun refused =
      TrendPage(dir.path(), {"--db", "postgresql://tervalis:hunter2@127.0.0.1:1/tervalis",
                             "--channel", "3", "--out", (dir / "none").string()});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err.find("hunter2"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("postgresql://tervalis@127.0.0.1:1/tervalis"), std::string::npos)
      << refused.err;
  EXPECT_FALSE(fs::exists(dir / "none"));
}

TEST(TrendPageCommandTest, RefusesBadArgumentsWithoutWritingAnything) {
  const test::TestFolder dir;
  const fs::path archive = ImportSamplePass(dir);
  const std::string db = archive.string();
  const std::string out = (dir / "pages").string();
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"no channel", {"--db", db, "--out", out}},
      {"a slot that is no channel", {"--db", db, "--channel", "300", "--out", out}},
      {"a channel that is no number", {"--db", db, "--channel", "3x", "--out", out}},
      {"from after to",
       {"--db", db, "--channel", "3", "--from", "2017-10-09", "--to", "2017-10-08", "--out", out}},
      {"a time that is no time",
       {"--db", db, "--channel", "3", "--from", "yesterday", "--out", out}},
      {"a missing archive",
       {"--db", (dir / "missing.sqlite").string(), "--channel", "3", "--out", out}},
      {"no output folder", {"--db", db, "--channel", "3"}},
      {"a file besides", {"--db", db, "--channel", "3", "--out", out, "pass.kss"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun run = TrendPage(dir.path(), c.args);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err, "");
  }
  EXPECT_FALSE(fs::exists(dir / "pages"));
  EXPECT_FALSE(fs::exists(dir / "missing.sqlite"));

  // An archive kept where the page's folder goes is never swapped away with it.
  const fs::path kept = dir / "pages" / "trend-start-end-3" / "archive.sqlite";
  fs::create_directories(kept.parent_path());
  fs::copy_file(archive, kept);
  const ProgramRun run =
      TrendPage(dir.path(), {"--db", kept.string(), "--channel", "3", "--out", out});
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_EQ(test::ReadFile(kept), test::ReadFile(archive));
}

}  // namespace
}  // namespace tervalis
