// Frames per second through `tervalis-cli live --format ndjson`: a local KISS server sends a
// capture's data frames as fast as the socket takes them; the time runs from the connection to
// the tool's exit after the last frame. Prints the figure on stdout.
//   live_cli_bench TERVALIS_CLI CAPTURE [REPEAT]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "live/kiss_deframer.h"

// Passed to posix_spawn so the tool inherits this process's environment.
extern char** environ;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: live_cli_bench TERVALIS_CLI CAPTURE [REPEAT]\n");
    return 2;
  }
  // The capture is sent repeat times back to back; the default is 5.
  const int repeat = argc > 3 ? std::atoi(argv[3]) : 5;
  std::ifstream in(argv[2], std::ios::binary);
  const std::string capture{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  int64_t per_copy = 0;
  // The low nibble of the KISS command byte is the command type. Only type 0, data frames, is
  // counted, whatever the port in the high nibble.
  tervalis::KissDeframer count([&](uint8_t command, std::string_view) {
    if ((command & 0x0F) == 0) ++per_copy;
  });
  count.Feed(capture);
  // The tool is told to stop after exactly this many frames. For example, 40,000 per copy times 5
  // gives 200,000.
  const int64_t frames = per_copy * repeat;

  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  // The zeroed port lets the kernel pick a free one, which getsockname reads back for the URI.
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, 1) != 0) {
    std::perror("listen");
    return 1;
  }
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string uri = "tcp://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The tool's output goes to /dev/null, so writing it costs no terminal time.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string frames_text = std::to_string(frames);
  const char* args[] = {argv[1],  "live",     uri.c_str(),         "--format",
                        "ndjson", "--frames", frames_text.c_str(), nullptr};
  pid_t pid = 0;
  // posix_spawn takes char* const[], hence the cast. The string literals are never modified.
  if (::posix_spawn(&pid, argv[1], &actions, nullptr, const_cast<char**>(args), environ) != 0) {
    std::perror("spawn");
    return 1;
  }
  // Blocks until the tool connects. The clock starts only after this, so spawning and startup are
  // not timed.
  const int fd = ::accept(listener, nullptr, nullptr);
  const auto start = std::chrono::steady_clock::now();
  std::thread sender([&] {
    for (int i = 0; i < repeat; ++i) {
      std::string_view rest = capture;
      while (!rest.empty()) {
        // Loops over partial writes. MSG_NOSIGNAL turns a closed peer into an error return instead
        // of SIGPIPE, and the thread then stops.
        const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        rest.remove_prefix(static_cast<size_t>(n));
      }
    }
  });
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ::shutdown(fd, SHUT_RDWR);
  sender.join();
  ::close(fd);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "tervalis-cli live failed\n");
    return 1;
  }
  // Frames per second over the time from the connection to the tool's exit.
  std::printf("%.0f\n", static_cast<double>(frames) / seconds);
  return 0;
}
