/*
 * Writes simulated data that depends only on the options. SimulateCapture runs a CaptureWriter
 * that steps a clock through ground passes. For each frame it draws a telemetry frame sampled from
 * SatelliteModel, a bulletin or relayed traffic, and wraps it as an AX.25 frame in a KISS record,
 * buffered and written in large blocks. SimulateWod samples the same model every 10 seconds and
 * writes records in blocks, keeping only the first block's header. All randomness comes from
 * seeded SimRandom draws in a fixed order, so adding, removing or reordering a draw changes every
 * byte after it.
 */
#include "sim/simulator.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>

#include "capture/kiss_writer.h"
#include "model/time_helpers.h"
#include "sim/satellite_model.h"
#include "sim/sim_random.h"
#include "wod/wod_writer.h"

namespace tervalis {
namespace {

using sim::RawChannels;
using sim::SatelliteModel;
using sim::SimRandom;

// The largest 32-bit signed value is the last second allowed: SimulateCapture checks its start
// time against it, SimulateWod its last record time.
constexpr int64_t kLatestTime = std::numeric_limits<int32_t>::max();
// One orbit in seconds (95 minutes) is the spacing of successive passes before jitter.
constexpr int64_t kOrbitSeconds = 5700;
// Output is gathered in memory and written in blocks of about this size.
constexpr size_t kFlushBytes = size_t{1} << 20;
// The command byte given to every KISS record written here.
constexpr uint8_t kDataCommand = 0x00;
constexpr int kWodSampleSeconds = 10;
// WOD records encoded per output block, so memory stays bounded however many records are asked
// for.
constexpr size_t kWodRecordsPerBlock = 4096;

const Ax25Address kSatellite{"QTV7", 1};
const Ax25Address kTlm1Destination{"TLMI", 1};
const Ax25Address kTlm2Destination{"TLM2", 1};

// Ground stations and digipeaters heard through the satellite.
const Ax25Address kStations[] = {
    {"QA4KLM", 0}, {"QB2RT", 7},  {"QD5WEN", 0}, {"QE1PO", 9},  {"QF8JAX", 0},
    {"QG3LU", 5},  {"QH6MIR", 0}, {"QJ9ZT", 2},  {"QK2BOS", 0}, {"QL7FEN", 10},
    {"QM4AD", 0},  {"QN1VOR", 6}, {"QP5KT", 0},  {"QR3ULM", 1}, {"QS8NIB", 0},
};
const Ax25Address kDigipeaters[] = {
    {"QA7DG", 1}, {"QE3RLY", 0}, {"QH2DIG", 2}, {"QN6RPT", 0}, {"QS4GW", 3},
};
const Ax25Address kTrafficDestinations[] = {{"CQ", 0}, {"QST", 0}, {"APRS", 0}, {"SATCOM", 0}};
const char* const kGreetings[] = {"good signals here", "first contact through the bird",
                                  "testing new antenna", "QSL via bureau", "portable, 5 W"};

// Formats into a 160-byte buffer and keeps what fit. snprintf returns the length the full text
// would have had, so a 200-character result gives n = 200, clamped to 159, the characters actually
// written before the terminator. A negative n from a formatting error gives an empty string.
std::string Format(const char* format, auto... args) {
  char text[160];
  const int n = std::snprintf(text, sizeof text, format, args...);
  return std::string(text, static_cast<size_t>(std::clamp(n, 0, int{sizeof text} - 1)));
}

// Six characters shaped like a Maidenhead grid locator: two letters A to R, two digits, two
// letters a to x, e.g. "JO62qm".
std::string Locator(SimRandom& rng) {
  std::string grid;
  grid += static_cast<char>('A' + rng.Below(18));
  grid += static_cast<char>('A' + rng.Below(18));
  grid += static_cast<char>('0' + rng.Below(10));
  grid += static_cast<char>('0' + rng.Below(10));
  grid += static_cast<char>('a' + rng.Below(24));
  grid += static_cast<char>('a' + rng.Below(24));
  return grid;
}

// Appends "-ssid" only for a nonzero SSID: {"QB2RT", 7} gives "QB2RT-7", {"QA4KLM", 0} gives
// "QA4KLM".
std::string StationText(const Ax25Address& a) {
  return a.ssid > 0 ? a.callsign + "-" + std::to_string(a.ssid) : a.callsign;
}

// Holds the state of one capture run. The output stream and options are referenced, not owned, so
// both must outlive Run. The writer's random source is seeded from the options' seed mixed with a
// constant, separate from the model's, and the summary counts everything written.
class CaptureWriter {
 public:
  CaptureWriter(std::ostream& out, const CaptureSimOptions& options)
      : out_(out),
        options_(options),
        rng_(options.seed ^ 0x9E3779B97F4A7C15ULL),
        model_(options.seed, options.start_time) {
    // Leaves room above the flush size, so the record that pushes the buffer past it usually fits
    // without reallocating.
    buffer_.reserve(kFlushBytes + 4096);
  }

