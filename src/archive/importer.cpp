/*
 * Takes capture streams, network frame exports and WOD files into the archive. DetectImportType
 * picks the reader, by file name first and then by content. ImportFile and ImportBytes record an
 * import with StartImport, then the chosen reader passes frames through ImportListener, or samples
 * through WodImportListener, to AddFrame and AddWodPoint. Those buffer them until CountPending
 * commits a batch. Finish commits the rest, or rolls back after a failed write, then ends the
 * import and reports progress. Frames pulled from a server take StartReceived, then
 * AddReceivedFrames any number of times, then FinishReceived.
 */
#include "archive/importer.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "archive/satnogs_csv.h"
#include "capture/capture_load.h"
#include "capture/kiss_reader.h"
#include "capture/kiss_writer.h"
#include "model/byte_source.h"
#include "model/channel_rows.h"
#include "wod/wod_load.h"

namespace tervalis {
namespace {

// Lowers ASCII letters only, whatever the locale: 'K' (75) becomes 'k' (107).
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool SameNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return AsciiLower(x) == AsciiLower(y);
         });
}

// The size test comes first so that substr stays in range: "x.KSS" ends with ".kss", but "ss" is
// too short to.
bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         SameNoCase(text.substr(text.size() - suffix.size()), suffix);
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && SameNoCase(text.substr(0, prefix.size()), prefix);
}

// Every bad line is counted, but only the first kMaxBadLines reasons are kept, so a file of
// nothing but bad lines cannot grow the report without bound.
void AddBadLine(FileImportReport& report, int64_t line, std::string reason) {
  ++report.bad_line_count;
  if (report.bad_lines.size() < FileImportReport::kMaxBadLines) {
    report.bad_lines.push_back({line, std::move(reason)});
  }
}

// The bytes at a file's start that tell its type.
constexpr size_t kTypeHeadBytes = 4096;

}  // namespace

// The order of the tests decides overlaps. "west.csv" is a network export, because ".csv" is
// tested before "we", and "we1.kss" is a capture.
DetectedType DetectImportType(std::string_view file_name, std::string_view head, uint64_t size) {
  if (EndsWithNoCase(file_name, ".kss") || EndsWithNoCase(file_name, ".kiss")) {
    return {ImportType::kCapture, "named *.kss"};
  }
  if (EndsWithNoCase(file_name, ".csv")) return {ImportType::kNetworkCsv, "named *.csv"};
  if (StartsWithNoCase(file_name, "we")) return {ImportType::kWod, "named we*"};
  if (!head.empty() && static_cast<uint8_t>(head[0]) == kiss::kFend) {
    return {ImportType::kCapture, "starts with a KISS frame end"};
  }
  // The first line that holds a frame, past any comments and blank lines.
  std::string reason;
  std::string_view first_line;
  // find gives npos when no newline follows; min clamps it to head.size(), so an unterminated last
  // line is still looked at and pos then passes the end. If every line is a comment or blank,
  // first_line is left empty.
  for (size_t pos = 0; pos < head.size();) {
    const size_t end = std::min(head.find('\n', pos), head.size());
    first_line = head.substr(pos, end - pos);
    if (!IsNetworkNonFrameLine(first_line)) break;
    first_line = {};
    pos = end + 1;
  }
  // A line cut short by the head's 4096-byte limit may fail to parse here; the file then falls
  // through to the WOD test.
  if (!first_line.empty() && ParseNetworkFrameLine(first_line, reason)) {
    return {ImportType::kNetworkCsv, "first line is a time, '|' and a frame in hexadecimal"};
  }
  // Byte 10 is taken as the channel count n. What is left after the header and n more bytes must
  // be a whole number of 2n-byte blocks: with n = 4, a remainder of 40 bytes passes and 42 does
  // not. The test n > 0 also keeps the modulo from dividing by zero.
  if (head.size() >= kWodHeaderSize) {
    const uint64_t n = static_cast<uint8_t>(head[10]);
    if (n > 0 && size > kWodHeaderSize + n && (size - kWodHeaderSize - n) % (2 * n) == 0) {
      return {ImportType::kWod, "header's channel count fits the file size"};
    }
  }
  return {ImportType::kCapture, "not recognised, read as a capture"};
}

Importer::Importer(ArchiveStore& archive, std::string station)
    : archive_(archive), station_(std::move(station)) {}

void Importer::SetProgress(std::function<void(const ImportProgress&)> progress,
                           size_t files_total) {
  progress_ = std::move(progress);
  state_.files_total = files_total;
}

