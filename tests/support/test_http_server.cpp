#include "support/test_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <future>
#include <limits>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tervalis::test {

namespace fs = std::filesystem;

namespace {

constexpr const char* kHost = "127.0.0.1";

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// Decodes '+' as a space and %XX as a byte; a '%' without two hex digits stays as it is.
std::string DecodeFormText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
               HexDigit(text[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

/// Splits "a=1&b=2" into decoded pairs; a later repeat of a name replaces the earlier value.
std::map<std::string, std::string> ParseForm(std::string_view text) {
  std::map<std::string, std::string> fields;
  while (!text.empty()) {
    const size_t amp = text.find('&');
    const std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
    if (pair.empty()) continue;
    const size_t eq = pair.find('=');
    const std::string_view name = pair.substr(0, eq);
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
    fields[DecodeFormText(name)] = DecodeFormText(value);
  }
  return fields;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

uint16_t LocalPort(const sockaddr_in& addr) { return ntohs(addr.sin_port); }

/// Calls fn with each accepted connection on our port among this process's open descriptors,
/// with the peer's port, until fn returns true; a listening socket has no peer and is skipped.
template <typename Fn>
void ForEachConnection(uint16_t port, Fn fn) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
    int fd = -1;
    try {
      fd = std::stoi(entry.path().filename().string());
    } catch (const std::exception&) {
      continue;
    }
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t len = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0 ||
        local.sin_family != AF_INET || LocalPort(local) != port) {
      continue;
    }
    len = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) continue;
    if (fn(fd, static_cast<int>(ntohs(peer.sin_port)))) return;
  }
}

/// The server side of the connection from the client port remote_port to our port; -1 when
/// there is none. Only the thread serving that connection calls this, so the descriptor cannot
/// close under it.
int FindServerSocket(uint16_t port, int remote_port) {
  int found = -1;
  ForEachConnection(port, [&](int fd, int peer_port) {
    if (remote_port >= 0 && peer_port != remote_port) return false;
    found = fd;
    return true;
  });
  return found;
}

/// Shuts down every accepted connection on our port, so that threads waiting on kept-alive
/// connections wake up and close them.
void ShutDownConnections(uint16_t port) {
  ForEachConnection(port, [](int fd, int) {
    ::shutdown(fd, SHUT_RDWR);
    return false;
  });
}

/// A test that serves HTTP never lets a client of it (libcurl here, or a program it starts) go
/// through a proxy the environment names: every request stays on this machine.
void KeepRequestsLocal() {
  ::setenv("no_proxy", "*", 1);
  ::setenv("NO_PROXY", "*", 1);
}

