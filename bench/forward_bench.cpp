// Forwarding a backlog: an archive with N frames queued for a local HTTP server that accepts
// everything, drained by `tervalis-cli forward`. Prints JSON on stdout:
//   forward_backlog_frames_s     frames per second while draining a backlog of SEND frames
//   forward_backlog_peak_rss_mb  the tool's peak resident size with WAITING frames queued,
//                                sending for a few seconds
//   forward_bench TERVALIS_CLI FOLDER [SEND [WAITING]]
#include <httplib.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive.h"
#include "archive/forward_queue.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using tervalis::Archive;

// An AX.25 UI frame whose text makes each one different.
std::string Frame(int64_t n) {
  std::string f = "\xA8\x98\x9A\x92\x40\x40\x60\xA2\xA8\xAC\x6E\x40\x40\x63\x03\xF0";
  f += "bench frame " + std::to_string(n) + std::string(40, 'x');
  return f;
}

// Makes an archive at path with frames queued for url.
bool MakeBacklog(const fs::path& path, const std::string& url, int64_t frames) {
  for (const char* end : {"", "-wal", "-shm"}) fs::remove(path.string() + end);
  Archive archive;
  tervalis::ArchiveOpenOptions open;
  open.writable = true;
  if (!archive.Open(path, open).ok()) return false;
  const std::unique_ptr<tervalis::ForwardQueue> queue = tervalis::MakeForwardQueue(archive);
  int64_t server = 0, source = 0;
  if (!archive.Begin().ok() || !queue->Open().ok() || !queue->ServerId(url, server).ok() ||
      !archive.SourceId("", "bench.kss", source).ok()) {
    return false;
  }
  const std::vector<int64_t> servers{server};
  archive.SetReceptionHook([&](int64_t frame, int64_t src, int64_t received) {
    return queue->Enqueue(servers, frame, src, received, false);
  });
  for (int64_t i = 0; i < frames; ++i) {
    const std::string f = Frame(i);
    tervalis::AddResult result;
    if (!archive.AddFrame({f, tervalis::ArchiveKind::kOther, 1797128100 + i}, source, result)
             .ok()) {
      return false;
    }
    if (i % 50000 == 49999 && (!archive.Commit().ok() || !archive.Begin().ok())) return false;
  }
  return archive.Commit().ok();
}

// Runs the tool; returns its exit status and peak RSS in kB.
int Run(const std::vector<std::string>& args, long& max_rss_kb, double& seconds) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  max_rss_kb = usage.ru_maxrss;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: forward_bench TERVALIS_CLI FOLDER [SEND [WAITING]]\n");
    return 2;
  }
  const std::string cli = argv[1];
  const fs::path folder = argv[2];
  const int64_t send = argc > 3 ? std::atoll(argv[3]) : 100000;
  const int64_t waiting = argc > 4 ? std::atoll(argv[4]) : 1000000;
  fs::create_directories(folder / "config" / "tervalis");
  std::ofstream(folder / "config" / "tervalis" / "conf.ini")
      << "CALLSIGN=DL1ABC\nLOCATOR=JO62qm\nNORAD_ID=99999\n";
  setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);

  httplib::Server server;
  std::atomic<int64_t> received{0};
  server.Post("/api/telemetry/", [&](const httplib::Request&, httplib::Response& res) {
    ++received;
    res.status = 201;
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/telemetry/";

  const fs::path small = folder / "backlog-send.sqlite";
  const fs::path large = folder / "backlog-waiting.sqlite";
  // The backlogs are made in a child of their own: a spawned tool's peak memory counts the
  // spawning process's until its exec, so this one must stay small.
  const pid_t maker = fork();
  if (maker == 0) _exit(MakeBacklog(small, url, send) && MakeBacklog(large, url, waiting) ? 0 : 1);
  int made = 1;
  if (maker < 0 || waitpid(maker, &made, 0) != maker || made != 0) {
    std::fprintf(stderr, "forward_bench: cannot make the backlogs in %s\n", folder.c_str());
    return 1;
  }
  std::thread serving([&] { server.listen_after_bind(); });
  long rss_small = 0, rss_large = 0;
  double seconds = 0, unused = 0;
  const int drained = Run({cli, "forward", "--db", small.string(), "--to", url, "--seconds", "600"},
                          rss_small, seconds);
  const int64_t sent = received.exchange(0);
  const int partial = Run({cli, "forward", "--db", large.string(), "--to", url, "--seconds", "5"},
                          rss_large, unused);
  server.stop();
  serving.join();
  if (drained != 0 || sent != send || partial != 3) {
    std::fprintf(stderr, "forward_bench: drained exit %d with %lld of %lld sent; partial exit %d\n",
                 drained, static_cast<long long>(sent), static_cast<long long>(send), partial);
    return 1;
  }
  std::printf(
      "{\"forward_backlog_frames_s\": %.0f, \"forward_backlog_peak_rss_mb\": %.1f, "
      "\"forward_drain_peak_rss_mb\": %.1f}\n",
      static_cast<double>(send) / seconds, static_cast<double>(rss_large) / 1024.0,
      static_cast<double>(rss_small) / 1024.0);
  return 0;
}