// Skips the call when under 250 ms have passed, unless forced. file_bytes_, the part of the
// current file read so far, is added only to the copy shown, because Finish adds the file's whole
// size to state_.
void Importer::Report(bool force) {
  if (!progress_) return;
  const auto now = std::chrono::steady_clock::now();
  if (!force && now - last_report_ < std::chrono::milliseconds(250)) return;
  last_report_ = now;
  state_.seconds = std::chrono::duration<double>(now - start_).count();
  ImportProgress shown = state_;
  shown.bytes += file_bytes_;
  progress_(shown);
}

// Frames are kept as offsets into one growing string rather than as views. Appending may
// reallocate pending_bytes_, which would leave earlier views dangling; CommitPending makes the
// views once nothing more is appended.
Status Importer::AddFrame(const ArchiveFrame& frame, FileImportReport& report) {
  PendingFrame p;
  p.offset = pending_bytes_.size();
  p.length = frame.bytes.size();
  p.kind = frame.kind;
  p.received = frame.received;
  p.source = source_;
  pending_bytes_.append(frame.bytes);
  pending_frames_.push_back(p);
  ++state_.frames;
  return CountPending(report);
}

Status Importer::AddWodPoint(int slot, int64_t obc_time, double value, FileImportReport& report) {
  pending_wod_.push_back({slot, obc_time, value, source_});
  return CountPending(report);
}

// Commits every kCommitEvery additions, so that a killed import keeps what came before.
Status Importer::CountPending(FileImportReport& report) {
  // Frames and WOD points count together. With 49,999 waiting, nothing happens; the 50,000th
  // addition commits.
  if (static_cast<int64_t>(pending_frames_.size() + pending_wod_.size()) < kCommitEvery) {
    return Status::Ok();
  }
  return CommitPending(report);
}

// On a failed write this returns with the batch still pending and the transaction open. Finish
// then rolls back and drops the batch. The report's counts change only after Commit succeeds, so
// they never count rolled-back rows.
Status Importer::CommitPending(FileImportReport& report) {
  if (Status s = archive_.Begin(); !s.ok()) return s;
  AddCounts counts;
  if (!pending_frames_.empty()) {
    std::vector<SourcedFrame> frames;
    frames.reserve(pending_frames_.size());
    const std::string_view bytes = pending_bytes_;
    for (const PendingFrame& p : pending_frames_) {
      frames.push_back({{bytes.substr(p.offset, p.length), p.kind, p.received}, p.source});
    }
    if (Status s = archive_.AddFrames(frames, counts); !s.ok()) return s;
  }
  int64_t new_points = 0;
  if (!pending_wod_.empty()) {
    if (Status s = archive_.AddWodPoints(pending_wod_, new_points); !s.ok()) return s;
  }
  if (Status s = archive_.Commit(); !s.ok()) return s;
  // The frames counted here include duplicates and known receptions; the archive's counts split
  // them out below.
  report.frames += static_cast<int64_t>(pending_frames_.size());
  report.frame_bytes += static_cast<int64_t>(pending_bytes_.size());
  for (const PendingFrame& p : pending_frames_) {
    ++report.frames_per_kind[static_cast<size_t>(p.kind)];
  }
  report.new_frames += counts.new_frames;
  report.duplicates += counts.duplicates;
  report.known_receptions += counts.same_receptions;
  report.wod_points += static_cast<int64_t>(pending_wod_.size());
  report.new_wod_points += new_points;
  DropPending();
  return Status::Ok();
}

void Importer::DropPending() {
  pending_bytes_.clear();
  pending_frames_.clear();
  pending_wod_.clear();
}

// Takes each frame of a capture load into the archive; a failed write ends the load.
class ImportListener : public CaptureListener {
 public:
  ImportListener(Importer& importer, FileImportReport& report, const ByteSource* in)
      : importer_(importer), report_(report), in_(in) {}

  // Once a write has failed, later frames are ignored. A network line's time takes precedence over
  // any timestamp record, and a capture never sets network_time.
  void OnFrame(const RawFrame& frame) override {
    if (!status.ok() || frame.bytes.empty()) return;
    ArchiveFrame f;
    f.bytes = frame.bytes;
    f.kind = frame.route;
    f.received = network_time ? network_time : Received(frame.time_text);
    status = importer_.AddFrame(f, report_);
  }
  bool WantsValues() const override { return false; }
  YieldAction Yield() override {
    // After a failed write nothing more can go in: the rest of the file is not read.
    if (!status.ok()) return YieldAction::kAbandon;
    // Byte progress is reported on every 1024th yield only (x & 1023 is 0 at multiples of 1024).
    // There is no source when frames come from memory lines, and then nothing is reported here.
    if (in_ != nullptr && (++yields_ & 1023) == 0) {
      importer_.file_bytes_ = in_->BytesConsumed();
      importer_.Report(false);
    }
    return YieldAction::kContinue;
  }

