#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

/// A scripted HTTP and HTTPS server on 127.0.0.1 for tests of the frame forwarding.
namespace tervalis::test {

/// One scripted answer.
struct HttpAnswer {
  enum class Kind {
    kStatus,  ///< Answers status, headers and body at once.
    kSlow,    ///< Waits delay_ms, then answers as kStatus.
    kDrop,    ///< Closes the connection without sending a byte of an answer.
    kCut,     ///< Sends the status line and headers, then closes part way through the body.
  };
  Kind kind = Kind::kStatus;
  int status = 201;
  std::string body;
  std::string content_type = "text/plain";
  /// Sent as the Retry-After header when not empty.
  std::string retry_after;
  /// More headers (a Link or Location for paged answers).
  std::vector<std::pair<std::string, std::string>> headers;
  /// kSlow: how long to wait before answering; Stop() cuts the wait short and drops the answer.
  int delay_ms = 0;

  static HttpAnswer Status(int status, std::string body = {});
  static HttpAnswer RetryAfter(int status, std::string retry_after);
  static HttpAnswer Slow(int delay_ms, int status = 201);
  static HttpAnswer Drop();
  static HttpAnswer Cut(int status = 201);
};

/// A request as the server received it.
struct HttpRequest {
  std::string method;
  /// The path, percent-decoded, without the query.
  std::string path;
  /// The raw query string after '?', still encoded.
  std::string query;
  std::string body;
  /// Header names lower-cased.
  std::multimap<std::string, std::string> headers;
  /// The body decoded as an application/x-www-form-urlencoded form when it is sent as one,
  /// otherwise the query parameters.
  std::map<std::string, std::string> form;
  /// The query parameters, decoded.
  std::map<std::string, std::string> params;
  /// The client's port: requests over one kept-alive connection share it.
  int remote_port = 0;

  /// The header's value (name in any case), empty when absent.
  std::string Header(std::string_view name) const;
};

/// An HTTP (or HTTPS) server on 127.0.0.1 at a free port, answering on threads of its own.
/// Each request is recorded, then answered by the script, else the handler, else the default.
/// All members may be called while requests arrive; Stop and Restart from one thread only.
/// Making one sets no_proxy=*, so that no client of the test (nor a program it starts) goes
/// through a proxy the environment names.
class TestHttpServer {
 public:
  using Handler = std::function<HttpAnswer(const HttpRequest&)>;

  /// Starts a plain HTTP server.
  TestHttpServer();
  /// Starts an HTTPS server. Makes, in folder (a test's temporary folder, and nothing outside
  /// it), a certificate authority and a certificate for 127.0.0.1 and localhost signed by it,
  /// with the openssl tool. Throws std::runtime_error when that fails.
  static std::unique_ptr<TestHttpServer> Https(const std::filesystem::path& folder);
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  uint16_t Port() const;
  /// "http://127.0.0.1:PORT" (https:// for the HTTPS server) followed by path.
  std::string Url(std::string_view path = "/api/telemetry/") const;
  /// The certificate authority a client trusts to reach the HTTPS server; empty for HTTP.
  std::filesystem::path CaFile() const;

  /// Answers the next requests (any method, any path) with these, in order, replacing what was
  /// left of an earlier script.
  void Script(std::vector<HttpAnswer> answers);
  /// The answer once the script is used up and no handler is set (at first 201, empty body).
  void SetDefault(HttpAnswer answer);
  /// Answers each request once the script is used up (paged GET answers, say); empty to clear.
  void SetHandler(Handler handler);
  /// Keeps every request for Requests() (the default); false keeps only the counts, for runs
  /// of many requests.
  void SetKeepRequests(bool keep);

  /// Every request received and kept, in order.
  std::vector<HttpRequest> Requests() const;
  /// How many requests arrived, kept or not.
  size_t RequestCount() const;
  /// Waits until at least count requests have arrived; false when the time runs out first.
  bool WaitForRequests(size_t count, std::chrono::milliseconds timeout) const;
  /// How many times each `frame` form field arrived in a request answered with a 2xx status.
  std::map<std::string, int> FrameCounts() const;
  /// How many different client ports sent requests: 1 when every request came over one
  /// kept-alive connection.
  size_t ClientPorts() const;

  /// Stops listening and closes every open connection, as a server that goes away: clients
  /// then see "connection refused". Waits for answers in progress; a slow one is dropped.
  void Stop();
  /// Listens again on the same port (after Stop), with the same script, handler and records.
  void Restart();

 private:
  struct State;
  explicit TestHttpServer(std::filesystem::path cert_file, std::filesystem::path key_file,
                          std::filesystem::path ca_file);
  std::unique_ptr<State> state_;
};

}  // namespace tervalis::test