  CaptureSimSummary Run() {
    // The first timestamp lies 0 to 59 seconds after start_time.
    int64_t t = options_.start_time + static_cast<int64_t>(rng_.Below(60));
    int64_t pass_start = t;
    for (int pass = 0; pass < options_.passes; ++pass) {
      if (pass > 0) {
        // The next pass comes about one orbit later, and never before this one has ended.
        t = std::max(pass_start + kOrbitSeconds + rng_.Jitter(300), t + 600);
        pass_start = t;
        model_.NewPass();
      }
      // Frames are shared evenly, the first passes taking one extra each: 10 frames over 3 passes
      // gives 4, 3 and 3. With 0 frames no pass writes anything, though NewPass still runs.
      int64_t remaining =
          options_.frames / options_.passes + (pass < options_.frames % options_.passes ? 1 : 0);
      while (remaining > 0) {
        // One tick of the capture tool's clock dates the frames received within it.
        Emit(EncodeTimestampRecord(FormatIsoDateTime(UnixToDate(t))));
        ++summary_.timestamp_records;
        // Each timestamp record is followed by 1 to 3 frames, never more than remain, and the
        // clock then moves on 1 to 4 seconds.
        const int64_t burst = std::min<int64_t>(remaining, rng_.Between(1, 3));
        for (int64_t i = 0; i < burst; ++i) WriteFrame(t);
        remaining -= burst;
        t += rng_.Between(1, 4);
      }
    }
    // Writes whatever is left below the flush size; summary_.bytes is only complete after this.
    Flush();
    return summary_;
  }

 private:
  void WriteFrame(int64_t t) {
    // One draw of 0 to 99 picks the frame type: 0–41 first telemetry frame (42%), 42–61 second
    // frame (20%), 62–83 a bulletin (22%), 84–99 relayed traffic (16%).
    const uint64_t draw = rng_.Below(100);
    if (draw < 42) {
      // The first frame carries slots 0 to 71, the second slots 72 to 134 (63 channels), together
      // the model's 135 channels.
      WriteTelemetry(t, kTlm1Destination, 0, 72);
      ++summary_.tlm1_frames;
    } else if (draw < 62) {
      WriteTelemetry(t, kTlm2Destination, 72, 63);
      ++summary_.tlm2_frames;
    } else if (draw < 84) {
      WriteBulletin(t);
    } else {
      WriteTraffic();
      ++summary_.digipeated_frames;
    }
  }

  void WriteTelemetry(int64_t t, const Ax25Address& destination, int first_slot, int count) {
    // Takes a fresh sample per frame, so two frames in one burst carry different noise even with
    // the same t.
    model_.Sample(t, raw_);
    const std::string info = EncodeTelemetryInfo(
        model_.ObcTime(t), std::span<const uint16_t>(raw_.data() + first_slot, count));
    EmitFrame(destination, kSatellite, {}, info);
  }

  // The satellite's bulletins go to the six logs in turn, so that every log gets its share.
  void WriteBulletin(int64_t t) {
    // bulletin_turn_ cycles through the six BulletinLog values in declaration order, whatever the
    // random draws.
    const auto log = static_cast<BulletinLog>(bulletin_turn_++ % kBulletinLogCount);
    const sim::PowerState p = model_.Power(t);
    const int64_t edac = model_.EdacErrors(t);
    Ax25Address destination;
    Ax25Address source = kSatellite;
    std::string text;
    switch (log) {
      case BulletinLog::kLstat: {
        // Uptime counts from start_time plus a fixed offset; an up of 90061 seconds prints "up 1d
        // 01:01:01".
        const int64_t up = t - options_.start_time + 11923456;
        destination = {"LSTAT", 0};
        text = Format("up %lldd %02lld:%02lld:%02lld rst 7 wod on digi on edac %lld",
                      static_cast<long long>(up / 86400), static_cast<long long>(up / 3600 % 24),
                      static_cast<long long>(up / 60 % 60), static_cast<long long>(up % 60),
                      static_cast<long long>(edac));
        break;
      }
      case BulletinLog::kComfs:
        // COMFS bulletins alternate between two destinations, starting with KORVE-1.
        destination = comfs_turn_++ % 2 == 0 ? Ax25Address{"KORVE", 1} : Ax25Address{"COMFS", 0};
        text =
            Format("uhf on rx %lld tx %lld bad %lld rssi -%d dBm",
                   static_cast<long long>(1800 + summary_.tlm1_frames),
                   static_cast<long long>(1750 + summary_.tlm2_frames),
                   static_cast<long long>(rng_.Below(4)), static_cast<int>(105 + rng_.Below(15)));
        break;
      case BulletinLog::kPctrl:
        destination = {"PCTRL", 1};
        // This bulletin alone has a source other than the satellite.
        source = {"PCTRL", 0};
        text = Format("s-tx off u-tx on exp on mag %s 9v on load %.1f W", p.sunlit ? "on" : "off",
                      p.battery_volts * 0.47);
        break;
      case BulletinLog::kTlms:
        destination = {"TLMS", 1};
        text = Format("tlm every 10 s wod running buf %d%%", static_cast<int>(20 + rng_.Below(60)));
        break;
      case BulletinLog::kBcr:
        destination = {"BCR", 1};
        text = Format("bat %.2f V %+.0f mA array %.1f V %.0f mA %s", p.battery_volts,
                      p.battery_milliamps, p.array_volts, p.array_milliamps,
                      p.sunlit ? "sun" : "eclipse");
        break;
      case BulletinLog::kTime:
        destination = {"TIME", 1};
        // Uses the satellite's own clock, which runs a few seconds off the capture timestamps.
        text = "obc " + FormatIsoDateTime(UnixToDate(model_.ObcTime(t))) + " utc";
        break;
    }
    EmitFrame(destination, source, {}, text);
    ++summary_.bulletins[static_cast<int>(log)];
  }

