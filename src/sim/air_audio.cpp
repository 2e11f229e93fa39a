/*
 * Synthesises the audio a packet radio transmitter emits for a list of AX.25 frames, and wraps the
 * samples in a WAV file. AirAudio builds each frame's bits from unstuffed flags around the stuffed
 * frame and check sequence. It then NRZI-codes them, scrambles them at 9600 baud, and feeds the
 * line levels to a Modulator, which paces samples by the bit clock and inserts silences. The NRZI
 * line level and the scrambler state carry over from one frame to the next.
 */
#include "sim/air_audio.h"

#include <cmath>
#include <numbers>

namespace tervalis {
namespace {

struct ModemShape {
  int baud;
  // Flags before a frame: enough for a receiver to lock on (and, at 9600 baud, for its
  // descrambler to fill) after a pause.
  int preamble_flags;
  int closing_flags;
  double pause_seconds;
};

// Any modem other than kAfsk1200 gets the 9600 baud shape.
constexpr ModemShape Shape(AirModem modem) {
  return modem == AirModem::kAfsk1200 ? ModemShape{1200, 24, 4, 0.05}
                                      : ModemShape{9600, 96, 8, 0.02};
}

constexpr double kAmplitude = 0.5 * 32767;
constexpr double kMarkHz = 1200;
constexpr double kSpaceHz = 2200;

// Least significant bit first, so 0x7E gives 0,1,1,1,1,1,1,0.
void AppendByteBits(std::vector<uint8_t>& bits, uint8_t byte) {
  for (int i = 0; i < 8; ++i) bits.push_back((byte >> i) & 1);
}

// Turns line levels into samples, keeping the tone's phase and the bit clock across calls.
class Modulator {
 public:
  Modulator(AirModem modem, int rate) : modem_(modem), rate_(rate), baud_(Shape(modem).baud) {}

  // At 44100 samples/s and 1200 baud, bit 1 ends at sample 36 and bit 2 at 73, so bits alternate
  // between 36 and 37 samples without drifting.
  void Levels(std::span<const uint8_t> levels) {
    for (uint8_t level : levels) {
      ++bits_;
      // The sample clock runs on whole samples; a bit lasts until the bit clock passes it.
      const int64_t bit_end = bits_ * rate_ / baud_;
      for (; samples_ < bit_end; ++samples_) out_.push_back(Sample(level));
    }
  }

  // The sample count is truncated: 0.05 s at 44100 samples/s gives 2205 zero samples.
  void Pause(double seconds) {
    const int64_t n = static_cast<int64_t>(seconds * rate_);
    out_.insert(out_.end(), static_cast<size_t>(n), 0);
    // The bit clock restarts after a pause, as at a new transmission.
    bits_ = 0;
    samples_ = 0;
  }

  std::vector<int16_t> Take() { return std::move(out_); }

 private:
  // At 9600 baud the level maps directly to plus or minus kAmplitude. For AFSK the phase advances
  // by 2*pi*hz/rate each sample, so a tone change keeps the phase continuous.
  int16_t Sample(uint8_t level) {
    if (modem_ == AirModem::kG3ruh9600) {
      return static_cast<int16_t>(level ? kAmplitude : -kAmplitude);
    }
    const double hz = level ? kMarkHz : kSpaceHz;
    phase_ += 2 * std::numbers::pi * hz / rate_;
    // A single subtraction suffices while the per-sample step stays below 2*pi, that is, while
    // rate exceeds 2200.
    if (phase_ > 2 * std::numbers::pi) phase_ -= 2 * std::numbers::pi;
    return static_cast<int16_t>(std::lround(kAmplitude * std::sin(phase_)));
  }

