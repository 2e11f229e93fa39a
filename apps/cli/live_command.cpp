#include "cli/live_command.h"

#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "archive/live_archiver.h"
#include "cli/cli_support.h"
#include "cli/json_writer.h"
#include "cli/program_settings.h"
#include "live/live_session.h"
#include "live/live_status.h"
#include "live/tnc_link.h"
#include "model/archive_location.h"
#include "model/limit_check.h"
#include "model/limits_source.h"
#include "model/time_helpers.h"
#include "net/forwarder.h"

namespace tervalis::cli {
namespace {

namespace fs = std::filesystem;

struct LiveArgs {
  std::string source;
  std::string record;
  std::string frames;
  std::string seconds;
  std::string format = "ndjson";
  std::string limits;
  std::string db;
  std::string station;
  bool no_archive = false;
  bool forward = false;
  std::vector<std::string> forward_to;
};

[[noreturn]] void Fail(const std::string& message) { throw CliFailure(message); }

int64_t ParseCount(const std::string& text, const char* name) {
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 1) {
    Fail(std::string(name) + " must be a whole number of at least 1, not \"" + text + "\"");
  }
  return value;
}

// "2026-12-13T02:15:00.123Z".
std::string IsoUtcMs(int64_t ms) {
  std::string text = FormatIsoUtc(ms / 1000);
  char frac[8];
  std::snprintf(frac, sizeof frac, ".%03d", static_cast<int>(ms % 1000));
  return text.insert(text.size() - 1, frac);
}

// A folder: one that exists, or a path written with a closing "/". Anything else is a file.
RecordTarget Target(const std::string& path) {
  if (path.empty()) return {};
  std::error_code ec;
  if (path.ends_with('/') || fs::is_directory(path, ec)) {
    return {RecordTarget::Kind::kFolder, path};
  }
  return {RecordTarget::Kind::kFile, path};
}

// Starts `tervalis --pass-page RECORDING --out FOLDER` for every pass that ends, as a child
// process: the page is drawn by the window program, and the live feed never waits for it. Pages
// are made one at a time, in the order their passes ended, so two never rebuild the index at once.
class PassPageLauncher {
 public:
  PassPageLauncher(fs::path folder, std::string station)
      : folder_(std::move(folder)), station_(std::move(station)) {}
  PassPageLauncher(const PassPageLauncher&) = delete;
  PassPageLauncher& operator=(const PassPageLauncher&) = delete;

  // The window program beside tervalis-cli (or in a build tree's tervalis/ folder); empty when
  // neither is there.
  static fs::path WindowProgram() {
    for (const fs::path& p : {ProgramDir() / "tervalis", ProgramDir() / "tervalis" / "tervalis"}) {
      if (::access(p.c_str(), X_OK) == 0 && !fs::is_directory(p)) return p;
    }
    return {};
  }

  // Queues the page of a recording; it starts when the pages before it have finished.
  void Launch(const fs::path& recording) {
    const std::lock_guard<std::mutex> lock(mutex_);
    waiting_.push_back(recording);
    CollectLocked(false);
  }

  // Collects a page that has finished, says if it failed, and starts the next; with wait, makes
  // every queued page before it returns.
  void Reap(bool wait) {
    const std::lock_guard<std::mutex> lock(mutex_);
    CollectLocked(wait);
  }

 private:
  void CollectLocked(bool wait) {
    for (;;) {
      if (child_ != 0) {
        int raw = 0;
        const pid_t done = ::waitpid(child_, &raw, wait ? 0 : WNOHANG);
        if (done == 0) return;
        if (done == child_ && !(WIFEXITED(raw) && WEXITSTATUS(raw) == 0)) {
          std::fprintf(stderr, "tervalis-cli: the pass page of %s failed (%s %d)\n",
                       DisplayText(child_recording_.string()).c_str(),
                       WIFEXITED(raw) ? "exit status" : "signal",
                       WIFEXITED(raw) ? WEXITSTATUS(raw) : WTERMSIG(raw));
        }
        child_ = 0;
      }
      if (waiting_.empty()) return;
      const fs::path recording = std::move(waiting_.front());
      waiting_.pop_front();
      Start(recording);
    }
  }

