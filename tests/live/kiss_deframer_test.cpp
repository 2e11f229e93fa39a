/*
 * Tests KissDeframer, which splits a TNC byte stream into (command, content) frames passed to a
 * callback, and IsTncDataFrame, which decides whether such a frame is AX.25 data. Each test feeds
 * bytes through a Collect, whose callback copies every frame into a vector, so a whole run
 * compares as one list. The cases cover splitting at FEND, KISS escapes, skipped junk, frames held
 * back until their closing FEND, dropping of oversized frames with a count, Reset, and results
 * that do not depend on how the stream is cut into Feed calls.
 */
#include "live/kiss_deframer.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/capture_builders.h"

namespace tervalis {
namespace {

using test::Bytes;
using Frames = std::vector<std::pair<int, std::string>>;

// The deframer's lambda captures this, so a copied or moved Collect would still write into the
// original's frames. frames is declared before deframer, so the vector exists before the callback
// can run.
struct Collect {
  Frames frames;
  KissDeframer deframer{[this](uint8_t command, std::string_view content) {
    // The content is copied into a string, so the recorded frame does not depend on the view's
    // storage once the callback returns.
    frames.emplace_back(command, std::string(content));
  }};
};

TEST(KissDeframerTest, SplitsATncStream) {
  struct Case {
    const char* name;
    std::string stream;
    Frames frames;
  };
  // 0xC0 is FEND and 0xDB is FESC; in KISS, FESC then 0xDC stands for 0xC0 and FESC then 0xDD for
  // 0xDB. A FEND both closes one frame and opens the next, runs of FENDs give nothing, and the
  // command byte may itself be escaped. A FESC before any other byte keeps that byte. A FESC right
  // before a FEND is dropped rather than carried into the next frame. Bytes after the last FEND
  // stay unreported.
  const Case cases[] = {
      {"one frame", Bytes({0xC0, 0x00, 'a', 'b', 0xC0}), {{0, "ab"}}},
      {"frames sharing a FEND",
       Bytes({0xC0, 0x00, 'a', 0xC0, 0x10, 'b', 0xC0, 0x00, 'c', 0xC0}),
       {{0, "a"}, {0x10, "b"}, {0, "c"}}},
      {"empty frames are no frames",
       Bytes({0xC0, 0xC0, 0xC0, 0x00, 'a', 0xC0, 0xC0, 0xC0}),
       {{0, "a"}}},
      {"a command byte alone is a frame", Bytes({0xC0, 0x09, 0xC0}), {{9, ""}}},
      {"bytes before the first FEND are skipped",
       Bytes({'x', 0x00, 'y', 0xC0, 0x00, 'a', 0xC0}),
       {{0, "a"}}},
      {"escapes",
       Bytes({0xC0, 0x00, 0xDB, 0xDC, 0xDB, 0xDD, 0xDC, 0xDD, 0xC0}),
       {{0, Bytes({0xC0, 0xDB, 0xDC, 0xDD})}}},
      {"an escaped command byte", Bytes({0xC0, 0xDB, 0xDC, 'a', 0xC0}), {{0xC0, "a"}}},
      {"a broken escape keeps the byte", Bytes({0xC0, 0x00, 0xDB, 'A', 0xC0}), {{0, "A"}}},
      {"an FESC before the FEND does not carry on",
       Bytes({0xC0, 0x00, 0xDB, 0xC0, 0x00, 0xDC, 0xC0}),
       {{0, ""}, {0, Bytes({0xDC})}}},
      {"a frame without its FEND is kept back",
       Bytes({0xC0, 0x00, 'a', 0xC0, 0x00, 'b'}),
       {{0, "a"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh Collect per case, so no partial frame or pending escape from the previous case
    // carries over.
    Collect whole;
    whole.deframer.Feed(c.stream);
    EXPECT_EQ(whole.frames, c.frames);
  }
}

// The stream holds leading junk, an escaped FEND inside content, an escaped FESC as a whole
// content, an empty frame between doubled FENDs, and binary content on command 9, which makes four
// frames.
TEST(KissDeframerTest, EverySplitOfAStreamGivesTheSameFrames) {
  const std::string stream =
      Bytes({'g',  0xC0, 0x00, 'a',  0xDB, 0xDC, 'b', 0xC0, 0x00, 0xDB, 0xDD, 0xC0, 0xC0,
             0x10, 'c',  0xC0, 0x09, 1,    2,    3,   4,    5,    6,    7,    8,    0xC0});
  Collect whole;
  whole.deframer.Feed(stream);
  ASSERT_EQ(whole.frames.size(), 4u);
  // Every pair of cut points i <= j, empty pieces included, splits the 26-byte stream into three
  // Feed calls: 27 × 28 / 2 = 378 splits. Each must match the single-call result, so frame and
  // escape state must survive between calls.
  for (size_t i = 0; i <= stream.size(); ++i) {
    for (size_t j = i; j <= stream.size(); ++j) {
      Collect split;
      split.deframer.Feed(std::string_view(stream).substr(0, i));
      split.deframer.Feed(std::string_view(stream).substr(i, j - i));
      split.deframer.Feed(std::string_view(stream).substr(j));
      ASSERT_EQ(split.frames, whole.frames) << "cut at " << i << " and " << j;
    }
  }
  Collect bytewise;
  // The finest split, one byte per Feed, which also ends a call right after each FESC.
  for (char b : stream) bytewise.deframer.Feed(std::string_view(&b, 1));
  EXPECT_EQ(bytewise.frames, whole.frames);
}

TEST(KissDeframerTest, DropsAFramePastItsLimitAndReadsOnAtTheNextFend) {
  Collect c;
  // Content of exactly kMaxLiveFrame bytes must still be delivered and not counted, so the limit
  // is inclusive.
  const std::string at_limit(kiss::kMaxLiveFrame, 'a');
  c.deframer.Feed(Bytes({0xC0, 0x00}) + at_limit + Bytes({0xC0}));
  ASSERT_EQ(c.frames.size(), 1u);
  EXPECT_EQ(c.frames[0].second.size(), kiss::kMaxLiveFrame);
  EXPECT_EQ(c.deframer.OversizedFrames(), 0u);

  // Garbage without a FEND, in many pieces, counts as one dropped frame.
  c.deframer.Feed(Bytes({0x00}));
  const std::string garbage(1 << 20, 'x');
  // 40 pieces of 1 MiB each, far past the limit. The FEND that follows both ends the dropped frame
  // and opens the frame holding 'b', so no extra delimiter is needed to resynchronize.
  for (int i = 0; i < 40; ++i) c.deframer.Feed(garbage);
  c.deframer.Feed(Bytes({0xC0, 0x00, 'b', 0xC0}));
  EXPECT_EQ(c.deframer.OversizedFrames(), 1u);
  ASSERT_EQ(c.frames.size(), 2u);
  EXPECT_EQ(c.frames[1], (std::pair<int, std::string>{0, "b"}));
}

TEST(KissDeframerTest, ResetForgetsAPartialFrame) {
  Collect c;
  // This Feed leaves a frame open with a FESC pending. Without Reset, the following 0xDC would
  // decode to 0xC0 inside that frame and produce a frame 'a' plus 0xC0. After Reset it is plain
  // junk before a FEND and is skipped.
  c.deframer.Feed(Bytes({0xC0, 0x00, 'a', 0xDB}));
  c.deframer.Reset();
  c.deframer.Feed(Bytes({0xDC, 0xC0, 0x00, 'b', 0xC0}));
  EXPECT_EQ(c.frames, (Frames{{0, "b"}}));
}

// A frame counts as TNC data only on the data command of a port: 0x00 and port 3's 0x30 pass, 0x01
// does not. The content must also parse as an AX.25 header. The refused cases show what that parse
// rejects: more than eight digipeaters, no control byte after the addresses, plain text, bytes
// that never set the end-of-address bit, a shifted small letter in the source, and an address that
// ends after the destination alone.
TEST(KissDeframerTest, OnlyAnAx25FrameOnTheDataCommandIsATncDataFrame) {
  const std::string frame = test::Ax25Frame("LSTAT", "QTV7-1", "up");
  const std::string path = test::Ax25Frame("QN1VOR-6", "QB2RT-7", "hi", {"RELAY", "QTV7-1*"});
  struct Case {
    const char* name;
    uint8_t command;
    std::string content;
    bool data;
  };
  const Case cases[] = {
      {"a bulletin", 0x00, frame, true},
      {"on TNC port 3", 0x30, frame, true},
      {"a digipeated frame", 0x00, path, true},
      {"eight digipeaters", 0x00,
       test::Ax25Frame("A", "B", "x", {"C", "D", "E", "F", "G", "H", "I", "J"}), true},
      {"nine digipeaters", 0x00,
       test::Ax25Frame("A", "B", "x", {"C", "D", "E", "F", "G", "H", "I", "J", "K"}), false},
      {"another command", 0x01, frame, false},
      {"no control byte", 0x00, frame.substr(0, 14), false},
      {"HTTP text", 0x00, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n", false},
      {"text of even bytes", 0x00, "``bdfhjlnprt`bdfhjlnprt", false},
      {"no end mark", 0x00, std::string(80, '\x82'), false},
      {"a small letter in the source", 0x00,
       frame.substr(0, 7) + static_cast<char>('q' << 1) + frame.substr(8), false},
      {"the destination alone", 0x00, frame.substr(0, 6) + static_cast<char>(frame[6] | 1) + "x",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsTncDataFrame(c.command, c.content), c.data);
  }
}

}  // namespace
}  // namespace tervalis