  // A ground station's message relayed by one to three digipeaters, the satellite last when
  // it is on the path.
  void WriteTraffic() {
    const Ax25Address& from = rng_.Pick(kStations);
    // 60% of messages go to a general destination, the rest to a station that may be the sender
    // itself.
    Ax25Address to = rng_.Chance(60) ? rng_.Pick(kTrafficDestinations) : rng_.Pick(kStations);
    std::vector<Ax25Address> path;
    // With hops = 3 there are two digipeaters, drawn with replacement so one can appear twice,
    // then the last entry: the satellite 70% of the time, else a third digipeater.
    const int hops = static_cast<int>(rng_.Between(1, 3));
    for (int i = 0; i + 1 < hops; ++i) path.push_back(rng_.Pick(kDigipeaters));
    path.push_back(rng_.Chance(70) ? kSatellite : rng_.Pick(kDigipeaters));
    // Each digipeater marks its entry as it repeats; now and then only the last mark survives.
    const bool all_marked = rng_.Chance(80);
    // In 20% of frames only the last entry carries the repeated mark.
    for (size_t i = 0; i < path.size(); ++i) path[i].repeated = all_marked || i + 1 == path.size();

    std::string text;
    // Picks one of four message shapes: a CQ call with grid; a latitude/longitude position with a
    // greeting; a message whose addressee is left-justified in a nine-character field, followed by
    // a number after "{"; or a greeting signed by the sender.
    switch (rng_.Below(4)) {
      case 0:
        text = Format("CQ CQ de %s %s", StationText(from).c_str(), Locator(rng_).c_str());
        break;
      case 1:
        text = Format("=%02d%02d.%02dN/%03d%02d.%02dE`%s", static_cast<int>(rng_.Below(80)),
                      static_cast<int>(rng_.Below(60)), static_cast<int>(rng_.Below(100)),
                      static_cast<int>(rng_.Below(180)), static_cast<int>(rng_.Below(60)),
                      static_cast<int>(rng_.Below(100)), rng_.Pick(kGreetings));
        break;
      case 2:
        text = Format(":%-9s:%s{%d", StationText(rng_.Pick(kStations)).c_str(),
                      rng_.Pick(kGreetings), static_cast<int>(rng_.Below(100)));
        break;
      default:
        text = Format("%s 73 de %s", rng_.Pick(kGreetings), StationText(from).c_str());
        break;
    }
    EmitFrame(to, from, path, text);
  }

  void EmitFrame(const Ax25Address& destination, const Ax25Address& source,
                 std::span<const Ax25Address> path, std::string_view info) {
    Emit(EncodeKissRecord(kDataCommand, EncodeAx25Frame(destination, source, path, info)));
  }

  void Emit(const std::string& record) {
    buffer_ += record;
    // Flushes once the buffer reaches kFlushBytes, so writes go out in blocks of about 1 MiB plus
    // the last record.
    if (buffer_.size() >= kFlushBytes) Flush();
  }

  void Flush() {
    // The stream's state is not checked; bytes counts what was handed to the stream.
    out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    summary_.bytes += static_cast<int64_t>(buffer_.size());
    buffer_.clear();
  }