  Status status;
  /// The time of a network export's line, which dates its frame instead of a timestamp record.
  std::optional<int64_t> network_time;

 private:
  // The capture time of a timestamp record, "YYYY-MM-DD hh:mm:ss" in UTC; other texts give none.
  std::optional<int64_t> Received(std::string_view text) {
    // Consecutive frames usually share one timestamp text, so the last text and its time are
    // cached and parsed only when the text changes. A text that parses but is not exactly 19
    // characters, the length of "YYYY-MM-DD hh:mm:ss", gives no time.
    if (text != last_text_) {
      last_text_.assign(text);
      last_time_ = ParseUtcTime(text);
      if (last_time_ && text.size() != 19) last_time_.reset();
    }
    return last_time_;
  }

  Importer& importer_;
  FileImportReport& report_;
  const ByteSource* in_;
  uint64_t yields_ = 0;
  std::string last_text_;
  std::optional<int64_t> last_time_;
};

namespace {

// Routes a frame that another station received as the capture load routes it, from a reader
// state of its own so that no frame depends on those before it, and adds it.
Status AddNetworkFrame(ImportListener& listener, KissReaderState& reader, TelemetryStores& stores,
                       std::string_view frame, int64_t received) {
  // The reader is reset for each frame, so a frame's routing cannot depend on earlier lines. The
  // frame is wrapped as one KISS record and loaded from memory.
  reader = KissReaderState();
  const std::string record = EncodeKissRecord(0, frame);
  ByteSource in;
  in.OpenMemory(record);
  // Set before the load so that OnFrame dates the frame by its line's time.
  listener.network_time = received;
  LoadKissStream(in, reader, stores, listener);
  return listener.status;
}

}  // namespace

// A pull has no detected type. The caller's type text is kept as the reason, and StartImport
// records that text as the import's type.
Status Importer::StartReceived(const std::string& path, const std::string& type,
                               FileImportReport& report) {
  report = FileImportReport();
  report.path = path;
  report.detected = {ImportType::kNetworkCsv, type};
  return StartImport(path, path, type, report);
}

Status Importer::AddReceivedFrames(const std::vector<ReceivedFrame>& frames,
                                   std::string_view source, FileImportReport& report) {
  auto reader = std::make_unique<KissReaderState>();
  auto stores = std::make_unique<TelemetryStores>();
  ImportListener listener(*this, report, nullptr);
  for (const ReceivedFrame& f : frames) {
    // The source is looked up for each frame's own station, and AddFrame stamps pending frames
    // with source_. Frames of several stations in one call therefore get different sources.
    if (Status s = archive_.SourceId(f.station, source, source_); !s.ok()) return s;
    if (Status s = AddNetworkFrame(listener, *reader, *stores, f.frame, f.received); !s.ok()) {
      return s;
    }
  }
  // Committing at the end of each call keeps this batch even if a later call or FinishReceived
  // fails.
  return CommitPending(report);
}

Status Importer::FinishReceived(Status status, FileImportReport& report) {
  return Finish(status, report);
}

