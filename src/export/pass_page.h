#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/limit_check.h"
#include "model/limits_file.h"
#include "model/status.h"

namespace tervalis {

/// The web page of one pass: plain facts in, HTML, CSV and a summary out. The window program
/// gathers the facts and draws the plots; everything here is text and can be tested alone.

/// Text made safe for HTML: &, <, >, " and ' become references, and control characters (which
/// a page may not hold) show as their Unicode pictures (U+2400 + c, U+2421 for DEL) or U+FFFD
/// for the C1 range. text is UTF-8; invalid UTF-8 is read as Windows-1252, as the log boxes do.
std::string HtmlEscape(std::string_view text);

/// Raw bytes of a log line or an address as text for a page: read as Windows-1252 like the
/// window's boxes, then escaped.
std::string HtmlEscapeBytes(std::string_view bytes);

/// "20261213-021500" for a pass first heard at that UTC moment; else the file's stem with every
/// character outside letters, digits, '-', '_' and '.' made '_' (and "pass" when nothing is
/// left, or the stem starts with '.').
std::string PassName(std::optional<int64_t> first_reception, std::string_view file_stem);

/// The channels a page plots without conf.ini's PASS_PAGE_CHANNELS: battery voltage and current,
/// cells 1 to 7, the solar array's total current, the battery and UHF transmitter temperatures.
inline constexpr std::array<int, 12> kDefaultPassChannels = {3, 28, 8,  7,  6,  5,
                                                             4, 26, 25, 13, 46, 39};

/// The slots of PASS_PAGE_CHANNELS: numbers 0 to 134 separated by blanks or commas, each kept
/// once in the order given. Words that are no such number are left out and named in *rejected.
std::vector<int> ParsePassChannels(std::string_view text,
                                   std::vector<std::string>* rejected = nullptr);

/// The worst of two states: red over yellow over green/blue over none.
LimitState WorseState(LimitState a, LimitState b);

/// One channel over the pass.
struct PassChannelHealth {
  int slot = 0;
  std::string caption;
  std::string unit;
  double first = 0, last = 0, min = 0, max = 0;
  LimitState first_state = LimitState::kNoLimits, last_state = LimitState::kNoLimits;
  LimitState min_state = LimitState::kNoLimits, max_state = LimitState::kNoLimits;
};

/// One value outside its bounds.
struct PassViolation {
  std::string kind;  ///< "TLMI-1", "TLM2-1" or "WOD"
  int64_t record = 0;
  std::string time;  ///< the on-board time, ISO form
  int slot = 0;
  std::string caption;
  std::string unit;
  double value = 0;
  LimitState state = LimitState::kGreen;
  double bound = 0;
};

/// A picture on the page: its file in the pass folder and the words that stand for it.
struct PassPlot {
  std::string file;
  std::string title;
  std::string alt;
};

/// One bulletin box and its lines (raw bytes, as the window's box receives them).
struct PassLogBox {
  std::string caption;
  std::vector<std::string> lines;
  /// Lines past the kMaxPageLines a page shows.
  int64_t more = 0;
};

/// A box shows this many lines at most; the capture copy beside the page holds them all.
inline constexpr size_t kMaxPageLines = 10000;

/// Everything a pass page shows.
struct PassFacts {
  std::string name;
  std::string station;
  /// The copy of the input in the pass folder (its file name) and the values file.
  std::string source_file;
  std::string values_file;
  bool wod = false;
  /// First and last reception, seconds since 1970 UTC; for a WOD file its start and end time.
  std::optional<int64_t> start;
  std::optional<int64_t> end;
  /// Frames per kind, in the order of kFrameRouteNames ("tlm1", "tlm2", "log", "digi", "other").
  std::array<int64_t, 5> frames{};
  int64_t tlm1_records = 0;
  int64_t tlm2_records = 0;
  int64_t wod_records = 0;
  std::optional<int64_t> first_obc;
  std::optional<int64_t> last_obc;
  std::string limits_source;
  std::vector<PassChannelHealth> health;
  /// The violations shown (at most kMaxPageViolations); violation_count counts all.
  std::vector<PassViolation> violations;
  int64_t violation_count = 0;
  std::vector<PassPlot> plots;
  std::vector<PassLogBox> boxes;
  std::vector<std::string> stations_heard;
  /// WOD information lines and load warnings, plain UTF-8.
  std::vector<std::string> info;
  std::vector<std::string> warnings;
};

/// A page lists this many violations at most; the values file holds every value.
inline constexpr size_t kMaxPageViolations = 1000;

/// The worst limit state among the pass's values.
LimitState WorstState(const PassFacts& facts);

/// The pass page, a complete HTML5 document with inline style and no script.
std::string PassPageHtml(const PassFacts& facts);

/// What the index keeps of a pass, read back from its folder's summary.
struct PassSummary {
  std::string name;
  std::string station;
  std::optional<int64_t> start;
  std::optional<int64_t> end;
  int64_t tlm1_records = 0;
  int64_t tlm2_records = 0;
  int64_t wod_records = 0;
  int64_t violation_count = 0;
  LimitState worst = LimitState::kNoLimits;
  /// The first plot, shown small in the index; empty for none.
  std::string thumbnail;
  /// The input's file name and size, which tell a rerun of the same file from another pass.
  std::string source_file;
  uint64_t source_bytes = 0;
};

PassSummary SummaryOf(const PassFacts& facts, uint64_t source_bytes);

/// The summary as a flat JSON object; ParsePassSummary reads it back (nullopt when it is not
/// one, so a broken summary leaves its folder out of the index rather than breaking it).
std::string PassSummaryJson(const PassSummary& summary);
std::optional<PassSummary> ParsePassSummary(std::string_view json);

/// The index of passes, newest first: by start time (passes without one last), then by name.
void SortPassesNewestFirst(std::vector<PassSummary>& passes);
std::string PassIndexHtml(std::vector<PassSummary> passes);

/// One channel's lowest and highest value on one UTC day of a trend.
struct TrendDay {
  std::string date;  ///< "2017-10-08"
  int slot = 0;
  std::string caption;
  std::string unit;
  double min = 0, max = 0;
  LimitState min_state = LimitState::kNoLimits, max_state = LimitState::kNoLimits;
};

/// Everything a trend page shows: the archive's values of some channels over a span.
struct TrendFacts {
  std::string station;
  /// The span asked for, seconds since 1970 UTC (on-board time); nullopt for open.
  std::optional<int64_t> from;
  std::optional<int64_t> to;
  std::vector<int> slots;
  /// Rows of the archive in the span (telemetry frames and WOD samples).
  int64_t rows = 0;
  std::string limits_source;
  /// Days in order, and within a day the channels in the order asked for.
  std::vector<TrendDay> days;
  /// The violations shown (at most kMaxPageViolations); violation_count counts all.
  std::vector<PassViolation> violations;
  int64_t violation_count = 0;
  std::vector<PassPlot> plots;
};

/// Adds the values of the archive's rows to facts: the days' extremes and the violations of
/// limits. obc_time[r] is row r's on-board time; values[r * slots.size() + c] is its value of
/// facts.slots[c], NaN where the row has none; wod[r] is 1 for a row of WOD samples.
void GatherTrend(const std::vector<int64_t>& obc_time, const std::vector<double>& values,
                 const std::vector<uint8_t>& wod, const LimitSet& limits, TrendFacts& facts);

/// The trend page, a complete HTML5 document with inline style and no script.
std::string TrendPageHtml(const TrendFacts& facts);

/// The name of a pass folder's summary file.
inline constexpr std::string_view kPassSummaryFile = "summary.json";

/// Swaps a complete staging folder into target's place in one step (the old folder, if any,
/// ends at staging and is removed), then syncs the parent folder.
Status ReplaceFolder(const std::filesystem::path& staging, const std::filesystem::path& target);

}  // namespace tervalis
