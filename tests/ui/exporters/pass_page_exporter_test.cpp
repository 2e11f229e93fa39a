// The pass page as a user makes it: the real program with --pass-page and no display, its page
// checked against values computed here from the core's own load and limit check, by tidy, and
// in a real browser.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "capture/capture_load.h"
#include "exporters/page_checks.h"
#include "model/channel_rows.h"
#include "model/limit_check.h"
#include "model/limits_file.h"
#include "support/capture_builders.h"
#include "support/cli_runner.h"
#include "wod/wod_load.h"

namespace tervalis {
namespace {

namespace fs = std::filesystem;
using test::ExpectNoNetwork;
using test::ExpectPicturesWhole;
using test::ProgramRun;
using test::RunProgram;
using test::Tidy;

const fs::path kSamples = TERVALIS_SAMPLES;
const fs::path kLimits = kSamples / "limits.txt";

ProgramRun PassPage(const fs::path& dir, const fs::path& input, const fs::path& out,
                    std::vector<std::string> more = {}) {
  std::vector<std::string> args = {"--pass-page", input.string(), "--out",
                                   out.string(),  "--limits",     kLimits.string()};
  args.insert(args.end(), more.begin(), more.end());
  return RunProgram(dir, TERVALIS_APP, args);
}

int64_t ParseTimestamp(const std::string& text) {
  std::tm tm{};
  if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                  &tm.tm_hour, &tm.tm_min, &tm.tm_sec) != 6) {
    return -1;
  }
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return static_cast<int64_t>(::timegm(&tm));
}

