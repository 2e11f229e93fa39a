/*
 * Implements the forward subcommand: AddForwardCommand fills a shared ForwardArgs and RunForward
 * acts on it. --status only prints the queue's per-server counts. --dry-run imports files into a
 * scratch archive, or reads the real queue when no files are given, and prints requests instead of
 * sending them. Otherwise files are imported with each reception enqueued through a hook, held
 * frames may be released, and a Forwarder sends until it stops or the deadline passes. Its final
 * snapshot decides the failure raised: waiting frames first, then refused ones, then unreadable
 * input.
 */
#include "cli/forward_command.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive_store.h"
#include "archive/forward_queue.h"
#include "cli/archive_command.h"
#include "cli/cli_support.h"
#include "cli/program_settings.h"
#include "config/station.h"
#include "model/archive_location.h"
#include "model/time_helpers.h"
#include "net/forwarder.h"
#include "net/sids_request.h"

namespace tervalis::cli {
namespace {

struct ForwardArgs {
  std::vector<std::string> files;
  std::vector<std::string> to;
  double seconds = 60;
  bool dry_run = false;
  bool status = false;
  bool release_held = false;
  std::string db;
};

// Gives a type that matches %lld in the printf formats, whatever type int64_t is.
long long Ll(int64_t n) { return static_cast<long long>(n); }

// Wall-clock milliseconds since the epoch; the send deadline is measured with it.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A temporary folder removed when it goes out of scope: the throwaway archive of a dry run.
class ScratchFolder {
 public:
  // mkdtemp rewrites the six X's in place, so name must be a writable buffer; if it fails, the
  // constructor throws and the destructor never runs.
  ScratchFolder() {
    std::error_code ec;
    std::string base = std::filesystem::temp_directory_path(ec).string();
    if (ec || base.empty()) base = "/tmp";
    std::string name = base + "/tervalis-dry-run-XXXXXX";
    if (::mkdtemp(name.data()) == nullptr) {
      throw CliFailure("cannot make a temporary folder for the dry run in " + base);
    }
    path_ = name;
  }
  ~ScratchFolder() {
    // The error_code overload keeps remove_all from throwing out of a destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The archive at location and its queue, opened; the queue is made when writable and missing.
struct OpenedQueue {
  std::unique_ptr<ArchiveStore> archive;
  std::unique_ptr<ForwardQueue> queue;
};

// Each step runs only if every one before it succeeded; for a writable archive, queue Open runs
// between Begin and Commit so that whatever it sets up is committed. The first failure is passed
// to Fail.
OpenedQueue OpenQueue(const std::string& location, bool writable) {
  ArchiveOpenOptions open;
  open.writable = writable;
  // The tool may run for hours with a large archive: its memory stays small.
  open.lean = true;
  OpenedQueue q;
  Status s;
  q.archive = OpenArchiveStore(location, open, s);
  if (s.ok()) q.queue = MakeForwardQueue(*q.archive);
  if (s.ok() && writable) s = q.archive->Begin();
  if (s.ok()) s = q.queue->Open();
  if (s.ok() && writable) s = q.archive->Commit();
  if (!s.ok()) Fail(ShownLocation(location), s);
  return q;
}

// Opens the archive without asking to write. An archive that cannot be read (kCannotRead) is
// printed as one line and the function returns; any other error goes to Fail.
void PrintStatus(const std::string& location) {
  ArchiveOpenOptions open;
  open.lean = true;
  Status s;
  std::unique_ptr<ArchiveStore> archive = OpenArchiveStore(location, open, s);
  std::unique_ptr<ForwardQueue> queue;
  if (s.ok()) {
    queue = MakeForwardQueue(*archive);
    s = queue->Open();
  }
  Output out;
  if (!s.ok()) {
    if (s.code != StatusCode::kCannotRead) Fail(ShownLocation(location), s);
    Print(out, "%s: %s\n", DisplayText(ShownLocation(location)).c_str(), s.text.c_str());
    out.Flush();
    return;
  }
  std::vector<ForwardServerCounts> counts;
  if (s = queue->Counts(counts); !s.ok()) Fail(ShownLocation(location), s);
  if (counts.empty()) Print(out, "no server has been forwarded to\n");
  for (const ForwardServerCounts& c : counts) {
    // Reads the count of one state from c.count, indexed by the ForwardState value.
    auto n = [&c](ForwardState state) { return Ll(c.count[static_cast<size_t>(state)]); };
    Print(out, "%s: %lld sent, %lld waiting, %lld held, %lld refused", DisplayText(c.url).c_str(),
          n(ForwardState::kSent), n(ForwardState::kWaiting), n(ForwardState::kHeld),
          n(ForwardState::kRefused));
    if (n(ForwardState::kNoTime) > 0) {
      Print(out, ", %lld never sent (no reception time)", n(ForwardState::kNoTime));
    }
    if (!c.last_answer.empty()) {
      // last_answer_ms is in milliseconds and FormatIsoUtc takes seconds, so the fraction is
      // dropped: 1700000000999 becomes 1700000000.
      Print(out, "; last answer %s: %s", FormatIsoUtc(c.last_answer_ms / 1000).c_str(),
            DisplayText(c.last_answer).c_str());
    }
    Print(out, "\n");
  }
  out.Flush();
}

// Imports files into archive (already open with queue) with every reception queued for servers.
// A file that could not be read is reported and the rest goes on; returns whether one was not.
bool QueueFiles(ArchiveStore& archive, ForwardQueue& queue, const std::string& location,
                const std::vector<int64_t>& servers, const std::vector<std::string>& files) {
  // For each reception the import records, the hook enqueues that frame for every id in servers;
  // it refers to queue and servers, so it is cleared before returning.
  archive.SetReceptionHook([&](int64_t frame, int64_t source, int64_t received) {
    return queue.Enqueue(servers, frame, source, received, false);
  });
  bool trouble = false;
  try {
    ImportFiles(archive, location, std::string(), false, files);
  } catch (const CliFailure& e) {
    // Only a check failure is turned into a warning and the trouble flag; any other CliFailure
    // propagates.
    if (e.exit_code() != kExitCheckFailed) throw;
    PrintWarning(e.what());
    trouble = true;
  }
  archive.SetReceptionHook(nullptr);
  return trouble;
}

// Looks up every URL in one transaction; ids keeps the order of urls, so ids[i] belongs to
// urls[i]. After the first error the remaining URLs are skipped and get id 0, the transaction is
// rolled back and the error goes to Fail.
std::vector<int64_t> ServerIds(ArchiveStore& archive, ForwardQueue& queue,
                               const std::string& location, const std::vector<std::string>& urls) {
  std::vector<int64_t> ids;
  Status s = archive.Begin();
  for (const std::string& url : urls) {
    int64_t id = 0;
    if (s.ok()) s = queue.ServerId(url, id);
    ids.push_back(id);
  }
  if (s.ok()) {
    s = archive.Commit();
  } else {
    archive.Rollback();
  }
  if (!s.ok()) Fail(ShownLocation(location), s);
  return ids;
}

// ids[i] must belong to station.servers[i], because the URL printed is taken by index.
// item.received is multiplied by 1000 before SidsFields, so 1700000000 becomes 1700000000000.
void PrintRequests(const StationSettings& station, ForwardQueue& queue, const std::string& location,
                   const std::vector<int64_t>& ids) {
  Output out;
  int64_t n = 0;
  for (size_t i = 0; i < ids.size(); ++i) {
    const Status s = queue.ForEachWaiting(ids[i], [&](const ForwardItem& item) {
      Print(out, "POST %s\n%s\n", DisplayText(station.servers[i]).c_str(),
            FormEncode(SidsFields(station, item.bytes, item.received * 1000)).c_str());
      ++n;
    });
    if (!s.ok()) Fail(ShownLocation(location), s);
  }
  Print(out, "%lld requests would be sent; nothing was sent\n", Ll(n));
  out.Flush();
}

void RunForward(const ForwardArgs& args) {
  const Settings& settings = ProgramSettings();
  const std::string path = ArchivePath(args.db).string();
  // --status comes first: any files and other flags are ignored.
  if (args.status) {
    PrintStatus(path);
    return;
  }
  std::string problem;
  ForwardOptions options;
  options.station = StationFromSettings(settings.values, args.to, problem);
  // A problem with the settings or a --to URL is reported before the empty server list is checked.
  if (!problem.empty()) throw CliFailure("cannot forward: " + problem);
  if (options.station.servers.empty()) {
    throw CliFailure("cannot forward: no server: set FORWARD in conf.ini or give --to URL");
  }
  options.http.ca_file = settings.values.forward_ca_file.value_or("");

  if (args.dry_run) {
    // Frames of the files go to a throwaway archive, so that a trial never queues them for a
    // later run to send.
    std::unique_ptr<ScratchFolder> scratch;
    std::string where = path;
    // Without files the real archive is opened without writing, and only what already waits there
    // is shown.
    if (!args.files.empty()) {
      scratch = std::make_unique<ScratchFolder>();
      where = (scratch->path() / "dry-run.sqlite").string();
    }
    OpenedQueue q = OpenQueue(where, !args.files.empty());
    ForwardQueue& queue = *q.queue;
    std::vector<int64_t> ids;
    if (args.files.empty()) {
      std::vector<ForwardServerCounts> counts;
      if (const Status s = queue.Counts(counts); !s.ok()) Fail(ShownLocation(where), s);
      for (const std::string& url : options.station.servers) {
        int64_t id = -1;
        // A URL with no entry in counts keeps -1; when two entries match, the last one wins.
        for (const ForwardServerCounts& c : counts) id = c.url == url ? c.id : id;
        ids.push_back(id);
      }
    } else {
      ids = ServerIds(*q.archive, queue, where, options.station.servers);
      // The trouble result is dropped here: in a dry run an unreadable file only warns.
      QueueFiles(*q.archive, queue, where, ids, args.files);
    }
    PrintRequests(options.station, queue, where, ids);
    return;
  }

  bool trouble = false;
  {
    OpenedQueue q = OpenQueue(path, true);
    const std::vector<int64_t> ids = ServerIds(*q.archive, *q.queue, path, options.station.servers);
    if (!args.files.empty()) trouble = QueueFiles(*q.archive, *q.queue, path, ids, args.files);
    if (args.release_held) {
      int64_t released = 0;
      if (const Status s = q.queue->ReleaseHeld(released); !s.ok()) Fail(ShownLocation(path), s);
      std::fprintf(stderr, "tervalis-cli: %lld held frames released\n", Ll(released));
    }
  }

  Forwarder forwarder(path, options);
  if (const Status s = forwarder.Start(true); !s.ok()) Fail(ShownLocation(path), s);
  // The multiplication is done in double before the cast, so --seconds 0.5 gives a deadline 500 ms
  // away.
  const int64_t deadline = NowMs() + static_cast<int64_t>(args.seconds * 1000);
  // The status line is redrawn every 250 ms only on a terminal; otherwise the loop polls every 20
  // ms and prints nothing.
  const bool terminal = isatty(STDERR_FILENO) != 0;
  while (forwarder.Running() && NowMs() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(terminal ? 250 : 20));
    if (terminal) {
      // \r and ESC [K return to the line start and clear it, so each status overwrites the one
      // before.
      std::fprintf(stderr, "\r\033[K%s", DisplayText(forwarder.StatusText()).c_str());
      std::fflush(stderr);
    }
  }
  forwarder.Stop();
  if (terminal) std::fputs("\r\033[K", stderr);

  Output out;
  int64_t waiting = 0, refused = 0;
  std::string problems;
  for (const ForwardServerStatus& s : forwarder.Snapshot()) {
    Print(out, "%s: %lld sent, %lld refused, %lld waiting, %lld held", DisplayText(s.url).c_str(),
          Ll(s.sent), Ll(s.refused), Ll(s.waiting), Ll(s.held));
    if (!s.last_answer.empty()) Print(out, "; last answer: %s", DisplayText(s.last_answer).c_str());
    Print(out, "\n");
    // Held frames count as waiting in this total.
    waiting += s.waiting + s.held;
    refused += s.refused;
    if (!s.problem.empty()) PrintWarning(s.problem);
    if (s.refusing) {
      PrintWarning(UrlHost(s.url) + " refuses every frame: " + s.last_answer);
    }
  }
  out.Flush();
  // Only the first case that applies is raised: waiting frames exit with kExitWriteFailed, refused
  // frames and unreadable input with kExitCheckFailed.
  if (waiting > 0) {
    throw CliFailure(
        std::to_string(waiting) + " frames are still waiting; they stay queued for the next run",
        kExitWriteFailed);
  }
  if (refused > 0) {
    throw CliFailure(std::to_string(refused) + " frames were refused (forward --status shows why)",
                     kExitCheckFailed);
  }
  if (trouble)
    throw CliFailure("some input could not be read; the rest was forwarded", kExitCheckFailed);
}

}  // namespace

void AddForwardCommand(CLI::App& app) {
  // args is shared because the callback runs after this function returns, and the options write
  // into it.
  auto args = std::make_shared<ForwardArgs>();
  CLI::App* forward = app.add_subcommand(
      "forward", "Sends archived frames to the servers that collect them (FORWARD in conf.ini)");
  forward->add_option("files", args->files,
                      "Captures to archive and queue first; each frame's time is the file's "
                      "timestamp record");
  forward->add_option("--to", args->to, "A server to send to as well as FORWARD's (repeatable)");
  forward->add_option("--seconds", args->seconds, "How long to send before stopping (60)")
      ->check(CLI::PositiveNumber);
  forward->add_flag("--dry-run", args->dry_run, "Prints each request instead of sending it");
  forward->add_flag("--status", args->status,
                    "Prints each server's sent, waiting, held and refused frames");
  forward->add_flag("--release-held", args->release_held,
                    "Sends the frames held while the clock was not synchronised");
  forward->add_option("--db", args->db, "The archive (default: ARCHIVE in conf.ini)");
  forward->callback([args] { RunForward(*args); });
}

}  // namespace tervalis::cli
