#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace tervalis {

/// What a server answered, or why it did not.
struct HttpAnswer {
  /// The HTTP status; 0 when no answer came (error says why).
  long status = 0;
  std::string body;
  /// Seconds the server asked to wait (Retry-After), or -1.
  int64_t retry_after_s = -1;
  /// A network or TLS error, a timeout ("timed out"); empty when an answer came.
  std::string error;
  bool timed_out = false;
  /// The request was given up because the client was asked to stop.
  bool aborted = false;
};

/// How requests are made.
struct HttpOptions {
  /// Certificate authorities that HTTPS servers are checked against; empty for the system's.
  std::string ca_file;
  long connect_timeout_ms = 10000;
  long total_timeout_ms = 30000;
  /// Answers longer than this are cut off and reported as an error.
  size_t max_body_bytes = 64u << 20;
  /// When set and it turns true, a request under way is given up at once (a window that closes
  /// must not wait out a slow server's 30 s).
  const std::atomic<bool>* abort = nullptr;
};

/// An HTTP and HTTPS client over libcurl that keeps its connections open between requests. One
/// client serves one thread.
class HttpClient {
 public:
  explicit HttpClient(HttpOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  /// POSTs an application/x-www-form-urlencoded body.
  HttpAnswer PostForm(const std::string& url, const std::string& body);
  /// GETs url with extra request headers ("Authorization: Token ...").
  HttpAnswer Get(const std::string& url, const std::vector<std::string>& headers = {});

 private:
  HttpAnswer Perform(const std::string& url, const std::string* post_body,
                     const std::vector<std::string>& headers);

  HttpOptions options_;
  void* curl_ = nullptr;
};

/// The host of a URL, for messages ("db.satnogs.org", "127.0.0.1:8080").
std::string UrlHost(const std::string& url);

}  // namespace tervalis
