/*
 * Peers for live-feed tests. ScriptedServer listens on loopback and runs the given script for each
 * accepted connection on one background thread, one connection at a time, closing the socket after
 * the script returns; Stop sets a flag that the thread checks between polls and then joins it.
 * SendAll, WaitForPeerClose and ResetConnection are helpers a script uses on its socket. FreePort
 * and FreeRegisteredPort find ports by binding a probe socket. ChildProcess spawns a program with
 * piped stdin and stdout, reads its output line by line and reaps it with polling waits.
 */
#include "support/test_peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

extern char** environ;

namespace tervalis::test {

namespace fs = std::filesystem;

ScriptedServer::ScriptedServer(Script script, uint16_t port) {
  // SO_REUSEADDR lets a fixed port be bound again while an earlier socket on it is still in
  // TIME_WAIT.
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  // On failure the test is marked failed and no thread starts; Port() then stays 0.
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_, 4) != 0) {
    ADD_FAILURE() << "cannot listen: " << std::strerror(errno);
    return;
  }
  socklen_t len = sizeof addr;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
  // With port 0 the kernel picks the port, so it is read back from the bound socket.
  port_ = ntohs(addr.sin_port);
  // A 50 ms poll timeout lets the loop notice stop_ within about that long while no client
  // connects. The script runs on this thread, so a second connection waits until the first script
  // returns; connection numbers start at 1.
  thread_ = std::thread([this, script = std::move(script)] {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      const int n = ++connections_;
      script(fd, n);
      ::close(fd);
    }
  });
}

ScriptedServer::~ScriptedServer() { Stop(); }

void ScriptedServer::Stop() {
  // The flag is set and the thread joined before the listener is closed, so the thread never polls
  // a closed descriptor; a script still running delays the join.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) ::close(listener_);
  listener_ = -1;
}

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a vanished peer into an error return instead of SIGPIPE; partial sends
    // loop until every byte is out.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // send fails with ENOTSOCK on a pipe, so the rest goes through write.
    if (n < 0 && errno == ENOTSOCK) {
      const ssize_t w = ::write(fd, bytes.data(), bytes.size());
      if (w <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(w));
      continue;
    }
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void WaitForPeerClose(int fd, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[4096];
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd p{fd, POLLIN, 0};
    // A poll timeout only loops back to recompute the time left, which ends the wait once the
    // deadline passes.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    // 0 means the peer closed, below 0 an error; both end the wait.
    if (::read(fd, buf, sizeof buf) <= 0) return;
  }
}

void ResetConnection(int fd) {
  // Linger on with a zero timeout makes the following close send RST and discard unsent data.
  linger l{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

uint16_t FreePort() {
  // Binding to port 0 lets the kernel choose; the socket is closed before returning, so the port
  // is known to be free only at that moment.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

uint16_t FreeRegisteredPort() {
  std::random_device entropy;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    // entropy() % 29152 gives 0 to 29151, so ports run from 20000 to 49151.
    const uint16_t port = static_cast<uint16_t>(20000 + entropy() % (49152 - 20000));
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    // A successful probe bind is taken as free; up to 1000 tries, then 0.
    if (free) return port;
  }
  ADD_FAILURE() << "no free port";
  return 0;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const fs::path& stderr_file,
                           const fs::path& stdout_file) {
  int in[2];
  int out[2];
  // O_CLOEXEC keeps the parent's pipe ends out of the child; dup2 onto 0 and 1 gives the child
  // copies without that flag.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  if (stdout_file.empty()) {
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
  }
  // stderr always goes to its file, truncated at start.
  posix_spawn_file_actions_addopen(&actions, 2, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  // The child starts with default signal handling and nothing blocked.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // posix_spawnp searches PATH for args[0] and returns an error number instead of setting errno,
  // hence strerror(rc).
  const int rc = ::posix_spawnp(&pid_, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(in[0]);
  ::close(out[1]);
  in_ = in[1];
  out_ = out[0];
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(rc);
    // With pid_ -1, Kill, Wait and the destructor leave the process alone; the pipe ends are still
    // closed by the destructor.
    pid_ = -1;
  }
}

ChildProcess::~ChildProcess() {
  // A child still running is killed and reaped so that it neither outlives the test nor stays a
  // zombie.
  if (pid_ > 0 && !exited_) {
    ::kill(pid_, SIGKILL);
    Wait(std::chrono::seconds(5));
  }
  CloseIn();
  if (out_ >= 0) ::close(out_);
}

void ChildProcess::CloseIn() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

// Bytes after the first newline stay in pending_ for the next call. Example: a read of "a\nb"
// returns "a" and keeps "b". A final line with no newline is not returned when the stream ends.
bool ChildProcess::ReadLine(std::string& line, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    const size_t nl = pending_.find('\n');
    if (nl != std::string::npos) {
      line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || out_ < 0) return false;
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[65536];
    const ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) return false;
    pending_.append(buf, static_cast<size_t>(n));
  }
}

void ChildProcess::Kill(int signal) {
  if (pid_ > 0 && !exited_) ::kill(pid_, signal);
}

int ChildProcess::Wait(std::chrono::milliseconds timeout) {
  // The status is cached once the child is reaped, so later calls return it without waiting.
  if (exited_) return status_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (pid_ > 0) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exited_ = true;
      // A child ended by SIGKILL (9) gives 128 + 9 = 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    // On timeout the child is left unreaped and -1 returned; a later call can still reap it.
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

}  // namespace tervalis::test