  void Start(const fs::path& recording) {
    const fs::path program = WindowProgram();
    if (program.empty()) {
      std::fprintf(stderr,
                   "tervalis-cli: no pass page of %s: the window program tervalis is not beside "
                   "tervalis-cli\n",
                   DisplayText(recording.string()).c_str());
      return;
    }
    std::vector<std::string> words = {program.string(), "--pass-page", recording.string(), "--out",
                                      folder_.string()};
    if (!station_.empty()) words.insert(words.end(), {"--station", station_});
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // The child prints its folder on stdout, which belongs to the frames here: it goes to
    // stderr. It takes no signal mask from the feed and no Ctrl-C from the terminal, so a page
    // under way is finished.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, 2, 1);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (error != 0) {
      std::fprintf(stderr, "tervalis-cli: no pass page of %s: cannot start %s: %s\n",
                   DisplayText(recording.string()).c_str(), DisplayText(program.string()).c_str(),
                   std::strerror(error));
      return;
    }
    child_ = pid;
    child_recording_ = recording;
  }

  fs::path folder_;
  std::string station_;
  std::mutex mutex_;
  std::deque<fs::path> waiting_;
  pid_t child_ = 0;
  fs::path child_recording_;
};

class Printer : public LiveSessionListener, public TncLinkListener {
 public:
  Printer(const LiveArgs& args, LiveSession*& session, TncLink*& link, int64_t max_frames,
          const LimitSet* limits, LiveArchiver* archiver)
      : json_(out_),
        ndjson_(args.format == "ndjson"),
        tnc_label_(ParseTncSource(args.source).value_or(TncSource{}).Label()),
        label_(DisplayText(tnc_label_)),
        session_(session),
        link_(link),
        max_frames_(max_frames),
        limits_(limits),
        archiver_(archiver) {}

  void OnLinkEvent(const LinkEvent& e) override {
    // A loss is said once, with the wait that follows it: "connection refused, retrying in 4 s".
    if (e.state == LinkState::kLost) {
      lost_reason_ = e.reason;
      return;
    }
    const std::string text = LinkStateText(e.state, lost_reason_, e.wait_seconds);
    if (e.state != LinkState::kWaiting) lost_reason_.clear();
    std::fprintf(stderr, "tervalis-cli: TNC %s: %s\n", label_.c_str(), text.c_str());
  }
  void OnKissFrame(uint8_t command, std::string_view content) override {
    const std::lock_guard<std::mutex> lock(session_mutex_);
    session_->OnKissFrame(command, content);
  }

  /// Ends the pass when the feed has been silent for the pass gap. Any thread may call it.
  void EndPassIfQuiet() {
    const std::lock_guard<std::mutex> lock(session_mutex_);
    session_->EndPassIfQuiet();
  }
  void OnOversizedFrame(uint64_t total) override {
    std::fprintf(stderr, "tervalis-cli: TNC %s: a frame past 64 KiB dropped (%llu so far)\n",
                 label_.c_str(), static_cast<unsigned long long>(total));
  }

  void OnNoKissFrames(const std::string& hint) override {
    // Said once a run: a port that is not KISS would repeat it at every reconnection.
    if (hinted_) return;
    hinted_ = true;
    std::fprintf(stderr, "tervalis-cli: %s\n", DisplayText(hint).c_str());
  }

  void OnPassEnded(const fs::path& file) override {
    if (pages != nullptr && !file.empty()) pages->Launch(file);
  }
  void OnPassStarted(const fs::path& file) override {
    if (!file.empty())
      std::fprintf(stderr, "tervalis-cli: recording to %s\n", DisplayText(file.string()).c_str());
  }
  /// Where the pages of ended passes go; nullptr for none.
  PassPageLauncher* pages = nullptr;

  void OnRecordingStatus(const Status& s) override {
    if (s.ok()) {
      std::fprintf(stderr, "tervalis-cli: recording again\n");
      return;
    }
    recording_failed = true;
    std::fprintf(stderr, "tervalis-cli: recording: %s: %s\n",
                 DisplayText(session_->Recorder().Target().path.string()).c_str(), s.text.c_str());
  }

