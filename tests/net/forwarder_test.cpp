/*
 * Checks the forwarder's pure helpers: how an HTTP answer's status sorts into accepted, refused or
 * retry, how retry delays grow and are capped, how an answer is cut to one line of text, and how
 * per-server counters are summed into a single status line.
 */
#include "net/forwarder.h"

#include <gtest/gtest.h>

namespace tervalis {
namespace {

TEST(ForwarderTest, AnswersAcceptRefuseOrRetry) {
  const struct {
    long status;
    AnswerKind kind;
  } cases[] = {
      {200, AnswerKind::kAccepted}, {201, AnswerKind::kAccepted}, {204, AnswerKind::kAccepted},
      {400, AnswerKind::kRefused},  {401, AnswerKind::kRefused},  {404, AnswerKind::kRefused},
      {499, AnswerKind::kRefused},  {408, AnswerKind::kRetry},    {429, AnswerKind::kRetry},
      {500, AnswerKind::kRetry},    {503, AnswerKind::kRetry},    {0, AnswerKind::kRetry},
      {301, AnswerKind::kRetry},    {100, AnswerKind::kRetry},
  };
  // Every 2xx is accepted and 4xx is refused, except 408 and 429, which are retried like 5xx; a
  // status of 0 (no answer), 3xx and 1xx are retried as well.
  for (const auto& c : cases) {
    HttpAnswer a;
    a.status = c.status;
    EXPECT_EQ(ClassifyAnswer(a), c.kind) << c.status;
  }
}

TEST(ForwarderTest, RetriesWaitLongerEachTimeUpToTenMinutesAndHonourRetryAfter) {
  // The delay starts at 5000 ms and doubles with each attempt: attempt 6 gives 5000*64 = 320000,
  // and attempt 7 would give 640000, so it is capped at 600000. A Retry-After in seconds wins when
  // it is longer: 120 s beats 5 s at attempt 0 but loses to 600 s at attempt 7. 3600 s is kept
  // above the cap.
  EXPECT_EQ(RetryDelayMs(0, -1), 5000);
  EXPECT_EQ(RetryDelayMs(1, -1), 10000);
  EXPECT_EQ(RetryDelayMs(2, -1), 20000);
  EXPECT_EQ(RetryDelayMs(6, -1), 320000);
  EXPECT_EQ(RetryDelayMs(7, -1), 600000);
  EXPECT_EQ(RetryDelayMs(1000, -1), 600000);
  EXPECT_EQ(RetryDelayMs(0, 120), 120000);
  EXPECT_EQ(RetryDelayMs(7, 120), 600000);
  EXPECT_EQ(RetryDelayMs(0, 3600), 3600000);
}

TEST(ForwarderTest, AnswerTextKeepsTheFirstLineOfTheServersReason) {
  HttpAnswer a;
  a.status = 400;
  a.body = "\nBad callsign\x01 here\nsecond line";
  // The leading newline is skipped, the control byte becomes a space (hence two spaces), and the
  // text stops at the next newline; the status goes in front.
  EXPECT_EQ(AnswerText(a), "400 Bad callsign  here");
  a = HttpAnswer();
  a.error = "Couldn't connect to server";
  EXPECT_EQ(AnswerText(a), "Couldn't connect to server");
}

TEST(ForwarderTest, StatusTextSumsServersAndNamesTheOneThatWaits) {
  ForwardServerStatus a;
  a.url = "https://db.example.org/api/telemetry/";
  a.sent = 50;
  a.waiting = 3;
  a.last_answer = "503";
  a.retry_at_ms = 41000;
  ForwardServerStatus b;
  b.url = "http://127.0.0.1:8080/t";
  b.sent = 7;
  // Sent is 50+7 = 57, and a's next try is (41000-1000)/1000 = 40 s. Servers are named by the host
  // (and port) taken from their URLs.
  EXPECT_EQ(ForwardStatusText({a, b}, 1000),
            "forwarding: 57 sent, 3 waiting (db.example.org: 503, next try in 40 s)");
  b.refusing = true;
  b.last_answer = "400 Bad NORAD id";
  b.held = 2;
  // Once b refuses, the parenthesis names b and its answer instead of a's wait, and held frames
  // are blamed on the clock.
  EXPECT_EQ(ForwardStatusText({a, b}, 41000),
            "forwarding: 57 sent, 3 waiting, 2 held: clock not synchronised "
            "(127.0.0.1:8080 refuses every frame: 400 Bad NORAD id)");
}

}  // namespace
}  // namespace tervalis