Status Importer::ImportFile(const std::filesystem::path& path, FileImportReport& report) {
  report = FileImportReport();
  report.path = path.string();
  const std::string name = path.filename().string();
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // A missing path, or one that is not a regular file, is an error in the report rather than a
  // failed status, so that a run over many files goes on. Finish still counts the file as done.
  if (!std::filesystem::is_regular_file(status)) {
    report.error = std::filesystem::exists(status) ? "not a regular file" : "no such file";
    return Finish(Status::Ok(), report);
  }
  report.bytes = std::filesystem::file_size(path, ec);
  // The file is opened once: its first bytes tell its type, and the same source reads on.
  ByteSource in;
  if (!in.OpenFile(path)) {
    report.error = in.Error();
    return Finish(Status::Ok(), report);
  }
  // Fill loads the first buffer; the type is told from at most 4096 of its bytes, and reading then
  // resumes from the same position.
  in.Fill();
  const size_t head = std::min(static_cast<size_t>(in.End() - in.Pos()), kTypeHeadBytes);
  report.detected = DetectImportType(
      name, std::string_view(reinterpret_cast<const char*>(in.Pos()), head), report.bytes);
  // The source is named by the file name alone, not its directory.
  if (Status s = archive_.SourceId(station_, name, source_); !s.ok()) return s;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec).lexically_normal();
  // When absolute() fails, the path as given is recorded instead.
  if (Status s = StartImport(report.path, ec ? report.path : absolute.string(), report); !s.ok()) {
    return s;
  }

  // Captures are read as they stream in; the other kinds are small enough to read whole.
  if (report.detected.type == ImportType::kCapture) {
    return Finish(ImportCapture(in, report), report);
  }
  std::string bytes;
  // A read error is recorded, and whatever was read before it is still imported.
  if (!in.AppendRest(bytes)) report.error = in.Error();
  return Finish(report.detected.type == ImportType::kWod ? ImportWod(name, bytes, report)
                                                         : ImportNetworkCsv(bytes, report),
                report);
}

Status Importer::ImportBytes(std::string_view name, std::string_view bytes,
                             FileImportReport& report) {
  report = FileImportReport();
  report.path.assign(name);
  report.bytes = bytes.size();
  report.detected = DetectImportType(name, bytes.substr(0, kTypeHeadBytes), bytes.size());
  if (Status s = archive_.SourceId(station_, name, source_); !s.ok()) return s;
  if (Status s = StartImport(report.path, report.path, report); !s.ok()) return s;
  Status s;
  // The same choice as ImportFile makes, but a capture is read from memory.
  switch (report.detected.type) {
    case ImportType::kCapture: {
      ByteSource in;
      in.OpenMemory(bytes);
      s = ImportCapture(in, report);
      break;
    }
    case ImportType::kWod:
      s = ImportWod(name, bytes, report);
      break;
    case ImportType::kNetworkCsv:
      s = ImportNetworkCsv(bytes, report);
      break;
  }
  return Finish(s, report);
}

// Records the file as an import of its own, so that what it adds can be removed again.
Status Importer::StartImport(const std::string& path, std::string absolute_path,
                             FileImportReport& report) {
  return StartImport(path, std::move(absolute_path),
                     std::string(kImportTypeNames[static_cast<size_t>(report.detected.type)]),
                     report);
}

// The start time is in whole seconds since 1970. import_id stays 0 when the archive refuses the
// import.
Status Importer::StartImport(const std::string& path, std::string absolute_path,
                             const std::string& type, FileImportReport& report) {
  ArchiveImport import;
  import.path = path;
  import.absolute_path = std::move(absolute_path);
  import.station = station_;
  import.type = type;
  import.started = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  Status s = archive_.StartImport(import);
  report.import_id = s.ok() ? import.id : 0;
  return s;
}

// Commits what the file added, or after a failed write drops what was not committed.
Status Importer::Finish(Status status, FileImportReport& report) {
  // Pending rows are committed only when the reader succeeded. Any failure, whether the reader's
  // or the commit's, rolls back. Pending rows are dropped either way, so the next file starts
  // empty. file_bytes_ is reset so that the whole-file size added next is not counted twice.
  if (status.ok()) status = CommitPending(report);
  if (!status.ok()) archive_.Rollback();
  DropPending();
  archive_.EndImport();
  file_bytes_ = 0;
  state_.bytes += report.bytes;
  ++state_.files_done;
  Report(true);
  return status;
}

Status Importer::ImportCapture(ByteSource& in, FileImportReport& report) {
  auto reader = std::make_unique<KissReaderState>();
  auto stores = std::make_unique<TelemetryStores>();
  ImportListener listener(*this, report, &in);
  CaptureLoadStats stats;
  LoadKissStream(in, *reader, *stores, listener, &stats);
  // A read error goes into the report, but only a failed write fails the returned status.
  if (!in.Error().empty()) report.error = in.Error();
  if (std::string w = NoCaptureWarning(report.path, stats); !w.empty()) {
    report.warnings.push_back(std::move(w));
  }
  return listener.status;
}