std::string Iso(int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

std::string Six(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", v);
  return text;
}

// The row "<th scope="row">header</th><td>value</td>" of the pass table.
std::string FactOf(const std::string& html, const std::string& header) {
  const std::regex row("<th scope=\"row\">" + header + "</th><td>([^<]*)</td>");
  std::smatch m;
  return std::regex_search(html, m, row) ? m[1].str() : "(missing)";
}

// What the core's own load finds in a capture: frames, reception times, records, lines.
struct CaptureTruth : CaptureListener {
  std::map<FrameRoute, int64_t> frames;
  std::vector<int64_t> received;
  std::map<FrameKind, int64_t> records;
  std::vector<uint32_t> obc;
  std::map<int, std::vector<double>> values;
  int64_t violations = 0;
  std::map<LogBox, std::vector<std::string>> lines;
  const LimitSet* limits = nullptr;

  void OnFrame(const RawFrame& f) override {
    ++frames[f.route];
    if (f.time_text.size() == 19) received.push_back(ParseTimestamp(std::string(f.time_text)));
  }
  void OnTelemetry(const DecodedTelemetry& f) override {
    records[f.kind] = f.number;
    obc.push_back(f.obc_time);
    for (int i = 0; i < f.value_count; ++i) values[f.first_slot + i].push_back(f.values[i]);
    violations += static_cast<int64_t>(
        CheckFrameValues(*limits, f.first_slot, {f.values, static_cast<size_t>(f.value_count)})
            .size());
  }
  void OnLine(LogBox box, std::string_view line) override { lines[box].emplace_back(line); }
};

LimitSet SampleLimits() { return ParseLimits(test::ReadFile(kLimits)).limits; }

TEST(PassPageCommandTest, CapturePageShowsThePassAsTheCoreReadsIt) {
  const test::TestFolder dir;
  const ProgramRun run =
      PassPage(dir.path(), kSamples / "pass.kss", dir / "pages", {"--station", "DL1ABC"});
  ASSERT_EQ(run.status, 0) << run.err;

  const LimitSet limits = SampleLimits();
  CaptureTruth truth;
  truth.limits = &limits;
  KissReaderState reader;
  auto stores = std::make_unique<TelemetryStores>();
  ASSERT_TRUE(LoadKissFile(kSamples / "pass.kss", reader, *stores, truth).ok());
  ASSERT_FALSE(truth.received.empty());

  const int64_t start = *std::min_element(truth.received.begin(), truth.received.end());
  const int64_t end = *std::max_element(truth.received.begin(), truth.received.end());
  char name[32];
  const std::time_t t = static_cast<std::time_t>(start);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  std::strftime(name, sizeof name, "%Y%m%d-%H%M%S", &tm);
  const fs::path folder = dir / "pages" / name;
  EXPECT_EQ(run.out, folder.string() + "\n");
  const std::string html = test::ReadFile(folder / "index.html");
  ASSERT_FALSE(html.empty());

  EXPECT_EQ(FactOf(html, "Station"), "DL1ABC");
  EXPECT_EQ(FactOf(html, "Start \\(UTC\\)"), Iso(start));
  EXPECT_EQ(FactOf(html, "End \\(UTC\\)"), Iso(end));
  EXPECT_EQ(FactOf(html, "TLMI-1 frames"), std::to_string(truth.frames[FrameRoute::kTlm1]));
  EXPECT_EQ(FactOf(html, "Digipeated frames"), std::to_string(truth.frames[FrameRoute::kDigi]));
  EXPECT_EQ(FactOf(html, "TLMI-1 records"), std::to_string(truth.records[FrameKind::kTlm1]));
  EXPECT_EQ(FactOf(html, "TLM2-1 records"), std::to_string(truth.records[FrameKind::kTlm2]));
  EXPECT_EQ(FactOf(html, "First on-board time \\(UTC\\)"), Iso(truth.obc.front()));
  EXPECT_EQ(FactOf(html, "Last on-board time \\(UTC\\)"), Iso(truth.obc.back()));
  ASSERT_GT(truth.violations, 0);
  EXPECT_NE(html.find("<p>" + std::to_string(truth.violations) + " values outside their bounds"),
            std::string::npos);

  // The health row of the battery voltage: first, last, lowest and highest value.
  const std::vector<double>& bat = truth.values[3];
  ASSERT_FALSE(bat.empty());
  const std::regex row(
      "<tr><td class=\"n\">3</td><td>Bat V</td><td>Volts</td>"
      "<td class=\"n \\w+\" title=\"[^\"]*\">([^<]*)</td>"
      "<td class=\"n \\w+\" title=\"[^\"]*\">([^<]*)</td>"
      "<td class=\"n \\w+\" title=\"[^\"]*\">([^<]*)</td>"
      "<td class=\"n \\w+\" title=\"[^\"]*\">([^<]*)</td></tr>");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(html, m, row));
  EXPECT_EQ(m[1].str(), Six(bat.front()));
  EXPECT_EQ(m[2].str(), Six(bat.back()));
  EXPECT_EQ(m[3].str(), Six(*std::min_element(bat.begin(), bat.end())));
  EXPECT_EQ(m[4].str(), Six(*std::max_element(bat.begin(), bat.end())));

  // Bulletins and the stations heard.
  for (const std::string& line : truth.lines[LogBox::kLstat]) {
    if (line.find_first_of("<>&\"'") != std::string::npos) continue;
    EXPECT_NE(html.find(line), std::string::npos) << line;
  }
  for (const std::string& line : truth.lines[LogBox::kDigi]) {
    const size_t fm = line.find("fm ");
    const std::string station = line.substr(fm + 3, line.find(' ', fm + 3) - fm - 3);
    EXPECT_NE(html.find("<li>" + station + "</li>"), std::string::npos) << station;
  }

  // The folder holds everything the page needs, and the index lists it.
  ExpectPicturesWhole(folder, html);
  EXPECT_NE(html.find("alt=\"Line chart of Bat V in Volts"), std::string::npos);
  ExpectNoNetwork(html);
  EXPECT_EQ(test::ReadFile(folder / "pass.kss"), test::ReadFile(kSamples / "pass.kss"));
  const std::string csv = test::ReadFile(folder / "values.csv");
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'),
            1 + truth.records[FrameKind::kTlm1] + truth.records[FrameKind::kTlm2]);
  const std::string index = test::ReadFile(dir / "pages" / "index.html");
  EXPECT_NE(index.find(std::string("href=\"") + name + "/index.html\""), std::string::npos);
  EXPECT_EQ(Tidy(dir.path(), folder / "index.html"), "");
  EXPECT_EQ(Tidy(dir.path(), dir / "pages" / "index.html"), "");

  // A second run of the same file replaces its page rather than adding one.
  ASSERT_EQ(PassPage(dir.path(), kSamples / "pass.kss", dir / "pages").status, 0);
  size_t folders = 0;
  for (const auto& e : fs::directory_iterator(dir / "pages")) folders += e.is_directory() ? 1 : 0;
  EXPECT_EQ(folders, 1u);
}

// What the core's WOD load finds.
struct WodTruth : WodListener {
  const LimitSet* limits = nullptr;
  int64_t violations = 0;
  int64_t first = -1, last = -1;
  void OnRecord(const DecodedWodRecord& r) override {
    if (first < 0) first = r.obc_time;
    last = r.obc_time;
    for (int j = 0; j < r.value_count; ++j) {
      if (!r.values[j]) continue;
      const ChannelLimits* l = limits->For(r.slots[j]);
      if (l != nullptr && IsViolation(EvaluateLimit(*l, *r.values[j]))) ++violations;
    }
  }
};

