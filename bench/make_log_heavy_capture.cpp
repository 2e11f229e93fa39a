// Writes a capture of short digipeated frames, dated every hundred frames: the input that makes
// the window's log boxes hold the most lines for the bytes read.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "capture/kiss_writer.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_log_heavy_capture OUT MEGABYTES\n");
    return 2;
  }
  const long long target = std::atoll(argv[2]) * 1'000'000LL;
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 2;
  }
  using tervalis::Ax25Address;
  const std::vector<Ax25Address> path = {{"WIDE1", 1, true}};
  long long written = 0;
  std::string chunk;
  for (long long n = 0; written < target; ++n) {
    if (n % 100 == 0) chunk += tervalis::EncodeTimestampRecord("2026-12-13 02:00:00");
    const std::string info(1, static_cast<char>('a' + n % 26));
    chunk += tervalis::EncodeKissRecord(
        0, tervalis::EncodeAx25Frame({"CQ", 0}, {"N0CALL", n % 16 == 0 ? 0 : 7}, path, info));
    if (chunk.size() >= (1 << 16)) {
      written += static_cast<long long>(chunk.size());
      if (std::fwrite(chunk.data(), 1, chunk.size(), out) != chunk.size()) {
        std::perror(argv[1]);
        return 2;
      }
      chunk.clear();
    }
  }
  if (std::fclose(out) != 0) {
    std::perror(argv[1]);
    return 2;
  }
  return 0;
}
