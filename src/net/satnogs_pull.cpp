#include "net/satnogs_pull.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "archive/satnogs_csv.h"
#include "model/time_helpers.h"

namespace tervalis {
namespace {

using Json = nlohmann::json;

// Longest piece of a server's text that goes into a message.
constexpr size_t kMaxQuotedText = 200;

// text without control characters, cut to kMaxQuotedText bytes, for a message of one line.
std::string OneLine(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (out.size() >= kMaxQuotedText) break;
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) out += c;
  }
  return out;
}

// What a refusing server said: the "detail" of a JSON answer, else its first line that is not
// blank.
std::string ServerText(const std::string& body) {
  const Json json = Json::parse(body, nullptr, false);
  if (json.is_object()) {
    const auto detail = json.find("detail");
    if (detail != json.end() && detail->is_string()) return OneLine(detail->get<std::string>());
  }
  size_t pos = 0;
  while (pos < body.size()) {
    size_t end = body.find('\n', pos);
    if (end == std::string::npos) end = body.size();
    const std::string line = OneLine(std::string_view(body).substr(pos, end - pos));
    if (line.find_first_not_of(' ') != std::string::npos) return line;
    pos = end + 1;
  }
  return {};
}

std::string AnswerText(const HttpAnswer& answer) {
  if (answer.status == 0) return answer.error;
  std::string text = "the server answered " + std::to_string(answer.status);
  if (const std::string said = ServerText(answer.body); !said.empty()) text += ": " + said;
  return text;
}

// "https://db.satnogs.org" of "https://db.satnogs.org/api/telemetry/?satellite=1".
std::string_view Origin(std::string_view url) {
  const size_t scheme = url.find("://");
  const size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  return url.substr(0, url.find_first_of("/?#", start));
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool DecodeHex(std::string_view hex, std::string& bytes) {
  if (hex.size() % 2 != 0) return false;
  bytes.clear();
  bytes.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = HexDigit(hex[i]);
    const int lo = HexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes += static_cast<char>(hi * 16 + lo);
  }
  return true;
}

void AddBadResult(FileImportReport& report, int64_t result, std::string reason) {
  ++report.bad_line_count;
  if (report.bad_lines.size() < FileImportReport::kMaxBadLines) {
    report.bad_lines.push_back({result, std::move(reason)});
  }
}

// A result's satellite number, when it gives one as a number or a text of digits.
std::optional<int64_t> NoradOf(const Json& result) {
  const auto id = result.find("norad_cat_id");
  if (id == result.end()) return std::nullopt;
  if (id->is_number_integer()) return id->get<int64_t>();
  if (id->is_string()) {
    const std::string text = id->get<std::string>();
    if (!text.empty() && text.size() < 10 &&
        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::stoll(text);
    }
  }
  return std::nullopt;
}

// Takes the frames of a page's results; the results that cannot be read, and frames longer
// than this satellite sends, are counted and skipped.
std::vector<ReceivedFrame> ReadResults(const Json& results, int64_t norad,
                                       const std::string& unnamed_station, PullReport& report) {
  std::vector<ReceivedFrame> frames;
  FileImportReport& counts = report.import;
  for (const Json& result : results) {
    const int64_t number = ++report.results;
    if (!result.is_object()) {
      AddBadResult(counts, number, "not an object");
      continue;
    }
    const auto frame = result.find("frame");
    if (frame == result.end() || !frame->is_string()) {
      AddBadResult(counts, number, "no frame");
      continue;
    }
    ReceivedFrame f;
    if (!DecodeHex(frame->get_ref<const std::string&>(), f.frame)) {
      AddBadResult(counts, number, "the frame is not hexadecimal");
      continue;
    }
    if (f.frame.empty()) {
      AddBadResult(counts, number, "the frame is empty");
      continue;
    }
    if (f.frame.size() > kMaxNetworkFrameBytes) {
      ++counts.long_frames_skipped;
      continue;
    }
    const auto time = result.find("timestamp");
    if (time == result.end() || !time->is_string()) {
      AddBadResult(counts, number, "no timestamp");
      continue;
    }
    const std::optional<int64_t> received = ParseServerTime(time->get_ref<const std::string&>());
    if (!received) {
      AddBadResult(counts, number,
                   "timestamp \"" + OneLine(time->get<std::string>()) + "\" is not a UTC time");
      continue;
    }
    f.received = *received;
    // The server is asked for one satellite; a frame of another is not this satellite's.
    if (const std::optional<int64_t> id = NoradOf(result); id && *id != norad) {
      AddBadResult(counts, number, "a frame of satellite " + std::to_string(*id));
      continue;
    }
    const auto observer = result.find("observer");
    if (observer != result.end() && observer->is_string() &&
        !OneLine(observer->get_ref<const std::string&>()).empty()) {
      f.station = OneLine(observer->get_ref<const std::string&>());
    } else {
      // Never "this station": the frame was received somewhere the server knows of.
      f.station = unnamed_station;
    }
    frames.push_back(std::move(f));
  }
  return frames;
}

