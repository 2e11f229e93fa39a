// Writes the hand-made seed corpus of the fuzz targets: small captures, WOD files, conf.ini texts
// and paths that reach the main roads and the odd corners of each reader.
// Usage: fuzz_make_seeds CORPUS_DIR (the folder holding capture/, wod/, conf_ini/, naming/).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "capture/kiss_writer.h"
#include "wod/wod_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace tervalis;

// The one source address that the capture target treats as the satellite, for both its log-box
// check and its telemetry records.
const Ax25Address kSat{"QTV7", 1};

void Write(const fs::path& dir, const std::string& name, const std::string& bytes) {
  fs::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary) << bytes;
}

// Command byte 0 marks a data record; the digipeater list is empty unless a seed passes one.
std::string Frame(const Ax25Address& dest, const Ax25Address& src, std::string_view info,
                  std::vector<Ax25Address> digis = {}) {
  return EncodeKissRecord(0, EncodeAx25Frame(dest, src, digis, info));
}

std::string Telemetry(bool tlm1, uint32_t obc) {
  std::vector<uint16_t> words(tlm1 ? 72 : 63);
  // Each word gets g as its high byte and g + 1 as its low byte (g = 2 gives 515), so a swapped or
  // shifted byte pair shows up as a wrong value.
  for (size_t g = 0; g < words.size(); ++g) words[g] = static_cast<uint16_t>(1 + 257 * g);
  const Ax25Address dest{tlm1 ? "TLMI" : "TLM2", 1};
  return Frame(dest, kSat, EncodeTelemetryInfo(obc, words));
}

std::string Bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s += static_cast<char>(b);
  return s;
}

void CaptureSeeds(const fs::path& dir) {
  const std::string ts = EncodeTimestampRecord("2017-10-08 12:00:00");
  Write(dir, "tlm1", ts + Telemetry(true, 0x59DA1340));
  // A time with the highest bit set lies above 0x7FFFFFFF, the limit up to which the capture
  // target compares the stored signed time.
  Write(dir, "tlm2", ts + Telemetry(false, 0x80000000u));
  // One record per destination, mostly from the satellite address, with a PCTRL record from its
  // own PCTRL source and a TIME payload holding a NUL and control bytes.
  Write(dir, "bulletins",
        ts + Frame({"LSTAT", 0}, kSat, "battery ok") + Frame({"KORVE", 1}, kSat, "korve") +
            Frame({"COMFS", 0}, kSat, "comfs") + Frame({"PCTRL", 0}, {"PCTRL", 2}, "pctrl") +
            Frame({"TLMS", 12}, kSat, "tlms") + Frame({"BCR", 1}, kSat, "bcr") +
            Frame({"TIME", 1}, kSat, std::string("t\0\x01\x7f", 4)));
  Write(dir, "digipeated",
        ts + Frame({"CQ", 0}, {"DL1AB", 3}, "hello", {{"QTV7", 1, true}, {"WIDE", 2}}) +
            Frame({"LSTAT", 0}, kSat, "via", {{"RELAY", 0, true}}));
  // Eleven entries are one more than the 1..10 digipeater texts that the capture target's monitor
  // lines allow.
  std::vector<Ax25Address> eleven(11, Ax25Address{"DIGI", 5});
  Write(dir, "eleven_digis", Frame({"CQ", 0}, {"N0CALL", 0}, "far", eleven));
  // Source entry without end mark and every SSID byte even: the walk runs to the buffer's end.
  Write(dir, "no_end_mark", EncodeKissRecord(0, std::string(520, '\x40')));
  // 700 info bytes run past the 512-position frame buffer.
  Write(dir, "long_record", ts + Frame({"LSTAT", 0}, kSat, std::string(700, 'x')));
  Write(dir, "broken_escapes",
        Bytes({0xC0, 0x00, 0x41, 0xDB, 0x42, 0x43, 0xDC, 0xC0, 0xC0, 0x00, 0xDB,
               0xC0, 0xC0, 0xDC, 0x00, 0xDD, 0xC0, 0xC0, 0xDB, 0xDB, 0xDD, 0xC0}));
  Write(dir, "escapes",
        Bytes({0xC0, 0x00, 0x41, 0xDB, 0xDC, 0x42, 0xC0, 0xC0, 0x00, 0xDB, 0xDD, 0xC0, 0xC0, 0x00,
               0xDC, 0xDD, 0xC0}));
  Write(dir, "shared_fend", Bytes({0xC0, 0x09, 0x31, 0xC0, 0x00, 0x41, 0xC0, 0xC0, 0xC0}));
  // Bytes before the first record, then two records with times 1 and 2, so the record numbers must
  // count up.
  Write(dir, "junk_first", "junk" + ts + Telemetry(true, 1) + Telemetry(true, 2));
  // Only the first 200 bytes are kept, so the stream stops partway through its records.
  Write(dir, "cut_off", (ts + Telemetry(true, 3)).substr(0, 200));
  Write(dir, "empty", "");
}

