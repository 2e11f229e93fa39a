#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "archive/archive.h"
#include "archive/importer.h"
#include "model/status.h"
#include "net/http_client.h"

namespace tervalis {

/// Where frames are pulled from unless told otherwise.
inline constexpr std::string_view kSatnogsTelemetryUrl = "https://db.satnogs.org/api/telemetry/";
/// The source file name that pulled receptions are kept under, and the import's station.
inline constexpr std::string_view kPulledSource = "SatNOGS DB";
/// The type that archive stats lists a pull as.
inline constexpr std::string_view kPullImportType = "SatNOGS DB pull";

/// What to pull, and how patiently.
struct PullOptions {
  std::string url{kSatnogsTelemetryUrl};
  int64_t norad = 0;
  /// Frames received from this time on (seconds since 1970, UTC); all when unset.
  std::optional<int64_t> since;
  /// Sent as "Authorization: Token <token>".
  std::string token;
  HttpOptions http;
  /// A page answered 429 or 503 is asked for again after the wait the server asks for (its
  /// Retry-After, at least 1 s and at most max_wait_s), up to this many times.
  int busy_retries = 8;
  int64_t max_wait_s = 600;
  /// A page that meets a network error, a timeout, 408 or another 5xx answer is asked for again
  /// after 1 s, 2 s, 4 s ..., up to this many times.
  int network_retries = 4;
};

/// How a pull ended.
enum class PullOutcome : uint8_t {
  kDone,
  /// The server refused a page (401, 403, 404, another 4xx) or answered what is no page.
  kRefused,
  /// The server stayed unreachable or busy through every retry.
  kGaveUp,
  /// The archive could not be written.
  kCannotWrite,
};

/// What a pull did. import counts the frames as an import of files counts them: frames, new
/// frames, duplicates (frames held before, received by another station or at another time),
/// known receptions (pulled before), results that could not be read (bad_lines, numbered from
/// the pull's first result) and frames longer than this satellite sends.
struct PullReport {
  FileImportReport import;
  /// The first page's URL, as the import is recorded.
  std::string url;
  /// Pages read and committed.
  int64_t pages = 0;
  /// Results read, good or not.
  int64_t results = 0;
  /// Requests asked again after a wait.
  int64_t retries = 0;
  PullOutcome outcome = PullOutcome::kDone;
  /// Why the pull did not finish ("403 Forbidden: Invalid token."), empty when it did.
  std::string error;
};

/// What a pull reports as it goes.
class PullListener {
 public:
  virtual ~PullListener() = default;
  /// Waits before a request is made again; why says what the wait is for. Sleeps by default.
  virtual void Wait(std::chrono::seconds wait, std::string_view why);
  /// After each page has been committed.
  virtual void OnPage(const PullReport& /*report*/) {}
};

/// The first page's URL: url with satellite=NORAD and, when since is set, start=ISO time.
std::string PullUrl(const PullOptions& options);

/// Seconds since 1970 of an ISO 8601 UTC time as servers give it: "2026-12-13T02:15:07Z",
/// with or without fractional seconds (dropped) and with "Z", a "+hh:mm" offset or neither.
std::optional<int64_t> ParseServerTime(std::string_view text);

/// Pulls every page of frames from the server into archive (open for writing), following each
/// page's "next" link, and records the pull as one import. Each page is committed once read, so
/// a pull that ends early keeps the pages before. Results that cannot be read are skipped and
/// counted. The returned status fails only when the archive cannot be written; how the pull
/// ended is in report.outcome and report.error.
Status PullFrames(ArchiveStore& archive, const PullOptions& options, PullListener& listener,
                  PullReport& report);

}  // namespace tervalis
