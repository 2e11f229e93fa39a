#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tervalis {

namespace hdlc {
/// The flag that opens and closes every HDLC frame.
inline constexpr uint8_t kFlag = 0x7E;
/// A transmitter inserts a 0 after this many 1 bits in a row inside a frame.
inline constexpr int kStuffAfterOnes = 5;
}  // namespace hdlc

/// The frame check sequence of an AX.25 frame: CRC-16/X.25 (reflected polynomial 0x8408,
/// initial value 0xFFFF, result inverted). It goes on air low byte first.
uint16_t FrameCheckSequence(std::span<const uint8_t> bytes);

/// The bits of a frame between its flags, least significant bit of each byte first: the frame,
/// its check sequence, with a 0 stuffed after every five 1 bits in a row.
std::vector<uint8_t> StuffedFrameBits(std::span<const uint8_t> frame);

/// NRZI coding as AX.25 uses it: a 0 bit changes the line level, a 1 bit keeps it. The level
/// starts at `level` and is left at the last level sent.
std::vector<uint8_t> Nrzi(std::span<const uint8_t> bits, uint8_t& level);

/// The self-synchronising scrambler of 9600 baud packet radio, x^17 + x^12 + 1: each bit sent is
/// the bit given XOR the bits sent 12 and 17 places before. `state` holds the bits sent.
uint8_t ScrambleBit(uint8_t bit, uint32_t& state);

/// Modulations of `AirAudio`.
enum class AirModem : uint8_t {
  /// 1200 baud, Bell 202 tones: 1200 Hz for the line level 1, 2200 Hz for 0, continuous phase.
  kAfsk1200,
  /// 9600 baud, scrambled NRZI baseband.
  kG3ruh9600,
};

/// The frames as a transmitter sends them, one transmission per frame (a preamble of flags, the
/// frame, closing flags, a short pause), as 16-bit mono PCM samples at `rate` per second.
std::vector<int16_t> AirAudio(std::span<const std::string> frames, AirModem modem, int rate);

/// A 16-bit mono PCM WAV file of the samples.
std::string WavFile(std::span<const int16_t> samples, int rate);

}  // namespace tervalis