  AirModem modem_;
  // Held as int64_t so that bits_ * rate_ in Levels is computed in 64 bits.
  int64_t rate_;
  int64_t baud_;
  int64_t bits_ = 0;
  int64_t samples_ = 0;
  double phase_ = 0;
  std::vector<int16_t> out_;
};

void PutLe(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

uint16_t FrameCheckSequence(std::span<const uint8_t> bytes) {
  uint16_t crc = 0xFFFF;
  for (uint8_t b : bytes) {
    crc ^= b;
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0x8408 : crc >> 1;
  }
  return static_cast<uint16_t>(~crc);
}

std::vector<uint8_t> StuffedFrameBits(std::span<const uint8_t> frame) {
  std::vector<uint8_t> raw;
  raw.reserve((frame.size() + 2) * 8);
  for (uint8_t b : frame) AppendByteBits(raw, b);
  const uint16_t fcs = FrameCheckSequence(frame);
  AppendByteBits(raw, static_cast<uint8_t>(fcs & 0xFF));
  AppendByteBits(raw, static_cast<uint8_t>(fcs >> 8));

  std::vector<uint8_t> bits;
  // Reserves room for the worst case of one stuffed 0 per five bits.
  bits.reserve(raw.size() + raw.size() / hdlc::kStuffAfterOnes + 1);
  int ones = 0;
  for (uint8_t bit : raw) {
    bits.push_back(bit);
    // Resets after each stuffed 0, so 0xFF goes out as 1,1,1,1,1,0,1,1,1.
    ones = bit ? ones + 1 : 0;
    if (ones == hdlc::kStuffAfterOnes) {
      bits.push_back(0);
      ones = 0;
    }
  }
  return bits;
}

std::vector<uint8_t> Nrzi(std::span<const uint8_t> bits, uint8_t& level) {
  std::vector<uint8_t> levels;
  levels.reserve(bits.size());
  for (uint8_t bit : bits) {
    if (bit == 0) level ^= 1;
    levels.push_back(level);
  }
  return levels;
}

uint8_t ScrambleBit(uint8_t bit, uint32_t& state) {
  // The new output enters at bit 0, so bit 16 of state is the bit sent 17 places before and bit 11
  // the one sent 12 places before.
  const uint8_t out = (bit ^ (state >> 16) ^ (state >> 11)) & 1;
  state = (state << 1) | out;
  return out;
}

std::vector<int16_t> AirAudio(std::span<const std::string> frames, AirModem modem, int rate) {
  const ModemShape shape = Shape(modem);
  Modulator modulator(modem, rate);
  modulator.Pause(0.1);
  std::vector<uint8_t> flag_bits;
  AppendByteBits(flag_bits, hdlc::kFlag);
  uint8_t level = 0;
  uint32_t scrambler = 0;
  for (const std::string& frame : frames) {
    std::vector<uint8_t> bits;
    for (int i = 0; i < shape.preamble_flags; ++i)
      bits.insert(bits.end(), flag_bits.begin(), flag_bits.end());
    const auto* data = reinterpret_cast<const uint8_t*>(frame.data());
    const std::vector<uint8_t> body = StuffedFrameBits({data, frame.size()});
    bits.insert(bits.end(), body.begin(), body.end());
    for (int i = 0; i < shape.closing_flags; ++i)
      bits.insert(bits.end(), flag_bits.begin(), flag_bits.end());
    std::vector<uint8_t> levels = Nrzi(bits, level);
    // Scrambling is applied to the NRZI levels, after coding.
    if (modem == AirModem::kG3ruh9600) {
      for (uint8_t& l : levels) l = ScrambleBit(l, scrambler);
    }
    modulator.Levels(levels);
    modulator.Pause(shape.pause_seconds);
  }
  modulator.Pause(0.1);
  return modulator.Take();
}

std::string WavFile(std::span<const int16_t> samples, int rate) {
  // Two bytes per 16-bit sample. The RIFF size written below is 36 plus this, which is the whole
  // file less its first 8 bytes.
  const uint32_t data_bytes = static_cast<uint32_t>(samples.size() * 2);
  std::string out;
  out.reserve(44 + data_bytes);
  out += "RIFF";
  PutLe(out, 36 + data_bytes, 4);
  out += "WAVEfmt ";
  PutLe(out, 16, 4);  // fmt chunk size
  PutLe(out, 1, 2);   // PCM
  PutLe(out, 1, 2);   // mono
  PutLe(out, static_cast<uint32_t>(rate), 4);
  PutLe(out, static_cast<uint32_t>(rate) * 2, 4);  // bytes per second
  PutLe(out, 2, 2);                                // bytes per sample frame
  PutLe(out, 16, 2);                               // bits per sample
  out += "data";
  PutLe(out, data_bytes, 4);
  // The cast to uint16_t writes each negative sample in its two's complement bytes.
  for (int16_t s : samples) PutLe(out, static_cast<uint16_t>(s), 2);
  return out;
}

}  // namespace tervalis