  std::ostream& out_;
  const CaptureSimOptions& options_;
  SimRandom rng_;
  SatelliteModel model_;
  RawChannels raw_{};
  std::string buffer_;
  CaptureSimSummary summary_;
  int bulletin_turn_ = 0;
  int comfs_turn_ = 0;
};

}  // namespace

CaptureSimSummary SimulateCapture(std::ostream& out, const CaptureSimOptions& options) {
  // Passes below 1 would divide by zero when frames are shared out.
  if (options.passes < 1) throw std::invalid_argument("passes must be at least 1");
  if (options.frames < 0) throw std::invalid_argument("frames must not be negative");
  // Only the start time is checked against the range, not times later in the capture.
  if (options.start_time < 0 || options.start_time > kLatestTime) {
    throw std::invalid_argument("start time out of range");
  }
  return CaptureWriter(out, options).Run();
}

void SimulateWod(std::ostream& out, const WodSimOptions& options) {
  if (options.columns.empty()) throw std::invalid_argument("at least one column is needed");
  if (options.columns.size() > 255) throw std::invalid_argument("at most 255 columns");
  if (options.records < 0) throw std::invalid_argument("records must not be negative");
  // The last record lies 10 seconds per record after the first: 500 records from S end at S +
  // 4990. With 0 records, last equals the start time.
  const int64_t last =
      options.start_time + kWodSampleSeconds * std::max<int64_t>(0, options.records - 1);
  if (options.start_time < 0 || last > kLatestTime) {
    throw std::invalid_argument("record times out of range (1970 to 2038-01-19 03:14:07)");
  }

  WodFileContent content;
  content.start_time = static_cast<uint32_t>(options.start_time);
  // An empty file records end time 0.
  content.end_time = options.records > 0 ? static_cast<uint32_t>(last) : 0;
  content.sample_time = kWodSampleSeconds;
  content.slots = options.columns;
  // Each encoded block is taken to begin with this many header bytes, 11 plus one per column; they
  // are cut from every block but the first.
  const size_t header_size = 11 + content.slots.size();

  SatelliteModel model(options.seed, options.start_time);
  RawChannels raw{};
  // The header goes out with the first block; later blocks keep only their records.
  bool first_block = true;
  int64_t k = 0;
  // A do-while writes at least one block, and with it the header, even for 0 records. 10000
  // records go out as blocks of 4096, 4096 and 1808, with k carrying across blocks.
  do {
    content.records.clear();
    for (; k < options.records && content.records.size() < kWodRecordsPerBlock; ++k) {
      model.Sample(options.start_time + kWodSampleSeconds * k, raw);
      std::vector<int16_t>& row = content.records.emplace_back();
      for (uint8_t slot : options.columns) {
        // Columns beyond the model's 135 slots hold 0.
        row.push_back(slot < sim::kModelChannels ? static_cast<int16_t>(raw[slot]) : int16_t{0});
      }
    }
    const std::string block = EncodeWodFile(content);
    const size_t skip = first_block ? 0 : header_size;
    out.write(block.data() + skip, static_cast<std::streamsize>(block.size() - skip));
    first_block = false;
  } while (k < options.records);
}

std::optional<int64_t> ParseIsoDateTime(std::string_view text) {
  // One trailing "Z" is dropped before matching, so "1970-01-02T00:00:01Z" and
  // "1970-01-02T00:00:01" both give 86401.
  if (!text.empty() && text.back() == 'Z') text.remove_suffix(1);
  constexpr std::string_view kPattern = "dddd-dd-ddTdd:dd:dd";
  if (text.size() != kPattern.size()) return std::nullopt;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    // 'd' positions must be digits and the rest must match exactly, so "2017-1-08T12:00:00" fails
    // on length and "2017/10/08T12:00:00" on the separators.
    if (kPattern[i] == 'd' ? !digit : text[i] != kPattern[i]) return std::nullopt;
  }
  auto number = [&](size_t at, size_t len) {
    int v = 0;
    for (size_t i = at; i < at + len; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  using namespace std::chrono;
  const year_month_day date{year{number(0, 4)}, month{static_cast<unsigned>(number(5, 2))},
                            day{static_cast<unsigned>(number(8, 2))}};
  const int hh = number(11, 2), mm = number(14, 2), ss = number(17, 2);
  // year_month_day::ok rejects impossible dates such as February 30. Hours, minutes and seconds
  // are bounded by hand, so a seconds value of 60 is refused.
  if (!date.ok() || hh > 23 || mm > 59 || ss > 59) return std::nullopt;
  const int64_t seconds =
      int64_t{sys_days(date).time_since_epoch().count()} * 86400 + hh * 3600 + mm * 60 + ss;
  // Years before 1970 give negative seconds and are refused, as is anything past 2038-01-19
  // 03:14:07.
  if (seconds < 0 || seconds > kLatestTime) return std::nullopt;
  return seconds;
}

}  // namespace tervalis