TEST(PassPageCommandTest, WodPageShowsItsRecordsViolationsAndComparisonCharts) {
  const test::TestFolder dir;
  const ProgramRun run = PassPage(dir.path(), kSamples / "we171008.wod", dir / "pages");
  ASSERT_EQ(run.status, 0) << run.err;

  const LimitSet limits = SampleLimits();
  WodTruth truth;
  truth.limits = &limits;
  auto stores = std::make_unique<TelemetryStores>();
  ChannelRowTexts rows;
  InitChannelCatalogue(rows);
  const WodLoadResult loaded = LoadWodFile(
      kSamples / "we171008.wod", *stores, rows, [](const CivilDateTime&) { return ""; }, &truth);
  ASSERT_GT(loaded.count, 0);

  const fs::path folder = dir / "pages" / "we171008";
  const std::string html = test::ReadFile(folder / "index.html");
  EXPECT_EQ(FactOf(html, "WOD records"), std::to_string(loaded.count));
  EXPECT_EQ(FactOf(html, "WOD start \\(UTC\\)"), Iso(truth.first));
  EXPECT_EQ(FactOf(html, "WOD end \\(UTC\\)"), Iso(truth.last));
  EXPECT_EQ(FactOf(html, "Station"), "—");
  ASSERT_GT(truth.violations, 0);
  EXPECT_NE(html.find("<p>" + std::to_string(truth.violations) + " values outside their bounds"),
            std::string::npos);
  EXPECT_NE(html.find("src=\"wod-quad.png\""), std::string::npos);
  EXPECT_NE(html.find("src=\"wod-triple.png\""), std::string::npos);
  ExpectPicturesWhole(folder, html);
  ExpectNoNetwork(html);
  EXPECT_EQ(Tidy(dir.path(), folder / "index.html"), "");
}