/// Runs a program to its end with stdout and stderr appended to log; true when it exits with 0.
bool RunTool(const std::vector<std::string>& argv, const fs::path& log) {
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out < 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out, STDERR_FILENO);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out);
  if (rc != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string ReadLog(const fs::path& log) {
  std::ifstream in(log);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

HttpAnswer HttpAnswer::Status(int status, std::string body) {
  HttpAnswer answer;
  answer.status = status;
  answer.body = std::move(body);
  return answer;
}

HttpAnswer HttpAnswer::RetryAfter(int status, std::string retry_after) {
  HttpAnswer answer;
  answer.status = status;
  answer.retry_after = std::move(retry_after);
  return answer;
}

HttpAnswer HttpAnswer::Slow(int delay_ms, int status) {
  HttpAnswer answer;
  answer.kind = Kind::kSlow;
  answer.status = status;
  answer.delay_ms = delay_ms;
  return answer;
}

HttpAnswer HttpAnswer::Drop() {
  HttpAnswer answer;
  answer.kind = Kind::kDrop;
  return answer;
}

HttpAnswer HttpAnswer::Cut(int status) {
  HttpAnswer answer;
  answer.kind = Kind::kCut;
  answer.status = status;
  return answer;
}

std::string HttpRequest::Header(std::string_view name) const {
  const auto it = headers.find(Lower(name));
  return it == headers.end() ? std::string{} : it->second;
}

struct TestHttpServer::State {
  fs::path cert_file;
  fs::path key_file;
  fs::path ca_file;
  uint16_t port = 0;

  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  std::shared_future<void> finished;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  bool stopping = false;
  std::deque<HttpAnswer> script;
  HttpAnswer default_answer;
  Handler handler;
  bool keep_requests = true;
  std::vector<HttpRequest> requests;
  size_t request_count = 0;
  std::map<std::string, int> frame_counts;
  std::set<int> client_ports;

  void Start();
  void Stop();
  void Serve(const httplib::Request& in, httplib::Response& out);
  /// Waits delay_ms or until the server stops; false when it stops.
  bool Wait(int delay_ms);
};

void TestHttpServer::State::Start() {
  std::unique_ptr<httplib::Server> fresh;
  if (cert_file.empty()) {
    fresh = std::make_unique<httplib::Server>();
  } else {
    fresh = std::make_unique<httplib::SSLServer>(cert_file.c_str(), key_file.c_str());
  }
  if (!fresh->is_valid()) throw std::runtime_error("cannot set up the test HTTP server");
  // libcurl keeps one connection for a whole run of requests: never close it for their number.
  fresh->set_keep_alive_max_count(std::numeric_limits<int>::max());
  fresh->set_keep_alive_timeout(5);
  const httplib::Server::Handler serve = [this](const httplib::Request& in,
                                                httplib::Response& out) { Serve(in, out); };
  fresh->Get(".*", serve);
  fresh->Post(".*", serve);
  fresh->Put(".*", serve);
  fresh->Patch(".*", serve);
  fresh->Delete(".*", serve);
  fresh->Options(".*", serve);
  if (port == 0) {
    const int bound = fresh->bind_to_any_port(kHost);
    if (bound <= 0) throw std::runtime_error("cannot bind the test HTTP server");
    port = static_cast<uint16_t>(bound);
  } else if (!fresh->bind_to_port(kHost, port)) {
    throw std::runtime_error("cannot bind the test HTTP server again to port " +
                             std::to_string(port));
  }
  server = std::move(fresh);
  {
    std::lock_guard lock(mutex);
    stopping = false;
  }
  std::promise<void> done;
  finished = done.get_future().share();
  thread = std::thread([srv = server.get(), done = std::move(done)]() mutable {
    // An answer written to a connection that is already shut down (a drop, a client gone)
    // must fail with EPIPE, not end the test with SIGPIPE; the serving threads inherit this.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    srv->listen_after_bind();
    done.set_value();
  });
}

void TestHttpServer::State::Stop() {
  if (!server) return;
  {
    std::lock_guard lock(mutex);
    stopping = true;
  }
  changed.notify_all();
  // stop() does nothing before the listening loop runs, so wait for it to start.
  while (!server->is_running() &&
         finished.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
  }
  server->stop();
  // Threads waiting on idle kept-alive connections only notice the end when the connection
  // closes: shut the connections down until every thread is gone.
  do {
    ShutDownConnections(port);
  } while (finished.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready);
  thread.join();
  server.reset();
}

bool TestHttpServer::State::Wait(int delay_ms) {
  std::unique_lock lock(mutex);
  return !changed.wait_for(lock, std::chrono::milliseconds(delay_ms), [&] { return stopping; });
}

void TestHttpServer::State::Serve(const httplib::Request& in, httplib::Response& out) {
  HttpRequest request;
  request.method = in.method;
  request.path = in.path;
  if (const size_t q = in.target.find('?'); q != std::string::npos) {
    request.query = in.target.substr(q + 1);
  }
  request.body = in.body;
  for (const auto& [name, value] : in.headers) request.headers.emplace(Lower(name), value);
  request.params = ParseForm(request.query);
  const std::string content_type = Lower(in.get_header_value("Content-Type"));
  request.form = content_type.starts_with("application/x-www-form-urlencoded")
                     ? ParseForm(request.body)
                     : request.params;
  request.remote_port = in.remote_port;

  HttpAnswer answer;
  Handler answer_by;
  {
    std::lock_guard lock(mutex);
    ++request_count;
    client_ports.insert(request.remote_port);
    if (!script.empty()) {
      answer = std::move(script.front());
      script.pop_front();
    } else if (handler) {
      answer_by = handler;
    } else {
      answer = default_answer;
    }
    if (keep_requests) requests.push_back(request);
  }
  changed.notify_all();
  if (answer_by) answer = answer_by(request);

  if (answer.kind == HttpAnswer::Kind::kSlow && !Wait(answer.delay_ms)) {
    answer.kind = HttpAnswer::Kind::kDrop;
  }
  if (answer.kind == HttpAnswer::Kind::kDrop) {
    // Shut the socket down under the library: the client gets the connection closed with
    // nothing, and the answer written below fails.
    const int fd = FindServerSocket(port, in.remote_port);
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    out.status = 500;
    return;
  }

  out.status = answer.status;
  if (!answer.retry_after.empty()) out.set_header("Retry-After", answer.retry_after);
  for (const auto& [name, value] : answer.headers) out.set_header(name, value);
  if (answer.kind == HttpAnswer::Kind::kCut) {
    // Announce a body, send half of it, then fail: the library closes the connection.
    const std::string body = answer.body.size() >= 2 ? answer.body : std::string(64, 'x');
    out.set_content_provider(body.size(), answer.content_type.c_str(),
                             [body](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset == 0) sink.write(body.data(), body.size() / 2);
                               return false;
                             });
  } else {
    out.set_content(answer.body, answer.content_type.c_str());
  }

  if (answer.kind != HttpAnswer::Kind::kCut && answer.status >= 200 && answer.status < 300) {
    if (const auto frame = request.form.find("frame"); frame != request.form.end()) {
      std::lock_guard lock(mutex);
      ++frame_counts[frame->second];
    }
  }
}

TestHttpServer::TestHttpServer() : state_(std::make_unique<State>()) {
  KeepRequestsLocal();
  state_->default_answer = HttpAnswer{};
  state_->Start();
}

TestHttpServer::TestHttpServer(fs::path cert_file, fs::path key_file, fs::path ca_file)
    : state_(std::make_unique<State>()) {
  KeepRequestsLocal();
  state_->cert_file = std::move(cert_file);
  state_->key_file = std::move(key_file);
  state_->ca_file = std::move(ca_file);
  state_->Start();
}

std::unique_ptr<TestHttpServer> TestHttpServer::Https(const fs::path& folder) {
  const fs::path ca_key = folder / "test-ca.key";
  const fs::path ca_cert = folder / "test-ca.pem";
  const fs::path key = folder / "test-server.key";
  const fs::path csr = folder / "test-server.csr";
  const fs::path cert = folder / "test-server.pem";
  const fs::path extensions = folder / "test-server.ext";
  const fs::path log = folder / "openssl.log";
  {
    std::ofstream ext(extensions);
    ext << "basicConstraints = CA:FALSE\n"
           "keyUsage = critical, digitalSignature, keyEncipherment\n"
           "extendedKeyUsage = serverAuth\n"
           "subjectAltName = IP:127.0.0.1, DNS:localhost\n";
    ext.flush();
    if (!ext) throw std::runtime_error("cannot write " + extensions.string());
  }
  // A random serial: a client that has cached an earlier run's certificate sees a new one.
  std::random_device random;
  const std::string serial = std::to_string(random() % 1000000000 + 1);
  // P-256 keys: made in a millisecond, where RSA keys take a good part of a second.
  const std::vector<std::vector<std::string>> steps = {
      {"openssl",
       "req",
       "-x509",
       "-newkey",
       "ec",
       "-pkeyopt",
       "ec_paramgen_curve:prime256v1",
       "-nodes",
       "-keyout",
       ca_key.string(),
       "-out",
       ca_cert.string(),
       "-days",
       "2",
       "-subj",
       "/CN=Tervalis test CA",
       "-addext",
       "basicConstraints=critical,CA:TRUE",
       "-addext",
       "keyUsage=critical,keyCertSign,cRLSign"},
      {"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
       "-nodes", "-keyout", key.string(), "-out", csr.string(), "-subj", "/CN=127.0.0.1"},
      {"openssl", "x509", "-req", "-in", csr.string(), "-CA", ca_cert.string(), "-CAkey",
       ca_key.string(), "-set_serial", serial, "-days", "2", "-extfile", extensions.string(),
       "-out", cert.string()},
  };
  for (const auto& step : steps) {
    if (!RunTool(step, log)) {
      throw std::runtime_error("openssl " + step[1] + " failed: " + ReadLog(log));
    }
  }
  return std::unique_ptr<TestHttpServer>(new TestHttpServer(cert, key, ca_cert));
}

TestHttpServer::~TestHttpServer() { state_->Stop(); }

uint16_t TestHttpServer::Port() const { return state_->port; }

std::string TestHttpServer::Url(std::string_view path) const {
  return std::string(state_->cert_file.empty() ? "http://" : "https://") + kHost + ":" +
         std::to_string(state_->port) + std::string(path);
}

fs::path TestHttpServer::CaFile() const { return state_->ca_file; }

void TestHttpServer::Script(std::vector<HttpAnswer> answers) {
  std::lock_guard lock(state_->mutex);
  state_->script.assign(std::make_move_iterator(answers.begin()),
                        std::make_move_iterator(answers.end()));
}

void TestHttpServer::SetDefault(HttpAnswer answer) {
  std::lock_guard lock(state_->mutex);
  state_->default_answer = std::move(answer);
}

void TestHttpServer::SetHandler(Handler handler) {
  std::lock_guard lock(state_->mutex);
  state_->handler = std::move(handler);
}

void TestHttpServer::SetKeepRequests(bool keep) {
  std::lock_guard lock(state_->mutex);
  state_->keep_requests = keep;
}

std::vector<HttpRequest> TestHttpServer::Requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

size_t TestHttpServer::RequestCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->request_count;
}

bool TestHttpServer::WaitForRequests(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->request_count >= count; });
}

std::map<std::string, int> TestHttpServer::FrameCounts() const {
  std::lock_guard lock(state_->mutex);
  return state_->frame_counts;
}

size_t TestHttpServer::ClientPorts() const {
  std::lock_guard lock(state_->mutex);
  return state_->client_ports.size();
}

void TestHttpServer::Stop() { state_->Stop(); }

void TestHttpServer::Restart() {
  if (!state_->server) state_->Start();
}

}  // namespace tervalis::test