  void OnFrame(const LiveFrame& f) override {
    if (archiver_ != nullptr) {
      // Frames go in a second's worth at a time (the waiting thread stores what a quiet spell
      // leaves), so a burst costs one transaction per thousand frames, not one per frame.
      const std::lock_guard<std::mutex> lock(archive_mutex_);
      archiver_->Add(f.content, f.kind, f.received_ms,
                     LiveSourceName(session_->Recorder().CurrentFile(), tnc_label_));
      if (archiver_->Queued() >= kArchiveBatch ||
          std::chrono::steady_clock::now() - last_try_ >= kArchiveEvery) {
        FlushArchiveLocked();
      }
    }
    try {
      if (ndjson_) {
        WriteJson(f);
      } else {
        WriteText(f);
      }
      // One line at a time, so that a reader such as jq sees each frame as it comes.
      out_.Flush();
    } catch (const CliFailure&) {
      failure = std::current_exception();
      link_->Stop();
      return;
    }
    if (max_frames_ > 0 && static_cast<int64_t>(f.seq) >= max_frames_) link_->Stop();
  }

  /// Stores the frames waiting for the archive, and says on stderr when that starts or stops
  /// working. Any thread may call it.
  void FlushArchive() {
    if (archiver_ == nullptr) return;
    const std::lock_guard<std::mutex> lock(archive_mutex_);
    FlushArchiveLocked();
  }

  static constexpr size_t kArchiveBatch = 1000;
  static constexpr std::chrono::seconds kArchiveEvery{1};

  bool recording_failed = false;
  /// A failed write of standard output, raised again once the link has stopped.
  std::exception_ptr failure;

 private:
  void FlushArchiveLocked() {
    last_try_ = std::chrono::steady_clock::now();
    archiver_->Flush();
    const std::string problem = archiver_->ProblemText();
    if (problem == archive_problem_) return;
    archive_problem_ = problem;
    std::fprintf(stderr, "tervalis-cli: %s\n",
                 problem.empty() ? "archiving again" : DisplayText(problem).c_str());
  }

  void WriteLine(LogBox box, std::string_view line) {
    json_.Key("box");
    json_.String(kLogBoxCaptions[static_cast<size_t>(box)]);
    json_.Key("line");
    json_.Win1252String(line);
  }

  void WriteJson(const LiveFrame& f) {
    json_.BeginObject(JsonWriter::Layout::kInline);
    json_.Key("seq");
    json_.Integer(static_cast<long long>(f.seq));
    json_.Key("received_utc");
    json_.String(IsoUtcMs(f.received_ms));
    json_.Key("kind");
    json_.String(FrameRouteName(f.kind));
    if (f.kind == LiveKind::kTlm1 || f.kind == LiveKind::kTlm2) {
      json_.Key("record");
      json_.Integer(f.record);
      json_.Key("obc_time");
      json_.Integer(f.obc_time);
      json_.Key("time_text");
      json_.Win1252String(f.time_text);
      json_.Key("values");
      json_.BeginArray(JsonWriter::Layout::kInline);
      for (double v : f.values) json_.Number(v);
      json_.End();
      if (limits_ != nullptr) WriteViolations(f);
    }
    // The frame's box and line; a frame that fed more than one box lists them all in "lines".
    if (!f.lines.empty()) {
      const auto& [box, line] = f.kind == LiveKind::kLog ? FirstLog(f) : f.lines.front();
      WriteLine(box, line);
    }
    if (f.lines.size() > 1) {
      json_.Key("lines");
      json_.BeginArray(JsonWriter::Layout::kInline);
      for (const auto& [box, line] : f.lines) {
        json_.BeginObject(JsonWriter::Layout::kInline);
        WriteLine(box, line);
        json_.End();
      }
      json_.End();
    }
    json_.End();
  }

  // "limits": the frame's values outside their limits, in slot order; absent when there are none.
  void WriteViolations(const LiveFrame& f) {
    const int first_slot = f.kind == LiveKind::kTlm1 ? 0 : kTlm1Channels;
    const std::vector<LimitViolation> violations = CheckFrameValues(*limits_, first_slot, f.values);
    if (violations.empty()) return;
    json_.Key("limits");
    json_.BeginArray(JsonWriter::Layout::kInline);
    for (const LimitViolation& v : violations) {
      json_.BeginObject(JsonWriter::Layout::kInline);
      json_.Key("slot");
      json_.Integer(v.slot);
      json_.Key("value");
      json_.Number(v.value);
      json_.Key("state");
      json_.String(LimitStateName(v.state));
      json_.Key("bound");
      json_.Number(v.bound);
      json_.End();
    }
    json_.End();
  }

