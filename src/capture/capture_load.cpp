#include "capture/capture_load.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "capture/ax25_address.h"
#include "model/calibration.h"

namespace tervalis {
namespace {

// Positions in the reader's buffer, where frame byte b is at position b + 2 (after the command
// byte). The log text always starts at the information field of a frame without digipeaters.
constexpr int kLogTextStart = 18;
constexpr int kObcTimePosition = kTelemetryObcTimeByte + 2;
// ReadWord(buffer, k) reads positions k + 1 and k + 2, so a group's position is one before its
// word's low byte.
constexpr int kFirstGroupPosition = kTelemetryFirstWordByte + 1;
constexpr int kGroupSize = kTelemetryGroupBytes;
static_assert(kObcTimePosition == 18 && kFirstGroupPosition == 22);

bool Matches(std::string_view text, std::string_view literal, AddressMatch match) {
  if (match == AddressMatch::kEquals) return text == literal;
  return text.find(literal) != std::string_view::npos;
}

// The routing rows, as bits, whose destination (or source) condition the text satisfies.
uint32_t RowsForText(std::string_view text, bool destination) {
  uint32_t rows = 0;
  for (size_t i = 0; i < kCaptureRoutes.size(); ++i) {
    const RouteRow& row = kCaptureRoutes[i];
    bool hit = false;
    if (destination) {
      for (const std::string_view literal : row.destinations) {
        hit = hit || (!literal.empty() && Matches(text, literal, row.destination_match));
      }
    } else {
      hit = Matches(text, row.source, row.source_match);
    }
    if (hit) rows |= 1u << i;
  }
  return rows;
}

// The routing rows that one address entry of a record satisfies. An entry's text depends only
// on its AddressKey, so the literals of the table are compared as the keys of their usual
// encodings, without building a text. That is exact only for those encodings: any other entry
// (another callsign, a "contains" match such as TLMS-12, a text padded at its start) is decoded
// to text and tested as the rules say; the result is kept in a small cache by key, since the
// same few stations and bulletins recur through a capture.
class AddressRows {
 public:
  explicit AddressRows(bool destination) : destination_(destination) {
    for (const RouteRow& row : kCaptureRoutes) {
      if (destination) {
        for (const std::string_view literal : row.destinations) Know(literal);
      } else {
        Know(row.source);
      }
    }
  }

  uint32_t Rows(const uint8_t* entry) {
    const uint64_t key = AddressKey(entry);
    for (int i = 0; i < known_count_; ++i) {
      if (known_[i].key == key) return known_[i].rows;
    }
    // Fibonacci hashing: the top bits of the product mix every byte of the key.
    Cached& slot = cache_[(key * 0x9E3779B97F4A7C15ull) >> (64 - kCacheBits)];
    if (!slot.valid || slot.key != key) {
      slot = {key, RowsForText(AddressEntryText(entry).View(), destination_), true};
    }
    return slot.rows;
  }

 private:
  struct Known {
    uint64_t key;
    uint32_t rows;
  };
  struct Cached {
    uint64_t key;
    uint32_t rows;
    bool valid;
  };
  static constexpr int kCacheBits = 8;

  void Know(std::string_view literal) {
    if (literal.empty()) return;
    const std::optional<uint64_t> key = CanonicalAddressKey(literal);
    if (!key) return;
    for (int i = 0; i < known_count_; ++i) {
      if (known_[i].key == *key) return;
    }
    known_[known_count_++] = {*key, RowsForText(literal, destination_)};
  }

  bool destination_;
  std::array<Known, 2 * kCaptureRoutes.size()> known_{};
  int known_count_ = 0;
  std::array<Cached, 1 << kCacheBits> cache_{};
};

// Appends the bytes of positions first to last (clipped to the buffer) to out.
void AppendPositions(std::string& out, const FrameBytes& buf, int64_t first, int64_t last) {
  first = std::max<int64_t>(first, 1);
  last = std::min<int64_t>(last, kFrameBufferSize);
  if (first > last) return;
  out.append(reinterpret_cast<const char*>(&buf[first]), static_cast<size_t>(last - first + 1));
}

}  // namespace

class CaptureDecoder::Impl {
 public:
  Impl(KissReaderState& reader, TelemetryStores& stores, CaptureListener& listener)
      : reader_(reader),
        push_(reader),
        stores_(stores),
        listener_(listener),
        wants_values_(listener.WantsValues()) {
    stores_.Tlm1Count = 0;
    stores_.Tlm2Count = 0;
    reader_.EscapeFlag = false;
  }

