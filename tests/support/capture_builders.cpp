/*
 * Builds test input byte for byte with the library's encoders: AX.25 addresses and frames, KISS
 * records, timestamp records, and telemetry frames whose word count is checked. WodFile lays out a
 * raw WOD file without checking anything. ReadAllRecords steps ReadKissFrame over an in-memory
 * source and records the reader's state after each call. RecordingListener keeps what a load
 * reports. TempFile and LoadCaptureFile send the same bytes through the file loader.
 */
#include "support/capture_builders.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace tervalis::test {

std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  // Values above 255 keep only their low byte.
  for (int b : bytes) out += static_cast<char>(static_cast<uint8_t>(b));
  return out;
}

std::string BigEndian64(uint64_t v) {
  std::string out;
  for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>(v >> shift & 0xFF);
  return out;
}

std::string Repeat(int byte, size_t n) { return std::string(n, static_cast<char>(byte)); }

Ax25Address Addr(std::string_view text) {
  Ax25Address a;
  // The trailing * is stripped before the SSID is read, so "RELAY-2*" gives SSID 2 with the
  // repeated mark set.
  if (!text.empty() && text.back() == '*') {
    a.repeated = true;
    text.remove_suffix(1);
  }
  const size_t dash = text.find('-');
  // Without a dash, substr(0, npos) takes the whole text as the callsign and the SSID keeps its
  // default.
  a.callsign = std::string(text.substr(0, dash));
  if (dash != std::string_view::npos)
    a.ssid = std::atoi(std::string(text.substr(dash + 1)).c_str());
  return a;
}

std::string AddressEntry(std::string_view text, bool last) {
  return EncodeAx25Address(Addr(text), last);
}

std::string Ax25Frame(std::string_view destination, std::string_view source, std::string_view info,
                      std::initializer_list<std::string_view> digipeaters) {
  std::vector<Ax25Address> path;
  for (std::string_view d : digipeaters) path.push_back(Addr(d));
  return EncodeAx25Frame(Addr(destination), Addr(source), path, info);
}

std::string KissRecord(std::string_view content, uint8_t command) {
  return EncodeKissRecord(command, content);
}

std::string FrameRecord(std::string_view destination, std::string_view source,
                        std::string_view info,
                        std::initializer_list<std::string_view> digipeaters) {
  return KissRecord(Ax25Frame(destination, source, info, digipeaters));
}

std::string TimestampRecord(std::string_view text) { return EncodeTimestampRecord(text); }

std::vector<uint16_t> RampWords(size_t count, uint16_t seed) {
  std::vector<uint16_t> words(count);
  // Adding 257 changes both bytes at every step, wrapping mod 65536; seed 1 gives 1, 258, 515 and
  // so on.
  for (size_t g = 0; g < count; ++g) words[g] = static_cast<uint16_t>(seed + 257 * g);
  return words;
}

namespace {

std::string TelemetryFrame(std::string_view destination, size_t channels, uint32_t obc_time,
                           std::span<const uint16_t> words, uint8_t group_lead) {
  // The check comes before encoding, so a span of the wrong length never produces a frame.
  if (words.size() != channels) throw std::invalid_argument("wrong number of telemetry words");
  return Ax25Frame(destination, kSatellite, EncodeTelemetryInfo(obc_time, words, group_lead));
}

}  // namespace

std::string Tlm1Frame(uint32_t obc_time, std::span<const uint16_t> words, uint8_t group_lead) {
  return TelemetryFrame("TLMI-1", kTlm1Channels, obc_time, words, group_lead);
}

std::string Tlm2Frame(uint32_t obc_time, std::span<const uint16_t> words, uint8_t group_lead) {
  return TelemetryFrame("TLM2-1", kTlm2Channels, obc_time, words, group_lead);
}

std::string Tlm1Record(uint32_t obc_time, std::span<const uint16_t> words, uint8_t group_lead) {
  return KissRecord(Tlm1Frame(obc_time, words, group_lead));
}

std::string Tlm2Record(uint32_t obc_time, std::span<const uint16_t> words, uint8_t group_lead) {
  return KissRecord(Tlm2Frame(obc_time, words, group_lead));
}

std::string BulletinRecord(std::string_view destination, std::string_view text) {
  return FrameRecord(destination, kSatellite, text);
}

std::vector<uint16_t> Words(int count, int first_slot,
                            std::initializer_list<std::pair<int, uint16_t>> set) {
  std::vector<uint16_t> words(static_cast<size_t>(count), 0);
  // Each slot must lie in first_slot..first_slot+count-1, because the index is used without a
  // check.
  for (const auto& [slot, raw] : set) words[static_cast<size_t>(slot - first_slot)] = raw;
  return words;
}