  static const std::pair<LogBox, std::string>& FirstLog(const LiveFrame& f) {
    for (const auto& l : f.lines) {
      if (l.first != LogBox::kDigi) return l;
    }
    return f.lines.front();
  }

  void WriteText(const LiveFrame& f) {
    std::string text = "#" + std::to_string(f.seq) + " " + IsoUtcMs(f.received_ms) + " " +
                       std::string(FrameRouteName(f.kind));
    if (f.kind == LiveKind::kTlm1 || f.kind == LiveKind::kTlm2) {
      text += " record " + std::to_string(f.record) + ", OBC time " + FormatIsoUtc(f.obc_time);
    }
    out_.Write(text);
    out_.Write('\n');
    for (const auto& [box, line] : f.lines) {
      out_.Write("  ");
      out_.Write(kLogBoxCaptions[static_cast<size_t>(box)]);
      out_.Write(": ");
      out_.Write(TerminalText(line));
      out_.Write('\n');
    }
  }

  Output out_;
  JsonWriter json_;
  bool ndjson_;
  std::string tnc_label_;
  std::string label_;
  // Why the link was last lost, said with the wait that follows.
  std::string lost_reason_;
  LiveSession*& session_;
  TncLink*& link_;
  int64_t max_frames_;
  const LimitSet* limits_;
  LiveArchiver* archiver_;
  std::mutex archive_mutex_;
  std::mutex session_mutex_;
  std::chrono::steady_clock::time_point last_try_ = std::chrono::steady_clock::now();
  std::string archive_problem_;
  bool hinted_ = false;
};

// The callsign the frames are archived under: --station, else conf.ini's CALLSIGN, in capitals;
// empty when neither names one. Something that is not a callsign ends the run.
std::string StationCallsign(const LiveArgs& args) {
  std::string callsign = args.station;
  std::string given = "--station";
  if (callsign.empty()) {
    const Settings& settings = ProgramSettings();
    callsign = settings.values.callsign.value_or("");
    if (callsign.empty()) return {};
    given = settings.origin.at("CALLSIGN").string() + ": CALLSIGN";
  }
  for (char& c : callsign) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (const std::string problem = CallsignProblem(callsign); !problem.empty()) {
    Fail(DisplayText(given) + " \"" + DisplayText(callsign) + "\" is not a callsign: " + problem);
  }
  return callsign;
}

// The archive a run adds its frames to: --db, else the program's archive when conf.ini's
// ARCHIVE_LIVE says so or, without it, when that archive exists. nullptr for none.
// Forwarding archives every frame first, so it makes the archive when missing.
std::unique_ptr<LiveArchiver> OpenLiveArchive(const LiveArgs& args,
                                              const LiveForwarding& forwarding) {
  const std::string station = StationCallsign(args);
  if (args.no_archive) return nullptr;
  fs::path path = args.db;
  if (path.empty()) {
    path = forwarding.Wanted() ? ArchivePath("") : fs::path();
    if (path.empty()) {
      try {
        path = ArchivePath("");
      } catch (const CliFailure&) {
        return nullptr;
      }
      if (!ArchiveLiveWanted(ProgramSettings().values.archive_live, path)) return nullptr;
    }
  }
  auto archiver = std::make_unique<LiveArchiver>(station);
  if (forwarding.Wanted()) {
    archiver->ForwardTo(forwarding.options.station.servers,
                        HoldWhileUnsynced(forwarding.forward_unsynced, SystemClockSynchronised));
  }
  const Status s = archiver->Open(path.string());
  // An archive that cannot be written yet (another program is writing to it) takes the frames
  // once it can; the printer says so as it tries.
  if (s.ok() || s.code == StatusCode::kCannotWrite) {
    std::fprintf(stderr, "tervalis-cli: archiving to %s\n",
                 DisplayText(ShownLocation(path.string())).c_str());
    return archiver;
  }
  // A file that is not an archive: one asked for by name ends the run, the program's own one
  // only adds to a run and is left out.
  if (!args.db.empty() || forwarding.Wanted()) cli::Fail(ShownLocation(path.string()), s);
  std::fprintf(stderr, "tervalis-cli: %s\n", DisplayText(archiver->ProblemText()).c_str());
  return nullptr;
}

std::string JoinServers(const std::vector<std::string>& servers) {
  std::string text;
  for (const std::string& s : servers) text += (text.empty() ? "" : " ") + s;
  return text;
}

