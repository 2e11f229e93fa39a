#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "capture/kiss_reader.h"
#include "model/byte_source.h"
#include "model/status.h"
#include "model/telemetry_record.h"

namespace tervalis {

/// The seven output boxes a capture load appends to, in tab order.
enum class LogBox : uint8_t { kLstat, kComfs, kPctrl, kTmls, kBcr, kTime, kDigi };
inline constexpr int kLogBoxCount = 7;
/// Tab captions of the boxes, by LogBox.
inline constexpr std::array<std::string_view, kLogBoxCount> kLogBoxCaptions = {
    "LSTAT", "COMFS", "PCTRL", "TMLS", "BCR", "TIME", "Digi"};

enum class FrameKind : uint8_t { kTlm1, kTlm2 };

/// Frame lengths (the reader's FrameLength) of the two telemetry kinds.
inline constexpr int kTlm1FrameLength = 238;
inline constexpr int kTlm2FrameLength = 211;
inline constexpr int kTlm1Channels = 72;
inline constexpr int kTlm2Channels = 63;

/// Where a telemetry frame keeps its fields, in bytes of the AX.25 frame counted from 0: the
/// on-board time (four bytes, least significant first), and the raw word of group g (low byte
/// first) at kTelemetryFirstWordByte + kTelemetryGroupBytes * g.
inline constexpr int kTelemetryObcTimeByte = 16;
inline constexpr int kTelemetryFirstWordByte = 21;
inline constexpr int kTelemetryGroupBytes = 3;

/// How a routing row compares an address text with its literals (letter case counts).
enum class AddressMatch : uint8_t { kEquals, kContains };

/// What a frame that matches a routing row becomes.
enum class RouteAction : uint8_t { kTlm1Record, kTlm2Record, kLogLine };

/// The satellite's own address, the source of its telemetry and bulletins.
inline constexpr std::string_view kSatelliteAddress = "QTV7-1";

/// One routing rule. A record matches when its destination text matches one of the
/// destinations, its source text matches the source and, for telemetry, it is a data record
/// of the kind's frame length. Every row is tested for every record; rows do not exclude
/// each other.
struct RouteRow {
  std::array<std::string_view, 2> destinations;  ///< an empty second entry is unused
  AddressMatch destination_match;
  std::string_view source;
  AddressMatch source_match;
  RouteAction action;
  LogBox box;  ///< for kLogLine
};

/// The routing rules, in the order they are tested.
inline constexpr std::array<RouteRow, 8> kCaptureRoutes = {{
    {{"TLMI-1"},
     AddressMatch::kEquals,
     kSatelliteAddress,
     AddressMatch::kEquals,
     RouteAction::kTlm1Record,
     LogBox::kLstat},
    {{"TLM2-1"},
     AddressMatch::kEquals,
     kSatelliteAddress,
     AddressMatch::kEquals,
     RouteAction::kTlm2Record,
     LogBox::kLstat},
    {{"LSTAT"},
     AddressMatch::kEquals,
     kSatelliteAddress,
     AddressMatch::kEquals,
     RouteAction::kLogLine,
     LogBox::kLstat},
    {{"KORVE-1", "COMFS"},
     AddressMatch::kContains,
     kSatelliteAddress,
     AddressMatch::kEquals,
     RouteAction::kLogLine,
     LogBox::kComfs},
    // The only row that does not ask for the satellite as source.
    {{"PCTRL"},
     AddressMatch::kContains,
     "PCTRL",
     AddressMatch::kContains,
     RouteAction::kLogLine,
     LogBox::kPctrl},
    {{"TLMS-1"},
     AddressMatch::kContains,
     kSatelliteAddress,
     AddressMatch::kEquals,
     RouteAction::kLogLine,
     LogBox::kTmls},
    {{"BCR-1"},
     AddressMatch::kContains,
     kSatelliteAddress,
     AddressMatch::kEquals,
     RouteAction::kLogLine,
     LogBox::kBcr},
    {{"TIME-1"},
     AddressMatch::kContains,
     kSatelliteAddress,
     AddressMatch::kEquals,
     RouteAction::kLogLine,
     LogBox::kTime},
}};

/// One telemetry frame as decoded, also past the 1000 records a store keeps.
struct DecodedTelemetry {
  FrameKind kind;
  /// The new count of its kind: record number n.
  int64_t number;
  /// The on-board time field, read as an unsigned 32-bit number.
  uint32_t obc_time;
  /// CaptureTime when the frame was read (raw bytes).
  std::string_view time_text;
  /// Calibrated values of the frame's slots, first_slot onwards. Past the 1000 records a store
  /// keeps they are computed only for a listener that wants them; otherwise value_count is 0.
  const double* values;
  int value_count;
  int first_slot;
};

/// What a listener asks of the load after a read.
enum class YieldAction : uint8_t { kContinue, kAbandon };

/// What a data record was routed as: a telemetry record, a bulletin log line, a digipeater
/// monitor line, or none of these.
enum class FrameRoute : uint8_t { kTlm1, kTlm2, kLog, kDigi, kOther };
inline constexpr int kFrameRouteCount = 5;
/// Names of the routes, by FrameRoute, as the command-line tool and the archive show them.
inline constexpr std::array<std::string_view, kFrameRouteCount> kFrameRouteNames = {
    "tlm1", "tlm2", "log", "digi", "other"};
inline std::string_view FrameRouteName(FrameRoute route) {
  return kFrameRouteNames[static_cast<size_t>(route)];
}

/// One data record as read, whatever became of it.
struct RawFrame {
  /// The AX.25 frame: buffer positions 2 to FrameLength - 1, clipped to the buffer.
  std::string_view bytes;
  /// The first route that took it, in the order of the list above.
  FrameRoute route;
  /// CaptureTime when the frame was read (raw bytes).
  std::string_view time_text;
};

/// What a capture load reports as it goes.
class CaptureListener {
 public:
  virtual ~CaptureListener() = default;
  /// A line appended to a box: raw bytes, without the CR LF that ends it in the box.
  virtual void OnLine(LogBox /*box*/, std::string_view /*line*/) {}
  /// A telemetry frame decoded into record number n of its kind.
  virtual void OnTelemetry(const DecodedTelemetry& /*frame*/) {}
  /// Every data record, after its lines and records have been reported.
  virtual void OnFrame(const RawFrame& /*frame*/) {}
  /// Whether OnTelemetry needs the values of frames the stores do not keep.
  virtual bool WantsValues() const { return true; }
  /// Called after every read of a record or skip; the window processes its events here.
  /// kAbandon stops the load at once: nothing more is read or reported.
  virtual YieldAction Yield() { return YieldAction::kContinue; }
};

/// The outcome of a load: kOk; kCannotRead for a file that cannot be opened or read, which
/// loads as empty (or as far as it could be read) and says why; kAbandoned when the listener
/// stopped it.
using LoadOutcome = Status;

/// A capture load in push form: the stream arrives in pieces of any size, and every record is
/// decoded and reported as soon as its last byte has come. Every split of a stream into pieces
/// gives the same reports and yields as the whole. A file load is Feed over its chunks, then
/// Finish.
class CaptureDecoder {
 public:
  /// Starts a load: restarts both telemetry counts and clears the escape state. Records past the
  /// new counts stay in the stores. The objects given must outlive the decoder.
  CaptureDecoder(KissReaderState& reader, TelemetryStores& stores, CaptureListener& listener);
  ~CaptureDecoder();
  CaptureDecoder(const CaptureDecoder&) = delete;
  CaptureDecoder& operator=(const CaptureDecoder&) = delete;

