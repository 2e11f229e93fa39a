#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/cli_runner.h"

/// Peers for tests of the live feed: a scripted TCP server playing a TNC, and a child process
/// with pipes.
namespace tervalis::test {

/// A TCP server on 127.0.0.1 (a free port) that runs a script for each connection it accepts,
/// one connection after the other, on a thread of its own.
class ScriptedServer {
 public:
  /// The script gets the connected socket; the server closes it when the script returns.
  using Script = std::function<void(int fd, int connection_number)>;

  explicit ScriptedServer(Script script, uint16_t port = 0);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  uint16_t Port() const { return port_; }
  std::string Uri() const { return "tcp://127.0.0.1:" + std::to_string(port_); }
  int Connections() const { return connections_; }
  /// Stops accepting and closes the listening socket.
  void Stop();

 private:
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<int> connections_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

/// Writes all bytes to a socket or pipe; false when the peer is gone.
bool SendAll(int fd, std::string_view bytes);
/// Reads and discards until the peer closes the connection or the time runs out.
void WaitForPeerClose(int fd, std::chrono::milliseconds timeout);
/// Closes a socket with a reset (RST) instead of an orderly close.
void ResetConnection(int fd);
/// A TCP port on 127.0.0.1 that nothing listens on right now.
uint16_t FreePort();
/// The same from 20000 to 49151, below the ephemeral ports: some TNCs refuse higher ones.
uint16_t FreeRegisteredPort();

/// A child process with its standard input and output as pipes; stderr is kept in a file, and
/// so is stdout when stdout_file is given.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& stderr_file,
               const std::filesystem::path& stdout_file = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return pid_; }
  /// The child's stdin; -1 once closed.
  int In() const { return in_; }
  void CloseIn();
  /// Reads one line from the child's stdout (without the line end); false at its end or when
  /// the time runs out.
  bool ReadLine(std::string& line, std::chrono::milliseconds timeout);
  /// Sends a signal.
  void Kill(int signal);
  /// Waits for the child; its exit status, 128 + signal when a signal ended it, -1 on timeout.
  int Wait(std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string pending_;
  bool exited_ = false;
  int status_ = -1;
};

}  // namespace tervalis::test