// Says on stderr when forwarding meets trouble or gets over it: a server that waits after a
// failure or refuses every frame, frames held for the clock. Counts alone are not repeated.
void ReportForwarding(const Forwarder& forwarder, std::string& said) {
  std::string notes;
  for (const ForwardServerStatus& s : forwarder.Snapshot()) {
    std::string note;
    if (!s.problem.empty()) {
      note = s.problem;
    } else if (s.refusing) {
      note = UrlHost(s.url) + " refuses every frame: " + s.last_answer;
    } else if (s.retry_at_ms != 0) {
      note = UrlHost(s.url) + ": " + s.last_answer + ", trying again later";
    } else if (s.held > 0) {
      note = "frames are held: the clock is not synchronised (forward --release-held sends them)";
    }
    if (!note.empty()) notes += (notes.empty() ? "" : "; ") + note;
  }
  if (notes == said) return;
  std::fprintf(stderr, "tervalis-cli: forwarding: %s\n",
               notes.empty() ? "sending again" : DisplayText(notes).c_str());
  said = notes;
}

void RunLive(const LiveArgs& args) {
  std::string error;
  const std::optional<TncSource> source = ParseTncSource(args.source, &error);
  if (!source) Fail(DisplayText(args.source) + ": " + error);
  const int64_t max_frames = args.frames.empty() ? 0 : ParseCount(args.frames, "--frames");
  const int64_t seconds = args.seconds.empty() ? 0 : ParseCount(args.seconds, "--seconds");
  std::optional<LoadedLimits> limits;
  if (!args.limits.empty()) {
    limits = LoadLimits(fs::path(args.limits));
    if (!limits->status.ok()) cli::Fail(limits->source, limits->status);
    for (const std::string& problem : limits->problems) {
      std::fprintf(stderr, "tervalis-cli: %s\n", DisplayText(problem).c_str());
    }
  }

  // SIGINT and SIGTERM end the run through one thread that waits for them (or for the time
  // limit), so that the recording is flushed and closed before the program exits. SIGUSR1
  // wakes that thread when the run ends otherwise.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGUSR1);
  sigset_t old_mask;
  pthread_sigmask(SIG_BLOCK, &signals, &old_mask);

  std::unique_ptr<LiveArchiver> archiver;
  std::unique_ptr<Forwarder> forwarder;
  try {
    const LiveForwarding forwarding =
        LiveForwardingFromSettings(ProgramSettings().values, args.forward, args.forward_to);
    if (!forwarding.problem.empty()) Fail("cannot forward: " + forwarding.problem);
    if (args.forward && !forwarding.Wanted()) {
      Fail("cannot forward: no server: set FORWARD in conf.ini or give --forward-to URL");
    }
    if (forwarding.Wanted() && args.no_archive) {
      Fail("--no-archive: forwarding archives every frame first");
    }
    archiver = OpenLiveArchive(args, forwarding);
    if (forwarding.Wanted()) {
      // The archive may still be busy with another writer; the forwarder then waits for it.
      forwarder = std::make_unique<Forwarder>(archiver->Location(), forwarding.options);
      if (const Status s = forwarder->Start(false); !s.ok())
        cli::Fail(ShownLocation(archiver->Location()), s);
      std::fprintf(stderr, "tervalis-cli: forwarding to %s\n",
                   DisplayText(JoinServers(forwarding.options.station.servers)).c_str());
    }
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    throw;
  }
  auto reader = std::make_unique<KissReaderState>();
  auto stores = std::make_unique<TelemetryStores>();
  LiveSession* session_ptr = nullptr;
  TncLink* link_ptr = nullptr;
  Printer printer(args, session_ptr, link_ptr, max_frames, limits ? &limits->limits : nullptr,
                  archiver.get());
  // conf.ini's PASS_PAGES: a page of every recorded pass that ends.
  std::unique_ptr<PassPageLauncher> pages;
  if (const auto& folder = ProgramSettings().values.pass_pages; folder && !args.record.empty()) {
    pages = std::make_unique<PassPageLauncher>(*folder, StationCallsign(args));
    printer.pages = pages.get();
    if (PassPageLauncher::WindowProgram().empty()) {
      std::fprintf(stderr,
                   "tervalis-cli: PASS_PAGES: the window program tervalis is not beside "
                   "tervalis-cli: no pass pages\n");
    }
  }
  LiveSessionOptions options;
  options.record = Target(args.record);
  if (const auto& gap = ProgramSettings().values.pass_gap_minutes) {
    options.pass_gap = std::chrono::minutes(*gap);
  }
  LiveSession session(options, *reader, *stores, printer);
  session_ptr = &session;
  if (Status s = session.CheckRecording(); !s.ok()) {
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    cli::Fail(args.record, s);
  }
  TncLink link(*source, printer);
  link_ptr = &link;

  std::atomic<bool> done{false};
  std::string forward_said;
  std::thread waiter([&] {
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += seconds;
    while (!done) {
      // It wakes at least once a second to store the frames a quiet spell left waiting.
      timespec slice{1, 0};
      if (seconds > 0) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const int64_t ns =
            (deadline.tv_sec - now.tv_sec) * 1'000'000'000LL + (deadline.tv_nsec - now.tv_nsec);
        if (ns <= 0) break;
        if (ns < 1'000'000'000LL) slice = {0, static_cast<long>(ns)};
      }
      const int sig = sigtimedwait(&signals, nullptr, &slice);
      if (sig == SIGINT || sig == SIGTERM || sig == SIGUSR1) break;
      printer.EndPassIfQuiet();
      if (pages) pages->Reap(false);
      printer.FlushArchive();
      if (forwarder) {
        forwarder->Wake();
        ReportForwarding(*forwarder, forward_said);
      }
    }
    link.Stop();
  });
  link.Run();
  done = true;
  pthread_kill(waiter.native_handle(), SIGUSR1);
  waiter.join();
  session.EndPass();
  printer.FlushArchive();
  if (pages) pages->Reap(true);
  if (forwarder) {
    // What the last flush queued gets its chance; what is still waiting stays queued.
    forwarder->Wake();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    forwarder->Stop();
    std::fprintf(stderr, "tervalis-cli: %s\n", DisplayText(forwarder->StatusText()).c_str());
  }
  // A pending SIGUSR1 is taken before the mask is restored, so it cannot end the program.
  timespec zero{};
  while (sigtimedwait(&signals, nullptr, &zero) > 0) {
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  if (printer.failure) std::rethrow_exception(printer.failure);
  if (printer.recording_failed) Fail("the recording is incomplete");
  if (archiver && (archiver->Queued() > 0 || archiver->Dropped() > 0)) {
    throw CliFailure(ShownLocation(archiver->Location()) + ": " +
                         std::to_string(archiver->Queued() + archiver->Dropped()) +
                         " frames are not in the archive",
                     kExitWriteFailed);
  }
}

}  // namespace

