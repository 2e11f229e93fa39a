/*
 * Checks that a trend block adds the same rows to a FrameChunk as adding each frame on its own
 * does. PackTrendBlock lays the frames out as header rows followed by per-channel bytes. CutBlock
 * then takes the header of n rows and one 2n-byte slice per wanted channel from that layout. Add
 * turns those owned slices into views for AddTrendBlock. Values prints NaN as '-', so value
 * vectors compare with EXPECT_EQ.
 */
#include "archive/trend_block.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/capture_builders.h"

namespace tervalis {
namespace {

// The largest time, used as an open upper end of a range.
constexpr int64_t kAll = std::numeric_limits<int64_t>::max();

// A block's header and the body slices of wanted, as a server cuts them from the packed bytes.
struct Cut {
  std::string header;
  std::vector<std::string> slices;
};

Cut CutBlock(const std::string& packed, size_t n, const std::vector<FrameChannel>& wanted) {
  Cut cut{packed.substr(0, n * kTrendBlockRowBytes), {}};
  for (const FrameChannel& w : wanted) {
    // Slices follow the n header rows, offset by n bytes per unit of channel offset. With n = 5
    // and offset 3, the slice starts at 5 * kTrendBlockRowBytes + 15. Starting at the end or past
    // it gives an empty slice instead of an out-of_range throw from substr; near the end substr
    // returns whatever is left.
    const size_t at = n * (kTrendBlockRowBytes + w.offset);
    cut.slices.push_back(at < packed.size() ? packed.substr(at, 2 * n) : std::string());
  }
  return cut;
}

bool Add(const Cut& cut, size_t n, const std::vector<FrameChannel>& wanted, size_t channels,
         int64_t from, int64_t to, FrameChunk& chunk) {
  // The views point into cut, which outlives the call.
  const std::vector<std::string_view> slices(cut.slices.begin(), cut.slices.end());
  return AddTrendBlock(n, cut.header, slices, wanted, channels, from, to, chunk);
}

// Values compared as text, so that NaN meets NaN.
std::vector<std::string> Values(const FrameChunk& chunk) {
  std::vector<std::string> out;
  // std::to_string prints six decimals, enough to tell apart the ramp values used here.
  for (double v : chunk.values) out.push_back(std::isnan(v) ? "-" : std::to_string(v));
  return out;
}

TEST(TrendBlockTest, GivesTheRowsThatTheFramesThemselvesGive) {
  const auto words = test::RampWords(kTlm1Channels, 5);
  const std::string full = test::Tlm1Frame(1000, words);
  // Frames of the block: whole, cut inside the last wanted channel's word, cut before it, empty.
  const std::vector<std::string> bytes = {full, test::Tlm1Frame(1010, words, 2),
                                          full.substr(0, full.size() - 1), full.substr(0, 40),
                                          std::string()};
  std::vector<BlockFrame> frames;
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Frame i gets id 7 + i and time 1000 + 10i. Frame 2 has no received time and frame 1 takes
    // the shared source, so both special values pass through the packing.
    const auto t = static_cast<int64_t>(1000 + 10 * i);
    frames.push_back({static_cast<int64_t>(7 + i), t, i == 2 ? TrendResult::kNoTime : t + 3,
                      i == 1 ? FrameChunk::kShared : 4, bytes[i]});
  }
  // Channels are given out of order, and 71 is the last of the 72 TLM1 channels. The per-frame
  // reference and the block reader therefore see the same order.
  const std::vector<FrameChannel> wanted = FrameChannelsOf(ArchiveKind::kTlm1, {9, 0, 71});
  const std::string packed = PackTrendBlock(frames);
  const size_t n = frames.size();
  const struct {
    int64_t from;
    int64_t to;
  } ranges[] = {{std::numeric_limits<int64_t>::min(), kAll}, {1010, 1030}, {5000, kAll}};
  for (const auto& range : ranges) {
    SCOPED_TRACE(range.from);
    FrameChunk want, got;
    for (const BlockFrame& f : frames) {
      // Inclusive at both ends, as the block reader must be too.
      if (f.obc_time < range.from || f.obc_time > range.to) continue;
      // Three is the channel count of wanted, and the same value is passed to AddTrendBlock below.
      want.Add(f.obc_time, f.received, f.source, f.id, f.bytes, wanted, 3);
    }
    ASSERT_TRUE(Add(CutBlock(packed, n, wanted), n, wanted, 3, range.from, range.to, got));
    EXPECT_EQ(got.ids, want.ids);
    EXPECT_EQ(got.obc_time, want.obc_time);
    EXPECT_EQ(got.received, want.received);
    EXPECT_EQ(got.source, want.source);
    EXPECT_EQ(Values(got), Values(want));
  }
}

TEST(TrendBlockTest, RefusesPartsThatDoNotFitTheirFrames) {
  const auto words = test::RampWords(kTlm1Channels, 5);
  const std::string frame = test::Tlm1Frame(1000, words);
  const std::vector<BlockFrame> frames = {{1, 1000, 1003, 4, frame}, {2, 1010, 1013, 4, frame}};
  const std::vector<FrameChannel> wanted = FrameChannelsOf(ArchiveKind::kTlm1, {3});
  const std::string packed = PackTrendBlock(frames);
  Cut cut = CutBlock(packed, 2, wanted);
  FrameChunk chunk;
  // The header holds 2 rows, so asking for 3 must be refused.
  EXPECT_FALSE(Add(cut, 3, wanted, 1, 0, kAll, chunk));  // a count the header does not hold
  Cut long_slice = cut;
  long_slice.slices[0] += "xx";
  // A slice two bytes longer than 2n does not fit its frames.
  EXPECT_FALSE(Add(long_slice, 2, wanted, 1, 0, kAll, chunk));
  Cut missing = cut;
  missing.slices.clear();
  // No slice at all for the one wanted channel.
  EXPECT_FALSE(Add(missing, 2, wanted, 1, 0, kAll, chunk));
  // The three refusals left the chunk empty, so a refused block adds no partial rows.
  EXPECT_TRUE(chunk.obc_time.empty());
  // The untouched cut then adds both rows.
  EXPECT_TRUE(Add(cut, 2, wanted, 1, 0, kAll, chunk));
  EXPECT_EQ(chunk.obc_time.size(), 2u);
}

TEST(TrendBlockTest, AnEmptyBlockPacksToNothing) {
  // Zero frames pack to zero bytes, and reading zero rows from an empty header succeeds without
  // adding any.
  EXPECT_TRUE(PackTrendBlock({}).empty());
  FrameChunk chunk;
  EXPECT_TRUE(AddTrendBlock(0, "", {}, {}, 1, 0, kAll, chunk));
  EXPECT_TRUE(chunk.obc_time.empty());
}

}  // namespace
}  // namespace tervalis
