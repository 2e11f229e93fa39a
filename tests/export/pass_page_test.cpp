/*
 * Tests the building blocks of per-pass HTML pages and their index. These are escaping of text and
 * raw bytes, naming a pass, reading a channel list, and ordering summaries before PassIndexHtml
 * renders them. It also covers the JSON round trip of a summary and the page built from PassFacts
 * with each cell coloured by its limit state. GatherTrend is checked filling TrendFacts from rows
 * of times and values before TrendPageHtml renders them, and ReplaceFolder swapping a whole staged
 * folder in.
 */
#include "export/pass_page.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/cli_runner.h"

namespace tervalis {
namespace {

TEST(PassPageTest, EscapesEveryTextThatCouldBeMarkup) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // "&amp;" is escaped again, so input is never taken as already escaped.
  const Case cases[] = {
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"a & b \"c\" 'd'", "a &amp; b &quot;c&quot; &#39;d&#39;"},
      {"&amp;", "&amp;amp;"},
      // Control characters show as their pictures; tab and line feed stay.
      {std::string_view("\x00\x1b\x7f\t\n", 5), "\u2400\u241b\u2421\t\n"},
      // Valid UTF-8 stays; a C1 control and a noncharacter are replaced.
      {"Gr\xc3\xbc\xc3\x9f"
       "e \xc2\x85 \xef\xbf\xbe",
       "Grüße \uFFFD \uFFFD"},
      // Bytes that are no UTF-8 read as Windows-1252, as the window's boxes do.
      {"caf\xe9 \x80", "café €"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.in));
    EXPECT_EQ(HtmlEscape(c.in), c.out);
  }
  // HtmlEscapeBytes gives the replacement character for the byte 0x81 and still escapes the '<'
  // that follows.
  EXPECT_EQ(HtmlEscapeBytes("\x81<"), "\uFFFD&lt;");
}