void AddLiveCommand(CLI::App& app) {
  auto args = std::make_shared<LiveArgs>();
  CLI::App* cmd = app.add_subcommand("live", "Decode the frames of a TNC as they arrive");
  cmd->add_option("SOURCE", args->source,
                  "tcp://HOST:PORT (Dire Wolf: tcp://127.0.0.1:8001) or "
                  "serial:///dev/ttyUSB0?baud=9600")
      ->required();
  cmd->add_option("--record", args->record,
                  "A folder: one capture file per pass. A file: append everything to it");
  cmd->add_option("--frames", args->frames, "End after this many data frames");
  cmd->add_option("--seconds", args->seconds, "End after this many seconds");
  cmd->add_option("--format", args->format, "One line per data frame")
      ->check(CLI::IsMember({"ndjson", "text"}))
      ->capture_default_str();
  cmd->add_option("--limits", args->limits,
                  "Add to each NDJSON frame the values outside the limits of this file");
  CLI::Option* db = cmd->add_option(
      "--db", args->db,
      "Add every frame to this archive (made when missing). Without it, frames go "
      "into the program's archive when it exists, or as ARCHIVE_LIVE in conf.ini says");
  cmd->add_flag("--no-archive", args->no_archive, "Add nothing to any archive")->excludes(db);
  cmd->add_option("--station", args->station,
                  "The callsign the frames are archived under (default: CALLSIGN in conf.ini)");
  cmd->add_flag("--forward", args->forward,
                "Send every frame to the FORWARD servers of conf.ini as it is archived");
  cmd->add_option("--forward-to", args->forward_to, "Send every frame to this server too");
  cmd->callback([args] { RunLive(*args); });
}

}  // namespace tervalis::cli