  bool Feed(std::span<const uint8_t> bytes) {
    if (abandoned_) return false;
    const uint8_t* p = bytes.data();
    const uint8_t* const end = p + bytes.size();
    for (;;) {
      const uint8_t* const from = p;
      const KissStep step = push_.Step(p, end);
      consumed_ += static_cast<uint64_t>(p - from);
      if (step == KissStep::kNeedMore) return true;
      if (!EndRead(step)) return false;
    }
  }

  bool Finish() {
    if (abandoned_) return false;
    return EndRead(push_.Finish(), false);
  }

  bool Abandoned() const { return abandoned_; }
  uint64_t BytesConsumed() const { return consumed_; }
  uint64_t KissRecords() const { return kiss_records_; }

 private:
  // One read of the stream has ended: a record is processed, and every read yields. closed
  // tells whether a FEND ended it rather than the end of the stream.
  bool EndRead(KissStep step, bool closed = true) {
    if (step == KissStep::kRecord) {
      if (closed && IsKissRecord()) ++kiss_records_;
      ProcessRecord();
    }
    abandoned_ = listener_.Yield() == YieldAction::kAbandon;
    return !abandoned_;
  }

  // Whether the record just read looks like one a TNC or a capture tool wrote: the command
  // byte, at least one byte of content and the closing FEND, with a data frame's command (low
  // nibble 0, the high nibble being the TNC port) or the timestamp command.
  bool IsKissRecord() const {
    constexpr int64_t kCommandContentAndFend = 3;
    if (reader_.FrameLength < kCommandContentAndFend) return false;
    const uint8_t command = reader_.FrameBuffer[1];
    return (command & 0x0F) == 0 || command == kiss::kTimestampCommand;
  }

  void ProcessRecord() {
    const FrameBytes& buf = reader_.FrameBuffer;
    const int64_t length = reader_.FrameLength;
    const bool data_record = buf[1] != kiss::kTimestampCommand;
    NoteRecord(buf, length);

    // The digipeater path is walked only for a data record whose source is not the last
    // address; only then can there be a monitor line.
    constexpr int kSourceSsidPosition = 15;
    bool monitored = false;
    if (data_record && !BitIsSet(buf[kSourceSsidPosition], 0)) monitored = MonitorLine(buf, length);
    if (!data_record) {
      TimestampText(reader_, capture_time_);
      line_has_time_ = false;
    }

    constexpr int kDestinationPosition = 2;
    constexpr int kSourcePosition = 9;
    const uint32_t rows = destination_rows_.Rows(&buf[kDestinationPosition]) &
                          source_rows_.Rows(&buf[kSourcePosition]);
    // The first route that takes a data record, in FrameRoute's order.
    FrameRoute route = monitored ? FrameRoute::kDigi : FrameRoute::kOther;
    bool logged = false;
    for (size_t i = 0; rows != 0 && i < kCaptureRoutes.size(); ++i) {
      if ((rows >> i & 1) == 0) continue;
      const RouteRow& row = kCaptureRoutes[i];
      switch (row.action) {
        case RouteAction::kTlm1Record:
          if (data_record && length == kTlm1FrameLength) {
            NewRecord(FrameKind::kTlm1);
            route = FrameRoute::kTlm1;
          }
          break;
        case RouteAction::kTlm2Record:
          if (data_record && length == kTlm2FrameLength) {
            NewRecord(FrameKind::kTlm2);
            if (route != FrameRoute::kTlm1) route = FrameRoute::kTlm2;
          }
          break;
        case RouteAction::kLogLine:
          Log(row.box);
          logged = true;
          break;
      }
    }
    if (!data_record) return;
    if (logged && route != FrameRoute::kTlm1 && route != FrameRoute::kTlm2) {
      route = FrameRoute::kLog;
    }
    const int64_t last = std::min<int64_t>(length - 1, kFrameBufferSize);
    const std::string_view bytes = last >= 2
                                       ? std::string_view(reinterpret_cast<const char*>(&buf[2]),
                                                          static_cast<size_t>(last - 1))
                                       : std::string_view();
    listener_.OnFrame(RawFrame{bytes, route, capture_time_});
  }

