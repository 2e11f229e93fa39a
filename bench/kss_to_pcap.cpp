// Writes the data records of a capture as a pcap file of link type 202 (a KISS command byte,
// then the AX.25 frame), so another decoder can read the same frames.
#include <cstdint>
#include <cstdio>
#include <memory>

#include "capture/kiss_reader.h"
#include "model/byte_source.h"

namespace {

void Put32(std::FILE* f, uint32_t v) { std::fwrite(&v, 4, 1, f); }
void Put16(std::FILE* f, uint16_t v) { std::fwrite(&v, 2, 1, f); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kss_to_pcap CAPTURE OUT.pcap\n");
    return 2;
  }
  tervalis::ByteSource in;
  if (!in.OpenFile(argv[1])) {
    std::fprintf(stderr, "kss_to_pcap: %s: %s\n", argv[1], in.Error().c_str());
    return 2;
  }
  std::FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr) return 2;
  Put32(out, 0xA1B2C3D4);  // microsecond timestamps, this machine's byte order
  Put16(out, 2);
  Put16(out, 4);
  Put32(out, 0);
  Put32(out, 0);
  Put32(out, 65535);
  Put32(out, 202);
  auto state = std::make_unique<tervalis::KissReaderState>();
  uint32_t seconds = 0;
  do {
    if (!tervalis::ReadKissFrame(in, *state)) continue;
    const auto& s = *state;
    if (s.FrameBuffer[1] == tervalis::kiss::kTimestampCommand) continue;
    if (s.FrameLength < 17 || s.FrameLength > tervalis::kFrameBufferSize) continue;
    const auto length = static_cast<uint32_t>(s.FrameLength - 1);  // command byte and frame
    Put32(out, seconds++);
    Put32(out, 0);
    Put32(out, length);
    Put32(out, length);
    std::fwrite(&s.FrameBuffer[1], 1, length, out);
  } while (!in.Eof());
  return std::fclose(out) == 0 ? 0 : 1;
}