TEST(PassPageTest, NamesPassesByTheirFirstReceptionElseByTheFile) {
  // With a start time the name is that time as digits, date then a hyphen then the clock, and the
  // file name is ignored.
  EXPECT_EQ(PassName(1'797'128'100, "ignored"), "20261213-021500");
  EXPECT_EQ(PassName(std::nullopt, "we171008"), "we171008");
  // Without a time the file name is used, with each blank, slash and angle bracket turned into an
  // underscore.
  EXPECT_EQ(PassName(std::nullopt, "a b/<c>"), "a_b__c_");
  // ".." gets the prefix "pass" so the name can never mean a parent folder, and an empty name
  // becomes just "pass".
  EXPECT_EQ(PassName(std::nullopt, ".."), "pass..");
  EXPECT_EQ(PassName(std::nullopt, ""), "pass");
}

TEST(PassPageTest, ReadsTheChannelList) {
  std::vector<std::string> rejected;
  // Commas, blanks and tabs all separate, and empty fields are skipped. A repeated 3 is kept only
  // once, in first-seen order.
  EXPECT_EQ(ParsePassChannels(" 3, 28 3\t134,,0", &rejected), (std::vector<int>{3, 28, 134, 0}));
  EXPECT_TRUE(rejected.empty());
  // Only whole numbers from 0 to 134 are accepted; each rejected token is reported as written.
  EXPECT_EQ(ParsePassChannels("135 -1 x 7 2.5", &rejected), (std::vector<int>{7}));
  EXPECT_EQ(rejected, (std::vector<std::string>{"135", "-1", "x", "2.5"}));
  // The rejected list is optional, and an empty text gives an empty list.
  EXPECT_TRUE(ParsePassChannels("").empty());
}

TEST(PassPageTest, OrdersTheIndexNewestFirst) {
  struct Case {
    const char* name;
    std::optional<int64_t> start;
  };
  // Passes without a time come last; equal times go by name, the later name first.
  const Case passes[] = {{"b", 100}, {"undated-a", std::nullopt}, {"a", 300},
                         {"c", 100}, {"undated-b", std::nullopt}, {"d", 200}};
  std::vector<PassSummary> summaries;
  for (const Case& p : passes) {
    PassSummary s;
    s.name = p.name;
    s.start = p.start;
    summaries.push_back(s);
  }
  SortPassesNewestFirst(summaries);
  std::vector<std::string> order;
  for (const PassSummary& s : summaries) order.push_back(s.name);
  // Trace: a (300), then d (200), then c and b share 100, so the later name c comes first; the two
  // undated passes come last, again later name first.
  EXPECT_EQ(order, (std::vector<std::string>{"a", "d", "c", "b", "undated-b", "undated-a"}));

  const std::string html = PassIndexHtml(summaries);
  // The index links each pass by a relative name/index.html in the sorted order.
  EXPECT_LT(html.find("href=\"a/index.html\""), html.find("href=\"d/index.html\""));
  EXPECT_LT(html.find("href=\"b/index.html\""), html.find("href=\"undated-b/index.html\""));
}

TEST(PassPageTest, SummaryReadsBackAndABrokenOneIsNone) {
  PassSummary s;
  s.name = "20171008-120038";
  // A quote, a backslash and a newline in the station test string escaping in the JSON, and a
  // negative start must survive; end is never set, so it must come back empty.
  s.station = "DL1\"AB\\\n";
  s.start = -5;
  s.tlm1_records = 116;
  s.violation_count = 49;
  s.worst = LimitState::kRedHigh;
  s.thumbnail = "plot-003.png";
  s.source_file = "pass.kss";
  s.source_bytes = 50990;
  const std::optional<PassSummary> back = ParsePassSummary(PassSummaryJson(s));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->name, s.name);
  EXPECT_EQ(back->station, s.station);
  EXPECT_EQ(back->start, s.start);
  EXPECT_EQ(back->end, std::nullopt);
  EXPECT_EQ(back->tlm1_records, 116);
  EXPECT_EQ(back->violation_count, 49);
  EXPECT_EQ(back->worst, LimitState::kRedHigh);
  EXPECT_EQ(back->thumbnail, s.thumbnail);
  EXPECT_EQ(back->source_bytes, 50990u);

  // Each text is empty, unfinished, missing a value, missing the name, not an object, followed by
  // extra text, or holding a bad number; each one gives no summary rather than a partial one.
  for (const char* broken : {"", "{", "{\"name\":}", "{\"station\":\"x\"}", "[1]",
                             "{\"name\":\"a\"} trailing", "{\"name\":\"a\",\"start\":12x}"}) {
    SCOPED_TRACE(broken);
    EXPECT_FALSE(ParsePassSummary(broken));
  }
}

TEST(PassPageTest, PageEscapesTheFileAndColoursTheWorstState) {
  PassFacts facts;
  facts.name = "p<1>";
  facts.station = "<b>CALL</b>";
  // Markup is planted in the name, station, a box's value and a heard station; the only health
  // value is a minimum in the red low state.
  facts.boxes.push_back({"LSTAT", {"<script>alert(1)</script>"}, 0});
  facts.stations_heard.push_back("<i>");
  PassChannelHealth h;
  h.slot = 3;
  h.caption = "Bat V";
  h.unit = "Volts";
  h.min = 6.5;
  h.min_state = LimitState::kRedLow;
  facts.health.push_back(h);
  const std::string html = PassPageHtml(facts);
  EXPECT_EQ(html.find("<script"), std::string::npos);
  EXPECT_EQ(html.find("<b>CALL"), std::string::npos);
  EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(html.find("<li>&lt;i&gt;</li>"), std::string::npos);
  // The minimum's cell gets the class "n red" and the title "red low", and WorstState reports that
  // same state.
  EXPECT_NE(html.find("class=\"n red\" title=\"red low\">6.5<"), std::string::npos);
  EXPECT_EQ(WorstState(facts), LimitState::kRedLow);
}

TEST(PassPageTest, TrendKeepsEachDaysExtremesAndTheValuesOutsideTheLimits) {
  LimitSet limits;
  // With these bounds 7.5 reads green, 8.6 lies above 8.5 and reads red high, and 5.9 lies below
  // 6.0 and reads red low.
  limits.Set(3, {6.0, 7.0, 8.2, 8.5, {}, {}});
  TrendFacts facts;
  facts.slots = {3, 28};
  constexpr int64_t kDay = 86'400;
  constexpr int64_t kMorning = 1'507'449'600 + 3'600;  // 2017-10-08 01:00 UTC
  const double nan = std::nan("");
  // Two rows on the first day, one on the next; slot 28 only in the first row.
  const std::vector<int64_t> times = {kMorning, kMorning + 60, kMorning + kDay};
  // Values go row by row, two per row in the order of slots: 7.5 and 120, then 8.6 and NaN, then
  // 5.9 and NaN. A NaN gives slot 28 no entry on the second day.
  const std::vector<double> values = {7.5, 120, 8.6, nan, 5.9, nan};
  GatherTrend(times, values, {0, 0, 1}, limits, facts);
  // One entry per day and slot with data: two on the first day and one on the next.
  ASSERT_EQ(facts.days.size(), 3u);
  const struct {
    std::string date;
    int slot;
    double min, max;
    LimitState min_state, max_state;
  } expected[] = {
      {"2017-10-08", 3, 7.5, 8.6, LimitState::kGreen, LimitState::kRedHigh},
      {"2017-10-08", 28, 120, 120, LimitState::kNoLimits, LimitState::kNoLimits},
      {"2017-10-09", 3, 5.9, 5.9, LimitState::kRedLow, LimitState::kRedLow},
  };
  for (size_t i = 0; i < facts.days.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(facts.days[i].date, expected[i].date);
    EXPECT_EQ(facts.days[i].slot, expected[i].slot);
    EXPECT_EQ(facts.days[i].min, expected[i].min);
    EXPECT_EQ(facts.days[i].max, expected[i].max);
    EXPECT_EQ(facts.days[i].min_state, expected[i].min_state);
    EXPECT_EQ(facts.days[i].max_state, expected[i].max_state);
  }
  EXPECT_EQ(facts.rows, 3);
  // Only 8.6 and 5.9 cross a bound; 120 belongs to slot 28, which has no limits, so it is no
  // violation.
  ASSERT_EQ(facts.violation_count, 2);
  EXPECT_EQ(facts.violations[0].bound, 8.5);
  EXPECT_EQ(facts.violations[1].kind, "WOD");
  EXPECT_EQ(facts.violations[1].bound, 6.0);

  facts.station = "<b>CALL</b>";
  facts.plots.push_back({"trend.png", "Bat V", "Line chart of Bat V & <more>"});
  const std::string html = TrendPageHtml(facts);
  EXPECT_EQ(html.find("<b>CALL"), std::string::npos);
  EXPECT_NE(html.find("alt=\"Line chart of Bat V &amp; &lt;more&gt;\""), std::string::npos);
  EXPECT_NE(html.find("class=\"n red\" title=\"red high\">8.6<"), std::string::npos);
  test::TestFolder dir;
  const std::filesystem::path page = test::WriteFile(dir.path() / "index.html", html);
  // tidy's errors and warnings: the page should have none.
  const std::filesystem::path err = dir.path() / "tidy.err";
  // Runs tidy through the shell with the paths in single quotes; tidy's messages go to the file
  // shown if the check fails.
  const int status =
      std::system(("tidy -q -e '" + page.string() + "' 2>'" + err.string() + "'").c_str());
  // 127 is the shell's status when the command cannot be found, so without tidy the check is
  // skipped.
  if (WEXITSTATUS(status) != 127) {
    EXPECT_EQ(status, 0) << test::ReadFile(err);
  }
}

// The first call creates the target from the staging folder, and the second replaces an existing
// one and leaves no staging folder. A plain file where the folder belongs is refused and kept.
TEST(PassPageTest, ReplaceFolderSwapsAWholeFolderIn) {
  const test::TestFolder dir;
  namespace fs = std::filesystem;
  fs::create_directory(dir / "staging");
  test::WriteFile(dir / "staging" / "index.html", "new");
  ASSERT_TRUE(ReplaceFolder(dir / "staging", dir / "pass").ok());
  EXPECT_EQ(test::ReadFile(dir / "pass" / "index.html"), "new");

  fs::create_directory(dir / "staging");
  test::WriteFile(dir / "staging" / "index.html", "newer");
  ASSERT_TRUE(ReplaceFolder(dir / "staging", dir / "pass").ok());
  EXPECT_EQ(test::ReadFile(dir / "pass" / "index.html"), "newer");
  EXPECT_FALSE(fs::exists(dir / "staging"));

  // A file where the folder belongs is left alone.
  fs::create_directory(dir / "staging");
  test::WriteFile(dir / "file", "keep");
  EXPECT_EQ(ReplaceFolder(dir / "staging", dir / "file").code, StatusCode::kRefused);
  EXPECT_EQ(test::ReadFile(dir / "file"), "keep");
}

}  // namespace
}  // namespace tervalis