// A page of results: an object with "results" and "next" (a URL or null), or a bare list.
bool ParsePage(const std::string& body, Json& results, std::string& next, std::string& why) {
  Json page = Json::parse(body, nullptr, false);
  next.clear();
  if (page.is_discarded()) {
    why = "not JSON";
    return false;
  }
  if (page.is_array()) {
    results = std::move(page);
    return true;
  }
  if (!page.is_object()) {
    why = "neither a list nor a page of results";
    return false;
  }
  const auto found = page.find("results");
  if (found == page.end() || !found->is_array()) {
    why = "no list of results";
    return false;
  }
  const auto link = page.find("next");
  if (link != page.end() && link->is_string()) next = link->get<std::string>();
  results = std::move(*found);
  return true;
}

// Asks for url until an answer comes that is neither busy nor a passing failure, waiting
// between. False, with the report's outcome and error set, when the pull has to stop.
bool Fetch(HttpClient& client, const std::string& url, const std::vector<std::string>& headers,
           const PullOptions& options, PullListener& listener, PullReport& report,
           HttpAnswer& answer) {
  int busy = 0;
  int failed = 0;
  for (;;) {
    answer = client.Get(url, headers);
    if (answer.status >= 200 && answer.status < 300) return true;
    const bool is_busy = answer.status == 429 || answer.status == 503;
    const bool passing = answer.status == 0 || answer.status == 408 || answer.status >= 500;
    int64_t wait = 0;
    std::string why;
    if (is_busy) {
      if (busy >= options.busy_retries) {
        report.outcome = PullOutcome::kGaveUp;
        report.error = AnswerText(answer) + "; given up after " + std::to_string(busy) + " retries";
        return false;
      }
      ++busy;
      // Without a Retry-After the waits double, as after a network error.
      wait = answer.retry_after_s > 0 ? answer.retry_after_s : int64_t{1} << std::min(busy - 1, 20);
      why = "the server is busy (" + std::to_string(answer.status) + ")";
    } else if (passing) {
      if (failed >= options.network_retries) {
        report.outcome = PullOutcome::kGaveUp;
        report.error =
            AnswerText(answer) + "; given up after " + std::to_string(failed) + " retries";
        return false;
      }
      ++failed;
      wait = int64_t{1} << std::min(failed - 1, 20);
      why = AnswerText(answer);
    } else {
      report.outcome = PullOutcome::kRefused;
      report.error = AnswerText(answer);
      return false;
    }
    wait = std::clamp<int64_t>(wait, 1, std::max<int64_t>(1, options.max_wait_s));
    ++report.retries;
    listener.Wait(std::chrono::seconds(wait), why);
  }
}

}  // namespace

void PullListener::Wait(std::chrono::seconds wait, std::string_view /*why*/) {
  std::this_thread::sleep_for(wait);
}

