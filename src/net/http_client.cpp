/*
 * Makes HTTP and HTTPS requests over one libcurl easy handle per client, so each request reuses
 * that handle's open connections. Every request resets the handle's options and sets timeouts,
 * allowed protocols, a user agent and headers. The answer body is collected through a size-capped
 * sink, and a progress callback can abort the transfer. The result is an HttpAnswer with either a
 * status or an error text. UrlHost cuts the host out of a URL for messages.
 */
#include "net/http_client.h"

#include <curl/curl.h>

#include <mutex>
#include <string_view>

#include "model/version.h"

namespace tervalis {
namespace {

void GlobalInit() {
  static std::once_flag once;
  // call_once makes curl_global_init run once per process, even when clients are built on several
  // threads at once.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Sink {
  std::string* body;
  size_t max;
  // overflow tells a body that was too long apart from other write errors, which lets Perform pick
  // its message.
  bool overflow = false;
};

size_t Write(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  // Example: with max at 64 MiB, a chunk that would take the body past it is refused whole and
  // nothing of it is kept.
  if (sink->body->size() + n > sink->max) {
    sink->overflow = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  sink->body->append(data, n);
  return n;
}

int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* abort = static_cast<const std::atomic<bool>*>(user);
  // A nonzero return makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK, which Perform
  // turns into answer.aborted.
  return abort != nullptr && abort->load() ? 1 : 0;
}

}  // namespace

HttpClient::HttpClient(HttpOptions options) : options_(std::move(options)) {
  GlobalInit();
  // curl_easy_init can fail and leave curl_ null; Perform then answers "cannot start libcurl".
  curl_ = curl_easy_init();
}

HttpClient::~HttpClient() {
  if (curl_) curl_easy_cleanup(static_cast<CURL*>(curl_));
}

HttpAnswer HttpClient::PostForm(const std::string& url, const std::string& body) {
  return Perform(url, &body, {"Content-Type: application/x-www-form-urlencoded"});
}

HttpAnswer HttpClient::Get(const std::string& url, const std::vector<std::string>& headers) {
  return Perform(url, nullptr, headers);
}

HttpAnswer HttpClient::Perform(const std::string& url, const std::string* post_body,
                               const std::vector<std::string>& headers) {
  HttpAnswer answer;
  auto* curl = static_cast<CURL*>(curl_);
  if (!curl) {
    answer.error = "cannot start libcurl";
    return answer;
  }
  // Reset keeps the connection cache, so the next request to a server reuses its connection.
  curl_easy_reset(curl);
  const std::string agent = "tervalis/" + std::string(ProgramVersion());
  Sink sink{&answer.body, options_.max_body_bytes};
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // Without NOSIGNAL, libcurl may use signals for its timeouts, which is not allowed when several
  // threads make requests.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, options_.connect_timeout_ms);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, options_.total_timeout_ms);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  // An empty string asks for every encoding libcurl supports and has it decode the body.
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  if (options_.abort != nullptr) {
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, Progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, options_.abort);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  }
  if (!options_.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options_.ca_file.c_str());
  if (post_body) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post_body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post_body->size()));
  }
  curl_slist* list = nullptr;
  for (const std::string& h : headers) list = curl_slist_append(list, h.c_str());
  // No "Expect: 100-continue" round trip for small bodies.
  list = curl_slist_append(list, "Expect:");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);

  const CURLcode code = curl_easy_perform(curl);
  // The header list is freed only after the transfer, because the handle reads it while
  // performing.
  curl_slist_free_all(list);
  if (code != CURLE_OK) {
    answer.timed_out = code == CURLE_OPERATION_TIMEDOUT;
    answer.aborted = code == CURLE_ABORTED_BY_CALLBACK;
    // The body cap is named first, then a timeout, then libcurl's detailed error buffer, and
    // lastly the generic text for the code.
    answer.error = sink.overflow      ? "the answer is too long"
                   : answer.timed_out ? "timed out"
                   : error[0]         ? std::string(error)
                                      : std::string(curl_easy_strerror(code));
    // A partial body is dropped, so a failed answer never carries part of one.
    answer.body.clear();
    return answer;
  }
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  curl_off_t retry = -1;
  // Only a positive Retry-After is kept; otherwise retry_after_s stays -1.
  if (curl_easy_getinfo(curl, CURLINFO_RETRY_AFTER, &retry) == CURLE_OK && retry > 0) {
    answer.retry_after_s = retry;
  }
  return answer;
}

std::string UrlHost(const std::string& url) {
  std::string_view rest(url);
  if (const size_t scheme = rest.find("://"); scheme != std::string_view::npos) {
    rest.remove_prefix(scheme + 3);
  }
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  return std::string(rest);
}

}  // namespace tervalis