TEST(PassPageCommandTest, HostileCapturesMakeEscapedValidPages) {
  const std::string control =
      test::Bytes({0x00, 0x01, 0x07, 0x1B, '[', '2', 'J', 0x7F, '"', '<', '&', 0x81, 0xFF, 0x00});
  const std::pair<const char*, std::string> cases[] = {
      {"script.kss", test::Capture({test::TimestampRecord("2026-12-13 02:15:00"),
                                    test::BulletinRecord("LSTAT", "<script>alert(1)</script>"),
                                    test::BulletinRecord("BCR-1", "a</pre><img src=x>"),
                                    test::BulletinRecord("TIME-1", "<b>\"'&amp;"),
                                    test::DigipeatedRecord("CQ", "DL1AB", {"QTV7-1*"},
                                                           "<script>alert(2)</script>")})},
      {"control.kss", test::Capture({test::BulletinRecord("LSTAT", control),
                                     test::DigipeatedRecord("CQ", "DL1AB", {"QTV7-1*"}, control)})},
      {"empty.kss", ""},
      {"fends.kss", std::string(100'000, '\xC0')},
      {"text.kss", std::string(100'000, 'A')},
      {"long.kss", test::BulletinRecord("LSTAT", std::string(100'000, '<')) +
                       test::Tlm1Record(7, test::RampWords(72))},
      {"we_short", std::string("\x40\x41", 2)},
  };
  for (const auto& [file, bytes] : cases) {
    SCOPED_TRACE(file);
    const test::TestFolder dir;
    const fs::path input = test::WriteFile(dir / file, bytes);
    const ProgramRun run = PassPage(dir.path(), input, dir / "pages");
    ASSERT_EQ(run.status, 0) << run.err;
    const fs::path page = fs::path(run.out.substr(0, run.out.size() - 1)) / "index.html";
    const std::string html = test::ReadFile(page);
    ASSERT_FALSE(html.empty());
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("<img src=x"), std::string::npos);
    EXPECT_EQ(Tidy(dir.path(), page), "");
    EXPECT_EQ(Tidy(dir.path(), dir / "pages" / "index.html"), "");
    EXPECT_EQ(test::ReadFile(input), bytes);
    if (std::string(file) == "script.kss") {
      EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
      EXPECT_NE(html.find("a&lt;/pre&gt;&lt;img src=x&gt;"), std::string::npos);
      EXPECT_NE(html.find("&lt;b&gt;&quot;&#39;&amp;amp;"), std::string::npos);
      EXPECT_NE(html.find("<li>DL1AB</li>"), std::string::npos);
      EXPECT_EQ(page.parent_path().filename(), "20261213-021500");
    }
  }
}

TEST(PassPageCommandTest, RefusesBadInputsAndOutputsAndReportsAFailedWrite) {
  const test::TestFolder dir;
  const fs::path input = test::WriteFile(dir / "cap.kss", test::BulletinRecord("LSTAT", "ok"));
  test::WriteFile(dir / "file", "keep");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir / "folder");
  struct Case {
    const char* name;
    fs::path input;
    fs::path out;
    int status;
  };
  const Case cases[] = {
      {"missing input", dir / "missing.kss", dir / "pages", 2},
      {"folder as input", dir / "folder", dir / "pages", 2},
      {"fifo as input", dir / "fifo", dir / "pages", 2},
      {"output is a file", input, dir / "file", 2},
      {"output is the input", input, input, 2},
      {"output is a fifo", input, dir / "fifo", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun run = PassPage(dir.path(), c.input, c.out);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err, "");
  }
  EXPECT_EQ(test::ReadFile(dir / "file"), "keep");
  EXPECT_EQ(test::ReadFile(input), test::BulletinRecord("LSTAT", "ok"));
  EXPECT_FALSE(fs::exists(dir / "pages"));

  // A write cut short by a full disk (here a file size limit) is a failure, and the old page
  // stays whole.
  ASSERT_EQ(PassPage(dir.path(), kSamples / "pass.kss", dir / "pages").status, 0);
  const std::string before = test::ReadFile(dir / "pages" / "20171008-120038" / "index.html");
  const ProgramRun run = RunProgram(dir.path(), TERVALIS_APP,
                                    {"--pass-page", (kSamples / "pass.kss").string(), "--out",
                                     (dir / "pages").string(), "--limits", kLimits.string()},
                                    4096);
  EXPECT_EQ(run.status, 3) << run.err;
  EXPECT_EQ(test::ReadFile(dir / "pages" / "20171008-120038" / "index.html"), before);
  // Nothing half-made is left behind; the folder's lock file, empty, is all that is hidden.
  for (const auto& e : fs::directory_iterator(dir / "pages")) {
    if (e.path().filename() == ".lock") continue;
    EXPECT_NE(e.path().filename().string().front(), '.') << e.path();
  }
}

// Headless Chromium opens the page from the disk, with every name lookup failing, and reports
// each picture's decoded width from a check page that frames it.
TEST(PassPageCommandTest, BrowserLoadsEveryPictureFromTheDisk) {
  const test::TestFolder dir;
  ASSERT_EQ(PassPage(dir.path(), kSamples / "pass.kss", dir / "pages").status, 0);
  const fs::path page = dir / "pages" / "20171008-120038" / "index.html";
  const fs::path check = test::WriteFile(
      dir / "check.html",
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>check</title></head><body>"
      "<iframe id=\"f\" src=\"file://" +
          page.string() +
          "\"></iframe><pre id=\"out\">pending</pre><script>"
          "const f = document.getElementById('f');"
          "f.addEventListener('load', () => {"
          "  const lines = [];"
          "  for (const img of f.contentDocument.images)"
          "    lines.push('img ' + img.getAttribute('src') + ' ' + img.naturalWidth);"
          "  lines.push('scripts ' + f.contentDocument.scripts.length);"
          "  lines.push('end');"
          "  document.getElementById('out').textContent = lines.join('\\n');"
          "});</script></body></html>");
  const ProgramRun run =
      RunProgram(dir.path(), "chromium",
                 {"--headless", "--disable-gpu", "--no-sandbox",
                  "--user-data-dir=" + (dir / "profile").string(), "--allow-file-access-from-files",
                  "--host-resolver-rules=MAP * ~NOTFOUND", "--virtual-time-budget=10000",
                  "--dump-dom", "file://" + check.string()});
  ASSERT_NE(run.status, 127) << "chromium is not installed (scripts/setup installs it)";
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_NE(run.out.find("end</pre>"), std::string::npos) << run.out;
  const std::regex img("img (\\S+) (\\d+)");
  int pictures = 0;
  for (auto it = std::sregex_iterator(run.out.begin(), run.out.end(), img);
       it != std::sregex_iterator(); ++it) {
    ++pictures;
    EXPECT_GT(std::stoi((*it)[2].str()), 0) << (*it)[1].str();
  }
  EXPECT_EQ(pictures, 12);
  EXPECT_NE(run.out.find("scripts 0"), std::string::npos);
}

}  // namespace
}  // namespace tervalis