  // Appends the monitor line of a data record whose path was walked; true when it did.
  bool MonitorLine(const FrameBytes& buf, int64_t length) {
    const AddressField& a = DecodeAddress(buf, length);
    if (!a.WalkRan() || a.DigipeaterCount > kMaxDigipeaterTexts) return false;
    StartLine();
    line_ += "fm ";
    line_ += a.Source.View();
    line_ += " to ";
    line_ += a.Destination.View();
    line_ += " via ";
    line_ += a.Digipeaters(a.DigipeaterCount).View();
    line_ += ": ";
    AppendPositions(line_, buf, a.InfoStart, length - 1);
    listener_.OnLine(LogBox::kDigi, line_);
    return true;
  }

  // The address field depends on the buffer alone. A short record that wrote the same bytes as
  // the buffer held leaves it as it was (a stream of FENDs gives millions of one-byte records),
  // so its field is the one decoded before. A record stores only within its FrameLength, so
  // while short records follow, positions 1 to kShortRecord are all that can change: those are
  // what the snapshot keeps. Every record is checked against it, decoded or not.
  static constexpr int64_t kShortRecord = 32;

  void NoteRecord(const FrameBytes& buf, int64_t length) {
    if (!snapshot_valid_) return;
    snapshot_valid_ = length <= kShortRecord &&
                      std::memcmp(&buf[1], &snapshot_[1], static_cast<size_t>(length)) == 0;
  }

  const AddressField& DecodeAddress(const FrameBytes& buf, int64_t length) {
    if (snapshot_valid_) return decoded_;
    decoded_ = DecodeAddressField(buf);
    snapshot_valid_ = length <= kShortRecord;
    if (snapshot_valid_) std::memcpy(&snapshot_[1], &buf[1], kShortRecord);
    return decoded_;
  }

  // Every line starts with CaptureTime and ": ". The line buffer keeps that start until the
  // capture time changes, so most lines copy only their own part.
  void StartLine() {
    if (line_has_time_) {
      line_.resize(capture_time_.size() + 2);
      return;
    }
    line_.assign(capture_time_);
    line_ += ": ";
    line_has_time_ = true;
  }

  void Log(LogBox box) {
    StartLine();
    AppendPositions(line_, reader_.FrameBuffer, kLogTextStart, reader_.FrameLength - 1);
    listener_.OnLine(box, line_);
  }

  void NewRecord(FrameKind kind) {
    const FrameBytes& buf = reader_.FrameBuffer;
    const bool tlm1 = kind == FrameKind::kTlm1;
    const int first_slot = tlm1 ? kFirstTlm1Slot : kFirstTlm2Slot;
    const int channels = tlm1 ? kTlm1Channels : kTlm2Channels;
    int64_t& count = tlm1 ? stores_.Tlm1Count : stores_.Tlm2Count;
    const int64_t n = ++count;

    const uint32_t obc = static_cast<uint32_t>(buf[kObcTimePosition]) |
                         static_cast<uint32_t>(buf[kObcTimePosition + 1]) << 8 |
                         static_cast<uint32_t>(buf[kObcTimePosition + 2]) << 16 |
                         static_cast<uint32_t>(buf[kObcTimePosition + 3]) << 24;
    TelemetryRecord* record = (tlm1 ? stores_.Tlm1Store : stores_.Tlm2Store).At(n);
    const bool calibrate = record != nullptr || wants_values_;
    if (calibrate) {
      std::array<double, kTlm1Channels> raw;
      for (int g = 0; g < channels; ++g) {
        raw[g] = ReadWord(buf, kFirstGroupPosition + kGroupSize * g);
      }
      CalibrateRun(first_slot, raw.data(), values_.data(), channels);
    }
    if (record != nullptr) {
      // A time of 2^31 or more does not fit the signed field, which keeps what it held.
      if (obc <= 0x7FFFFFFFu) record->ObcTime = static_cast<int32_t>(obc);
      record->TimeText = capture_time_;
      std::copy_n(values_.begin(), channels, record->Values.begin() + first_slot);
    }
    listener_.OnTelemetry(DecodedTelemetry{kind, n, obc, capture_time_, values_.data(),
                                           calibrate ? channels : 0, first_slot});
  }