// The push target's inputs: two bytes that choose the pieces, then a capture stream.
void CapturePushSeeds(const fs::path& dir) {
  const std::string ts = EncodeTimestampRecord("2017-10-08 12:00:00");
  // A first byte of 0 makes every piece one byte long (1 + r / 8 % 1), mixed with empty pieces.
  Write(dir, "ones", Bytes({0, 0}) + ts + Telemetry(true, 7) + Frame({"LSTAT", 0}, kSat, "x"));
  // A first byte of 40 allows pieces of up to 41 bytes; the second byte seeds the cut generator
  // with 3 + 1.
  Write(dir, "mixed",
        Bytes({40, 3}) + ts + Telemetry(false, 9) +
            Frame({"CQ", 0}, {"DL1AB", 3}, "hi", {{"WIDE", 2, true}}));
  Write(dir, "escapes", Bytes({2,    9,    0xC0, 0x00, 0x41, 0xDB, 0xDC, 0x42, 0xDB, 0xC0, 0xC0,
                               0x00, 0xDB, 0xDD, 0xC0, 0x41, 0xC0, 0xC0, 0xDC, 0xC0, 0x00, 0xDB}));
}

void WodSeeds(const fs::path& dir) {
  WodFileContent c;
  c.start_time = 0x59DA1340;
  c.sample_time = 60;
  c.slots = {3, 9};
  // The rows hold the int16 extremes -32768 and 0x7FFF.
  c.records = {{1, 2}, {-1, 0x7FFF}, {-32768, 5}};
  Write(dir, "two_columns", EncodeWodFile(c));
  // The extra byte starts one more record whose words do not all lie in the file.
  Write(dir, "partial", EncodeWodFile(c) + "\x01");
  // The end time is set only from here on, so the two files above keep their default.
  c.end_time = 0x59DA2000;
  c.slots = {0, 3, 150, 138, 200, 212, 255, 1, 2, 4, 5, 6, 7, 8};
  c.records = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}};
  Write(dir, "fourteen_columns", EncodeWodFile(c));
  WodFileContent late;
  // With 10 seconds per record, record 3 lands at 2147483652, past the int32 maximum of
  // 2147483647.
  late.start_time = 0x7FFFFFF0;
  late.slots = {3};
  late.records = {{1}, {2}, {3}, {4}};
  Write(dir, "past_2038", EncodeWodFile(late));
  WodFileContent before;
  before.start_time = 0x80000000u;
  before.end_time = 0xFFFFFFFFu;
  before.sample_time = -1;
  before.slots = {3};
  before.records = {{7}};
  Write(dir, "before_1970", EncodeWodFile(before));
  Write(dir, "one_byte", "\x40");
  // A channel count of 255 at offset 10 with no slot bytes after it.
  Write(dir, "header_n255", std::string(10, '\0') + "\xFF");
  // A count of 0 gives no records whatever bytes follow.
  Write(dir, "no_channels", std::string(10, '\0') + std::string(1, '\0') + "abcdef");
  WodFileContent wide;
  wide.slots.assign(255, 3);
  wide.records = {std::vector<int16_t>(255, 100)};
  Write(dir, "n255_one_record", EncodeWodFile(wide));
}

void ConfIniSeeds(const fs::path& dir) {
  Write(dir, "plain", "# snapshots\r\nIMAGE_PATH=C:\\IMAGES\\\r\nSCREENSHOT=YES\r\n");
  // A lone CR as line end, a value with a trailing space, and no final line end.
  Write(dir, "mixed_ends", "image_path = D:\\snap shots\\ \rscreenshot=no\nPNG_CONVERTER=BUILTIN");
  Write(dir, "win1252", "IMAGE_PATH=C:\\Bilder\\\xC4rger\\\nSCREENSHOT=yes\n");
  Write(dir, "utf8", "IMAGE_PATH=C:\\\xC3\xA9t\xC3\xA9\\\n#IMAGE_PATH=x\n=\n\n");
  // A leading tab, a key without '=', a doubled '=', and a byte-order mark before a key on a later
  // line.
  Write(dir, "odd", "\tIMAGE_PATH=tab\nIMAGE_PATH\nSCREENSHOT==YES\n\xEF\xBB\xBFIMAGE_PATH=bom\n");
}

void NamingSeeds(const fs::path& dir) {
  using namespace std::string_literals;
  Write(dir, "kss", "C:\\IMAGES\\\0D:\\sat.data\\pass12.kss"s);
  Write(dir, "no_kss", "\0C:\\captures\\pass0930"s);
  Write(dir, "tlm_input", "C:\\data\\\0C:\\data\\pass.tlm"s);
  Write(dir, "dots", "./x/../\0./kss/../a.kss.kss"s);
  Write(dir, "bmp_input", "\0C:\\IMAGES\\pass.bmp"s);
  Write(dir, "utf8", "\x10\0C:\\\xC3\xA9t\xC3\xA9\\r\xC3\xA9sum\xC3\xA9.kss"s);
  // The input path ends in '/', so its name part is empty and no snapshot name may be made.
  Write(dir, "folder_only", "/tmp/\0/tmp/"s);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_make_seeds CORPUS_DIR\n");
    return 2;
  }
  const fs::path root = argv[1];
  // Each target reads its own subfolder.
  CaptureSeeds(root / "capture");
  CapturePushSeeds(root / "capture_push");
  WodSeeds(root / "wod");
  ConfIniSeeds(root / "conf_ini");
  NamingSeeds(root / "naming");
  return 0;
}