std::string PullUrl(const PullOptions& options) {
  std::string url = options.url;
  if (url.find('?') == std::string::npos) {
    url += '?';
  } else if (url.back() != '?' && url.back() != '&') {
    url += '&';
  }
  url += "satellite=" + std::to_string(options.norad);
  if (options.since) url += "&start=" + FormatIsoUtc(*options.since);
  return url;
}

std::optional<int64_t> ParseServerTime(std::string_view text) {
  if (text.size() < 19 || text[10] != 'T') return std::nullopt;
  std::optional<int64_t> time = ParseUtcTime(text.substr(0, 19));
  if (!time) return std::nullopt;
  std::string_view rest = text.substr(19);
  if (!rest.empty() && rest[0] == '.') {
    size_t digits = 1;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (digits == 1) return std::nullopt;
    rest.remove_prefix(digits);
  }
  if (rest.empty() || rest == "Z" || rest == "z") return time;
  // "+hh:mm" or "-hh:mm": the time is that far ahead of UTC (or behind it).
  const auto digit = [&](size_t i) { return rest[i] >= '0' && rest[i] <= '9'; };
  if (rest.size() != 6 || (rest[0] != '+' && rest[0] != '-') || !digit(1) || !digit(2) ||
      rest[3] != ':' || !digit(4) || !digit(5)) {
    return std::nullopt;
  }
  const int hours = (rest[1] - '0') * 10 + (rest[2] - '0');
  const int minutes = (rest[4] - '0') * 10 + (rest[5] - '0');
  if (hours > 23 || minutes > 59) return std::nullopt;
  const int64_t offset = hours * 3600 + minutes * 60;
  return rest[0] == '+' ? *time - offset : *time + offset;
}

Status PullFrames(ArchiveStore& archive, const PullOptions& options, PullListener& listener,
                  PullReport& report) {
  report = PullReport();
  report.url = PullUrl(options);
  HttpClient client(options.http);
  Importer importer(archive, std::string(kPulledSource));
  const std::vector<std::string> headers = {"Authorization: Token " + options.token,
                                            "Accept: application/json"};
  const std::string origin(Origin(report.url));
  const std::string unnamed_station = UrlHost(report.url);
  std::set<std::string> asked;
  std::string url = report.url;
  bool started = false;
  Status written;
  while (!url.empty()) {
    asked.insert(url);
    HttpAnswer answer;
    if (!Fetch(client, url, headers, options, listener, report, answer)) break;
    Json results;
    std::string next;
    std::string why;
    if (!ParsePage(answer.body, results, next, why)) {
      report.outcome = PullOutcome::kRefused;
      report.error = "page " + std::to_string(report.pages + 1) + " is no page of frames: " + why;
      break;
    }
    // The import starts with the first page that came, so that a pull refused at once leaves
    // nothing behind, and no write waits on the network.
    if (!started) {
      started = true;
      written = importer.StartReceived(report.url, std::string(kPullImportType), report.import);
      if (!written.ok()) break;
    }
    const std::vector<ReceivedFrame> frames =
        ReadResults(results, options.norad, unnamed_station, report);
    written = importer.AddReceivedFrames(frames, kPulledSource, report.import);
    if (!written.ok()) break;
    ++report.pages;
    listener.OnPage(report);
    // The token goes to the server it was given for, and nowhere else.
    if (!next.empty() && Origin(next) != origin) {
      report.outcome = PullOutcome::kRefused;
      report.error =
          "the next page is on another server (" + OneLine(Origin(next)) + "): not followed";
      break;
    }
    if (!next.empty() && asked.count(next) != 0) {
      report.outcome = PullOutcome::kRefused;
      report.error = "the next page is one asked for before: the server goes round in a circle";
      break;
    }
    url = std::move(next);
  }
  // Commits, or after a failed write (the import's start included) rolls back what is open.
  if (started) written = importer.FinishReceived(written, report.import);
  if (!written.ok()) {
    report.outcome = PullOutcome::kCannotWrite;
    report.error = written.text;
  }
  return written;
}

}  // namespace tervalis