  KissReaderState& reader_;
  KissPushReader push_;
  TelemetryStores& stores_;
  CaptureListener& listener_;
  const bool wants_values_;
  std::string capture_time_;
  std::string line_;
  bool line_has_time_ = false;
  std::array<double, kTlm1Channels> values_{};
  // The buffer as it was when decoded_ was decoded from it, kept while only short records follow.
  std::array<uint8_t, kShortRecord + 1> snapshot_{};
  bool snapshot_valid_ = false;
  AddressField decoded_;
  AddressRows destination_rows_{true};
  AddressRows source_rows_{false};
  uint64_t consumed_ = 0;
  uint64_t kiss_records_ = 0;
  bool abandoned_ = false;
};

CaptureDecoder::CaptureDecoder(KissReaderState& reader, TelemetryStores& stores,
                               CaptureListener& listener)
    : impl_(std::make_unique<Impl>(reader, stores, listener)) {}
CaptureDecoder::~CaptureDecoder() = default;
bool CaptureDecoder::Feed(std::span<const uint8_t> bytes) { return impl_->Feed(bytes); }
bool CaptureDecoder::Finish() { return impl_->Finish(); }
bool CaptureDecoder::Abandoned() const { return impl_->Abandoned(); }
uint64_t CaptureDecoder::BytesConsumed() const { return impl_->BytesConsumed(); }
uint64_t CaptureDecoder::KissRecords() const { return impl_->KissRecords(); }

std::string ByteSizeText(uint64_t bytes) {
  constexpr uint64_t kKilo = 1000;
  if (bytes < kKilo) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  constexpr std::array<const char*, 5> kUnits = {"KB", "MB", "GB", "TB", "PB"};
  double value = static_cast<double>(bytes) / kKilo;
  size_t unit = 0;
  // 999.95 KB and up would print as "1000.0 KB": that is the next unit.
  while (value >= 999.95 && unit + 1 < kUnits.size()) {
    value /= kKilo;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string NoCaptureWarning(std::string_view name, const CaptureLoadStats& stats) {
  if (stats.bytes == 0 || stats.kiss_records != 0) return {};
  std::string text(name);
  text += ": 0 KISS records in ";
  text += ByteSizeText(stats.bytes);
  text += ", is this a capture?";
  return text;
}

LoadOutcome LoadKissStream(ByteSource& in, KissReaderState& reader, TelemetryStores& stores,
                           CaptureListener& listener, CaptureLoadStats* stats) {
  CaptureDecoder decoder(reader, stores, listener);
  const auto outcome = [&](LoadOutcome status) {
    if (stats != nullptr) *stats = {decoder.BytesConsumed(), decoder.KissRecords()};
    return status;
  };
  while (in.Fill()) {
    if (!decoder.Feed({in.Pos(), static_cast<size_t>(in.End() - in.Pos())})) {
      return outcome(Status::Error(StatusCode::kAbandoned, "abandoned"));
    }
    in.Advance(in.End());
  }
  if (!decoder.Finish()) return outcome(Status::Error(StatusCode::kAbandoned, "abandoned"));
  if (!in.Error().empty()) return outcome(Status::Error(StatusCode::kCannotRead, in.Error()));
  return outcome(Status::Ok());
}

LoadOutcome LoadKissFile(const std::filesystem::path& path, KissReaderState& reader,
                         TelemetryStores& stores, CaptureListener& listener,
                         CaptureLoadStats* stats) {
  ByteSource in;
  const bool opened = in.OpenFile(path);
  // An unreadable file is an empty load: the counts restart and the refresh still follows.
  LoadOutcome outcome = LoadKissStream(in, reader, stores, listener, stats);
  if (!opened && outcome.ok()) outcome = Status::Error(StatusCode::kCannotRead, in.Error());
  return outcome;
}

}  // namespace tervalis
