#include "sim/air_audio.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tervalis {
namespace {

std::vector<uint8_t> Bits(const std::string& text) {
  std::vector<uint8_t> bits;
  for (char c : text) bits.push_back(c == '1');
  return bits;
}

std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(AirAudioTest, FrameCheckSequenceIsCrc16X25) {
  struct Case {
    std::string bytes;
    uint16_t fcs;
  };
  // Published check values of CRC-16/X.25.
  const Case cases[] = {{"123456789", 0x906E}, {"", 0x0000}};
  for (const Case& c : cases) EXPECT_EQ(FrameCheckSequence(Bytes(c.bytes)), c.fcs) << c.bytes;
}

TEST(AirAudioTest, StuffsAZeroAfterFiveOnesAndSendsTheCheckSequenceLowByteFirst) {
  // 0xFF then 0x7E: eight ones get a 0 after the fifth; 0x7E (01111110 sent LSB first) has six
  // ones in a row and gets a 0 after the fifth of them.
  const std::vector<uint8_t> bits = StuffedFrameBits(Bytes("\xFF\x7E"));
  const std::string head =
      "11111"
      "0"
      "111"
      "0"
      "11111"
      "0"
      "10";
  ASSERT_GE(bits.size(), head.size() + 16);
  EXPECT_EQ(std::vector<uint8_t>(bits.begin(), bits.begin() + head.size()), Bits(head));

  // A frame with no run of five ones: its bits, then the check sequence, low byte first.
  const std::string frame = "\x01";
  const uint16_t fcs = FrameCheckSequence(Bytes(frame));
  const std::vector<uint8_t> plain = StuffedFrameBits(Bytes(frame));
  std::vector<uint8_t> expected = Bits("10000000");
  int ones = 0;
  for (int i = 0; i < 16; ++i) {
    const uint8_t bit = (fcs >> i) & 1;
    expected.push_back(bit);
    ones = bit ? ones + 1 : 0;
    if (ones == 5) {
      expected.push_back(0);
      ones = 0;
    }
  }
  EXPECT_EQ(plain, expected);
}

TEST(AirAudioTest, NrziChangesTheLevelOnZeroAndKeepsItOnOne) {
  struct Case {
    std::string bits;
    uint8_t start;
    std::string levels;
  };
  const Case cases[] = {
      {"0000", 0, "1010"},
      {"1111", 1, "1111"},
      {"01111110", 0, "11111110"},  // a flag
      {"10010", 1, "10110"},
  };
  for (const Case& c : cases) {
    uint8_t level = c.start;
    EXPECT_EQ(Nrzi(Bits(c.bits), level), Bits(c.levels)) << c.bits;
    EXPECT_EQ(level, Bits(c.levels).back());
  }
}

TEST(AirAudioTest, ScramblerFeedsBackTheBitsSent12And17PlacesBefore) {
  // One 1 bit into a clear scrambler comes back at 12 and 17 places, then from those on.
  uint32_t state = 0;
  std::string out;
  for (int i = 0; i < 30; ++i) out += ScrambleBit(i == 0 ? 1 : 0, state) ? '1' : '0';
  EXPECT_EQ(out, "100000000000100001000000100000");
}

TEST(AirAudioTest, WavHeaderDescribesSixteenBitMonoPcm) {
  const std::vector<int16_t> samples = {0, 1, -1, 32767};
  const std::string wav = WavFile(samples, 48000);
  ASSERT_EQ(wav.size(), 44u + 8);
  auto le = [&](size_t at, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i)
      v |= static_cast<uint32_t>(static_cast<uint8_t>(wav[at + i])) << 8 * i;
    return v;
  };
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(le(4, 4), 44u);
  EXPECT_EQ(le(20, 2), 1u);  // PCM
  EXPECT_EQ(le(22, 2), 1u);  // mono
  EXPECT_EQ(le(24, 4), 48000u);
  EXPECT_EQ(le(34, 2), 16u);  // bits per sample
  EXPECT_EQ(wav.substr(36, 4), "data");
  EXPECT_EQ(le(40, 4), 8u);
  EXPECT_EQ(le(48, 2), 0xFFFFu);
}

}  // namespace
}  // namespace tervalis
