#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "capture/capture_load.h"
#include "capture/kiss_reader.h"
#include "capture/kiss_writer.h"
#include "model/byte_source.h"
#include "model/telemetry_record.h"

/// Builders that let a test read as the bytes it means: KISS records, AX.25 frames, telemetry
/// frames, bulletins, whole captures and WOD files, plus a listener that records what a load
/// reports.
namespace tervalis::test {

/// The satellite's source address.
inline constexpr std::string_view kSatellite = "QTV7-1";

/// Raw bytes as a string: Bytes({0xC0, 0x00, 0xC0}). No escaping.
std::string Bytes(std::initializer_list<int> bytes);

/// The 8 bytes of v, most significant first, as a TNC's timestamp record holds ms since 1970.
std::string BigEndian64(uint64_t v);

/// A string of n copies of byte.
std::string Repeat(int byte, size_t n);

/// "TLMI-1" -> callsign "TLMI", SSID 1; a trailing "*" sets the has-been-repeated mark.
Ax25Address Addr(std::string_view text);

/// The 7-byte address entry of text (see Addr), with the end mark when last is set.
std::string AddressEntry(std::string_view text, bool last = false);

/// An AX.25 frame without check sequence: destination, source, digipeaters, 0x03, 0xF0, info.
std::string Ax25Frame(std::string_view destination, std::string_view source,
                      std::string_view info = {},
                      std::initializer_list<std::string_view> digipeaters = {});

/// A KISS record: FEND, command, escaped content, FEND.
std::string KissRecord(std::string_view content, uint8_t command = 0x00);

/// A data record (command 0) holding the AX.25 frame.
std::string FrameRecord(std::string_view destination, std::string_view source,
                        std::string_view info = {},
                        std::initializer_list<std::string_view> digipeaters = {});

/// A capture-tool timestamp record of 19 characters (padded or cut).
std::string TimestampRecord(std::string_view text);

/// Raw words w[g] = seed + 257 * g (mod 65536): distinct, both bytes varying.
std::vector<uint16_t> RampWords(size_t count, uint16_t seed = 1);

/// The AX.25 frame of a TLMI-1 telemetry frame: "TLMI-1" from "QTV7-1", the on-board time and
/// 72 groups (236 bytes, so FrameLength 238 once in a record).
std::string Tlm1Frame(uint32_t obc_time, std::span<const uint16_t> words, uint8_t group_lead = 0);
/// The same for TLM2-1: 63 groups, 209 bytes, FrameLength 211.
std::string Tlm2Frame(uint32_t obc_time, std::span<const uint16_t> words, uint8_t group_lead = 0);
/// Whole KISS records of those frames. words must hold 72 (TLMI-1) or 63 (TLM2-1) words.
std::string Tlm1Record(uint32_t obc_time, std::span<const uint16_t> words, uint8_t group_lead = 0);
std::string Tlm2Record(uint32_t obc_time, std::span<const uint16_t> words, uint8_t group_lead = 0);

/// A bulletin record from "QTV7-1" to destination carrying text.
std::string BulletinRecord(std::string_view destination, std::string_view text);

/// A data record relayed through the digipeaters (texts as for Addr, "*" for repeated).
std::string DigipeatedRecord(std::string_view destination, std::string_view source,
                             std::initializer_list<std::string_view> digipeaters,
                             std::string_view info);

/// count raw words, all zero except the given ones, set by slot: {{slot, raw}, ...}; the first
/// word is slot first_slot.
std::vector<uint16_t> Words(int count, int first_slot,
                            std::initializer_list<std::pair<int, uint16_t>> set);

/// A WOD file as given, consistent or not: header (start, end, sample time, column count), the
/// slot list, then the records' words, low byte first.
std::string WodFile(int32_t start, int32_t end, int16_t sample, const std::vector<uint8_t>& slots,
                    const std::vector<std::vector<int16_t>>& records);

/// A whole capture: the parts one after the other.
std::string Capture(std::initializer_list<std::string_view> parts);

/// One record as ReadKissFrame left it: its return value, FrameLength and positions 1..512.
struct ReadResult {
  bool record = false;
  int64_t frame_length = 0;
  bool eof_after = false;
  FrameBytes buffer{};
  /// Positions first..last of the buffer as a string.
  std::string Positions(int first, int last) const;
};

/// Reads all of bytes with ReadKissFrame (one call per element, the last one finding the end).
std::vector<ReadResult> ReadAllRecords(std::string_view bytes, KissReaderState& state);
/// Only the calls that returned true.
std::vector<ReadResult> ReadRecordsOnly(std::string_view bytes, KissReaderState& state);

/// A telemetry frame as the listener saw it, copied out of the load.
struct SeenTelemetry {
  FrameKind kind;
  int64_t number;
  uint32_t obc_time;
  std::string time_text;
  int first_slot;
  std::vector<double> values;
};

/// Collects every line per box, every telemetry frame and the number of yields.
class RecordingListener : public CaptureListener {
 public:
  void OnLine(LogBox box, std::string_view line) override;
  void OnTelemetry(const DecodedTelemetry& frame) override;
  YieldAction Yield() override {
    ++yields;
    return yields == abandon_at ? YieldAction::kAbandon : YieldAction::kContinue;
  }

  /// The lines appended to box, in order.
  const std::vector<std::string>& Lines(LogBox box) const {
    return lines[static_cast<size_t>(box)];
  }
  /// The box's text as the window would hold it: every line followed by CR LF.
  std::string BoxText(LogBox box) const;
  /// Lines in all boxes together.
  size_t TotalLines() const;

  std::array<std::vector<std::string>, kLogBoxCount> lines;
  std::vector<SeenTelemetry> telemetry;
  int64_t yields = 0;
  /// The yield that abandons the load; 0 never does.
  int64_t abandon_at = 0;
};

/// Everything a load touches, fresh per test.
struct CaptureWorld {
  KissReaderState reader;
  TelemetryStores stores;
  RecordingListener listener;
};

/// Loads a capture held in memory (ByteSource::OpenMemory + LoadKissStream).
LoadOutcome LoadCaptureString(std::string_view bytes, CaptureWorld& world);

/// A file in the temporary folder that is removed when the object goes.
class TempFile {
 public:
  explicit TempFile(std::string_view contents, std::string_view name_hint = "capture");
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

/// Writes bytes to a temporary file and loads it with LoadKissFile.
LoadOutcome LoadCaptureFile(std::string_view bytes, CaptureWorld& world);

}  // namespace tervalis::test