std::string WodFile(int32_t start, int32_t end, int16_t sample, const std::vector<uint8_t>& slots,
                    const std::vector<std::vector<int16_t>>& records) {
  std::string out;
  // Writes the low bytes count bytes of value, low byte first.
  auto put_le = [&out](uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  put_le(static_cast<uint32_t>(start), 4);
  put_le(static_cast<uint32_t>(end), 4);
  put_le(static_cast<uint16_t>(sample), 2);
  // The column count takes one byte, so 256 or more slots wrap; the file is written as given,
  // consistent or not.
  out += static_cast<char>(slots.size());
  for (uint8_t s : slots) out += static_cast<char>(s);
  for (const auto& record : records) {
    // Negative words go through uint16_t, so -1 becomes FF FF.
    for (int16_t word : record) put_le(static_cast<uint16_t>(word), 2);
  }
  return out;
}

std::string DigipeatedRecord(std::string_view destination, std::string_view source,
                             std::initializer_list<std::string_view> digipeaters,
                             std::string_view info) {
  return FrameRecord(destination, source, info, digipeaters);
}

std::string Capture(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out += p;
  return out;
}

std::string ReadResult::Positions(int first, int last) const {
  std::string out;
  // first and last are both included, and both must be valid positions in buffer.
  for (int p = first; p <= last; ++p) out += static_cast<char>(buffer[p]);
  return out;
}

std::vector<ReadResult> ReadAllRecords(std::string_view bytes, KissReaderState& state) {
  ByteSource in;
  in.OpenMemory(bytes);
  std::vector<ReadResult> out;
  // do-while makes at least one call even for empty input, and the last call is the one that meets
  // the end, which may return false.
  do {
    ReadResult r;
    r.record = ReadKissFrame(in, state);
    r.frame_length = state.FrameLength;
    r.eof_after = in.Eof();
    // FrameLength, the end flag and the buffer are taken straight after each call, before the next
    // call changes the shared state.
    r.buffer = state.FrameBuffer;
    out.push_back(r);
  } while (!in.Eof());
  return out;
}

std::vector<ReadResult> ReadRecordsOnly(std::string_view bytes, KissReaderState& state) {
  std::vector<ReadResult> out;
  for (ReadResult& r : ReadAllRecords(bytes, state)) {
    if (r.record) out.push_back(r);
  }
  return out;
}

void RecordingListener::OnLine(LogBox box, std::string_view line) {
  lines[static_cast<size_t>(box)].emplace_back(line);
}

void RecordingListener::OnTelemetry(const DecodedTelemetry& frame) {
  // The values are copied into a vector so the test can still read them after the load.
  telemetry.push_back(SeenTelemetry{
      frame.kind, frame.number, frame.obc_time, std::string(frame.time_text), frame.first_slot,
      std::vector<double>(frame.values, frame.values + frame.value_count)});
}

std::string RecordingListener::BoxText(LogBox box) const {
  std::string out;
  // CR LF follows every line, the last one included.
  for (const std::string& line : Lines(box)) out += line + "\r\n";
  return out;
}

size_t RecordingListener::TotalLines() const {
  size_t n = 0;
  for (const auto& box : lines) n += box.size();
  return n;
}

LoadOutcome LoadCaptureString(std::string_view bytes, CaptureWorld& world) {
  ByteSource in;
  in.OpenMemory(bytes);
  return LoadKissStream(in, world.reader, world.stores, world.listener);
}

TempFile::TempFile(std::string_view contents, std::string_view name_hint) {
  // The process id and a counter shared by all TempFiles keep file names apart across tests and
  // across processes running at the same time.
  static std::atomic<int> serial{0};
  path_ = std::filesystem::temp_directory_path() /
          (std::string("tervalis_") + std::string(name_hint) + "_" + std::to_string(::getpid()) +
           "_" + std::to_string(serial++) + ".kss");
  std::ofstream out(path_, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  // The stream is checked after the write, so a failed open and a failed write both throw.
  if (!out) throw std::runtime_error("cannot write " + path_.string());
}

TempFile::~TempFile() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when the file cannot be removed or
  // is already gone.
  std::filesystem::remove(path_, ec);
}

LoadOutcome LoadCaptureFile(std::string_view bytes, CaptureWorld& world) {
  // The temporary file is removed when file goes out of scope, after the load has returned.
  TempFile file(bytes);
  return LoadKissFile(file.path(), world.reader, world.stores, world.listener);
}

}  // namespace tervalis::test