Status Importer::ImportNetworkCsv(std::string_view bytes, FileImportReport& report) {
  auto reader = std::make_unique<KissReaderState>();
  auto stores = std::make_unique<TelemetryStores>();
  ImportListener listener(*this, report, nullptr);
  std::string reason;
  int64_t line_number = 0;
  size_t pos = 0;
  // Lines split on '\n' and are numbered from 1. A last line without a newline is still read.
  while (pos < bytes.size()) {
    size_t end = bytes.find('\n', pos);
    if (end == std::string_view::npos) end = bytes.size();
    const std::string_view line = bytes.substr(pos, end - pos);
    pos = end + 1;
    ++line_number;
    if (IsNetworkNonFrameLine(line)) continue;
    bool too_long = false;
    const std::optional<NetworkFrameLine> parsed = ParseNetworkFrameLine(line, reason, &too_long);
    // An overlong frame is skipped and counted apart, before the parse result is looked at, so it
    // is never listed as a bad line.
    if (too_long) {
      ++report.long_frames_skipped;
      continue;
    }
    if (!parsed) {
      AddBadLine(report, line_number, reason);
      continue;
    }
    if (Status s = AddNetworkFrame(listener, *reader, *stores, parsed->frame, parsed->received);
        !s.ok()) {
      return s;
    }
    // Progress is reported every 1024 lines, with the bytes up to the end of the current line.
    if ((line_number & 1023) == 0) {
      file_bytes_ = pos;
      Report(false);
    }
  }
  return Status::Ok();
}

// Takes each complete sample of a WOD file as a point of the channel its column names.
class WodImportListener : public WodListener {
 public:
  WodImportListener(Importer& importer, FileImportReport& report, std::vector<uint8_t> slots,
                    std::function<Status(int, int64_t, double)> add)
      : report_(report), slots_(std::move(slots)), add_(std::move(add)) {
    (void)importer;
  }
  // The values a record does have are still added. A record missing any value is listed once,
  // under its record number rather than a line number.
  void OnRecord(const DecodedWodRecord& record) override {
    if (!status.ok()) return;
    bool complete = true;
    for (int j = 0; j < record.value_count && status.ok(); ++j) {
      if (!record.values[j]) {
        complete = false;
        continue;
      }
      status = add_(slots_[static_cast<size_t>(j)], record.obc_time, *record.values[j]);
    }
    if (!complete) {
      AddBadLine(report_, record.number,
                 "record " + std::to_string(record.number) + " is cut short by the file's end");
    }
  }
  Status status;

 private:
  FileImportReport& report_;
  std::vector<uint8_t> slots_;
  std::function<Status(int, int64_t, double)> add_;
};

Status Importer::ImportWod(std::string_view name, std::string_view bytes,
                           FileImportReport& report) {
  // Too short to hold a header: an error in the report, not a failed status.
  if (bytes.size() < kWodHeaderSize) {
    report.error = "shorter than a WOD header";
    return Status::Ok();
  }
  // The slot list as the WOD load reads it: an entry past the end of the file is slot 0.
  const int n = static_cast<uint8_t>(bytes[10]);
  std::vector<uint8_t> slots(static_cast<size_t>(n));
  for (int i = 1; i <= n; ++i) {
    const size_t offset = static_cast<size_t>(10 + i);
    slots[i - 1] = offset < bytes.size() ? static_cast<uint8_t>(bytes[offset]) : 0;
  }
  // Judged first, from the header and the stored records alone, so that a refused file adds
  // nothing.
  {
    // The first pass loads into stores that are thrown away, with no listener, so judging adds no
    // points. SetForce(true) imports the file even when it looks implausible.
    auto stores = std::make_unique<TelemetryStores>();
    ChannelRowTexts rows;
    const WodLoadResult judged = LoadWodBytes(name, bytes, *stores, rows,
                                              [](const CivilDateTime&) { return std::string(); });
    for (const std::string& w : judged.warnings) {
      report.warnings.push_back(report.path + ": " + w);
    }
    if (WodLooksImplausible(judged) && !force_) {
      report.refused = true;
      report.error = "not imported: it does not look like a WOD file";
      return Status::Ok();
    }
  }
  // The second pass adds each sample as a pending point under its column's slot; it may commit
  // along the way through CountPending.
  WodImportListener listener(*this, report, slots, [&](int slot, int64_t t, double v) {
    return AddWodPoint(slot, t, v, report);
  });
  auto stores = std::make_unique<TelemetryStores>();
  ChannelRowTexts rows;
  const WodLoadResult result = LoadWodBytes(
      name, bytes, *stores, rows, [](const CivilDateTime&) { return std::string(); }, &listener);
  // A load error is recorded in the report; the returned status reflects only the archive writes.
  if (!result.status.ok()) report.error = result.status.text;
  return listener.status;
}

}  // namespace tervalis