  /// Decodes the bytes; each read that ends in them is processed, then the listener yields.
  /// Returns false once the listener has abandoned the load: the rest is not read, and every
  /// later call does nothing.
  bool Feed(std::span<const uint8_t> bytes);
  bool Feed(std::string_view bytes) {
    return Feed({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  }

  /// Ends the stream with the file's end rule: the read that finds no byte left ends the read
  /// under way (a record cut off counts that read as one position) or is a read of its own.
  /// It is processed and yields like any other. Returns false when the load was abandoned.
  bool Finish();

  bool Abandoned() const;
  /// Bytes taken so far: the read that ended last ended with the last of them.
  uint64_t BytesConsumed() const;
  /// KISS records read so far, data or timestamp, whatever the routing did with them. A record
  /// counts when a FEND closed it, its command byte is a data frame's (low nibble 0, any port)
  /// or the timestamp command, and it holds at least one byte after that: so a text with a
  /// stray 0xC0 (whose "record" runs to the end of the input, or starts with a letter) has none.
  uint64_t KissRecords() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

/// What a capture load read: its bytes and the KISS records (data and timestamp) found in them.
struct CaptureLoadStats {
  uint64_t bytes = 0;
  uint64_t kiss_records = 0;
};

/// The warning for a load that found no KISS record in a non-empty input, for example
/// "README.md: 0 KISS records in 9.1 KB, is this a capture?"; empty when records were found
/// or the input was empty. name is the file name as it should be shown.
std::string NoCaptureWarning(std::string_view name, const CaptureLoadStats& stats);

/// A size for people: "512 bytes" (or "1 byte") below 1 KB, then "9.1 KB", "3.4 MB", "1.2 GB"
/// (decimal units, one decimal place).
std::string ByteSizeText(uint64_t bytes);

/// Reads a capture from its first byte to its end: telemetry frames go into the stores, bulletin
/// and digipeated frames become lines reported to the listener. Restarts both telemetry counts
/// and clears the escape state; records past the new counts stay in the stores. stats, when
/// given, is filled at the end of the load (also one abandoned or cut short by a read error).
LoadOutcome LoadKissFile(const std::filesystem::path& path, KissReaderState& reader,
                         TelemetryStores& stores, CaptureListener& listener,
                         CaptureLoadStats* stats = nullptr);

/// The same load from an already opened source, fed to a CaptureDecoder chunk by chunk.
LoadOutcome LoadKissStream(ByteSource& in, KissReaderState& reader, TelemetryStores& stores,
                           CaptureListener& listener, CaptureLoadStats* stats = nullptr);

}  // namespace tervalis
