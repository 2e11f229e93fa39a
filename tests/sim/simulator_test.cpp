/*
 * Tests the capture and WOD simulators: same output for the same seed, how data frames split among
 * kinds, and the WOD file layout. It also checks the option range checks and ParseIsoDateTime. A
 * generated capture is loaded back through LoadKissStream, and every count in its summary must
 * match what the stores and log boxes received. Capture and Wod run a simulator into a string
 * stream. Collector listens to the load and keeps the lines of each box, the on-board times of
 * each telemetry kind, the timestamp texts, and the range of the battery and thermistor values.
 */
#include "sim/simulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "capture/capture_load.h"
#include "capture/kiss_reader.h"
#include "model/byte_source.h"
#include "model/telemetry_record.h"

namespace tervalis {
namespace {

std::string Capture(const CaptureSimOptions& options, CaptureSimSummary* summary = nullptr) {
  std::ostringstream out;
  const CaptureSimSummary s = SimulateCapture(out, options);
  // The summary is filled only when a pointer is given, so callers that only need the bytes can
  // pass nothing.
  if (summary != nullptr) *summary = s;
  return out.str();
}

std::string Wod(const WodSimOptions& options) {
  std::ostringstream out;
  SimulateWod(out, options);
  return out.str();
}

// Everything a capture load reports, with the value ranges of the channels under test.
class Collector : public CaptureListener {
 public:
  void OnLine(LogBox box, std::string_view line) override {
    lines[static_cast<int>(box)].emplace_back(line);
  }
  void OnTelemetry(const DecodedTelemetry& frame) override {
    // Index 0 holds TLMI-1 frames and index 1 every other kind, so each kind's on-board times can
    // be checked for order on their own.
    obc_times[frame.kind == FrameKind::kTlm1 ? 0 : 1].push_back(frame.obc_time);
    time_texts.emplace_back(frame.time_text);
    for (int i = 0; i < frame.value_count; ++i) {
      const int slot = frame.first_slot + i;
      const double v = frame.values[i];
      // Slot 3 is the battery voltage, the same channel the satellite model test calibrates as the
      // battery.
      if (slot == 3) {
        battery_min = std::min(battery_min, v);
        battery_max = std::max(battery_max, v);
      }
      if (std::find(kThermistorSlots.begin(), kThermistorSlots.end(), slot) !=
          kThermistorSlots.end()) {
        temperature_min = std::min(temperature_min, v);
        temperature_max = std::max(temperature_max, v);
      }
    }
  }

  // These are the same thermistor slots the satellite model test checks, with 128 in the second
  // frame.
  static constexpr std::array<int, 10> kThermistorSlots = {38, 39, 42, 43, 44, 45, 46, 48, 49, 128};
  std::array<std::vector<std::string>, kLogBoxCount> lines;
  std::array<std::vector<uint32_t>, 2> obc_times;
  std::vector<std::string> time_texts;
  // The bounds start inverted so that the first value sets both of them; they stay that way when
  // no such channel arrives.
  double battery_min = 1e9, battery_max = -1e9;
  double temperature_min = 1e9, temperature_max = -1e9;
};

TEST(SimulateCaptureTest, SameSeedSameBytesOtherSeedOtherBytes) {
  const CaptureSimOptions a{.passes = 2, .frames = 400, .seed = 7};
  CaptureSimOptions b = a;
  b.seed = 8;
  const std::string first = Capture(a);
  EXPECT_EQ(first, Capture(a));
  EXPECT_NE(first, Capture(b));
}

TEST(SimulateCaptureTest, DataFramesAddUpToTheFramesAskedFor) {
  struct Case {
    int passes;
    int64_t frames;
  };
  // Covers an empty capture, a single frame, fewer frames than passes, a large capture and an
  // uneven split.
  for (const Case c : {Case{1, 0}, Case{1, 1}, Case{5, 3}, Case{3, 1000}, Case{7, 50}}) {
    SCOPED_TRACE(testing::Message() << c.passes << " passes, " << c.frames << " frames");
    CaptureSimSummary s;
    const std::string bytes = Capture({.passes = c.passes, .frames = c.frames, .seed = 3}, &s);
    // Every data frame falls into one of these counts, so their sum must equal the frames asked
    // for.
    int64_t total = s.tlm1_frames + s.tlm2_frames + s.digipeated_frames;
    for (int64_t n : s.bulletins) total += n;
    EXPECT_EQ(total, c.frames);
    EXPECT_EQ(s.bytes, static_cast<int64_t>(bytes.size()));
    // Zero frames must give zero bytes, and any frame must give some bytes.
    EXPECT_EQ(c.frames == 0, bytes.empty());
  }
}

TEST(SimulateCaptureTest, DecodesIntoEveryStoreAndBox) {
  for (uint64_t seed : {1u, 2u, 99u}) {
    for (int passes : {1, 3}) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << ", " << passes << " passes");
      CaptureSimSummary s;
      const std::string bytes = Capture({.passes = passes, .frames = 1500, .seed = seed}, &s);

      ByteSource in;
      in.OpenMemory(bytes);
      KissReaderState reader;
      TelemetryStores stores;
      Collector got;
      LoadKissStream(in, reader, stores, got);

      // The store counts come from the decoder and must agree with what the simulator says it
      // wrote.
      EXPECT_EQ(stores.Tlm1Count, s.tlm1_frames);
      EXPECT_EQ(stores.Tlm2Count, s.tlm2_frames);
      EXPECT_GT(s.tlm1_frames, 0);
      EXPECT_GT(s.tlm2_frames, 0);
      // The bulletin log boxes, in the same order as the entries of s.bulletins.
      constexpr LogBox kBoxes[kBulletinLogCount] = {LogBox::kLstat, LogBox::kComfs, LogBox::kPctrl,
                                                    LogBox::kTmls,  LogBox::kBcr,   LogBox::kTime};
      for (int i = 0; i < kBulletinLogCount; ++i) {
        SCOPED_TRACE(kLogBoxCaptions[static_cast<int>(kBoxes[i])]);
        EXPECT_GT(s.bulletins[i], 0);
        EXPECT_EQ(static_cast<int64_t>(got.lines[static_cast<int>(kBoxes[i])].size()),
                  s.bulletins[i]);
      }
      const auto& monitor = got.lines[static_cast<int>(LogBox::kDigi)];
      EXPECT_GT(s.digipeated_frames, 0);
      EXPECT_EQ(static_cast<int64_t>(monitor.size()), s.digipeated_frames);
      for (const std::string& line : monitor) {
        // Each digipeated frame must reach the monitor box as a line showing its source and its
        // relay path.
        ASSERT_NE(line.find(": fm "), std::string::npos) << line;
        ASSERT_NE(line.find(" via "), std::string::npos) << line;
      }

      // Every frame is dated by a tick of the capture tool, and time only moves forward.
      ASSERT_FALSE(got.time_texts.empty());
      EXPECT_TRUE(std::is_sorted(got.time_texts.begin(), got.time_texts.end()));
      // Each text has 19 characters, the length of a capture-tool timestamp record.
      for (const std::string& t : got.time_texts) ASSERT_EQ(t.size(), 19u) << t;
      for (const auto& times : got.obc_times) {
        EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
      }

      EXPECT_GE(got.battery_min, 6.5);
      EXPECT_LE(got.battery_max, 8.5);
      EXPECT_GE(got.temperature_min, -30.0);
      EXPECT_LE(got.temperature_max, 60.0);
    }
  }
}

TEST(SimulateCaptureTest, TelemetryNeedsKissEscapes) {
  const std::string bytes = Capture({.frames = 300});
  // 0xDB 0xDC and 0xDB 0xDD are KISS's escaped forms of FEND and FESC, so 300 frames must carry
  // both bytes and exercise the escaping.
  EXPECT_NE(bytes.find("\xDB\xDC"), std::string::npos);
  EXPECT_NE(bytes.find("\xDB\xDD"), std::string::npos);
}

TEST(SimulateCaptureTest, RejectsOptionsOutOfRange) {
  std::ostringstream out;
  EXPECT_THROW(SimulateCapture(out, {.passes = 0}), std::invalid_argument);
  EXPECT_THROW(SimulateCapture(out, {.frames = -1}), std::invalid_argument);
  // A rejected call writes nothing to the stream.
  EXPECT_TRUE(out.str().empty());
}

// Reads a 32-bit value stored low byte first at offset at; s must hold at least at+4 bytes.
uint32_t U32At(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(s[at + i]);
  return v;
}

TEST(SimulateWodTest, HeaderAndSizeFollowTheOptions) {
  const std::string file = Wod({.records = 500, .start_time = 1507464000});
  // An 11-byte header, 12 slot bytes, then 500 records of 12 two-byte words: 12023 bytes.
  ASSERT_EQ(file.size(), 11u + 12 + 2 * 12 * 500);
  EXPECT_EQ(U32At(file, 0), 1507464000u);
  // The end time is the time of the last record, 499 steps of 10 s after the start.
  EXPECT_EQ(U32At(file, 4), 1507464000u + 10 * 499);
  // The sample time, 10, is written as a 16-bit word, low byte first.
  EXPECT_EQ(file.substr(8, 2), std::string("\x0A\x00", 2));
  EXPECT_EQ(file[10], 12);
  EXPECT_EQ(file.substr(11, 12), std::string(kDefaultWodColumns.begin(), kDefaultWodColumns.end()));

  // Spans the blocks the writer works in, and a column of a slot the satellite lacks.
  const std::string wide = Wod({.columns = {3, 200}, .records = 5000});
  // An 11-byte header, 2 slot bytes, then 5000 records of 4 bytes each: 20013 bytes.
  ASSERT_EQ(wide.size(), 11u + 2 + 4 * 5000);
  EXPECT_EQ(wide[10], 2);
  // Starting at 13, p+2 is the second word of each record, column 200, which must always be zero.
  for (size_t p = 13; p < wide.size(); p += 4)
    ASSERT_EQ(wide.substr(p + 2, 2), std::string(2, '\0'));

  const std::string none = Wod({.records = 0});
  EXPECT_EQ(none.size(), 11u + 12);
  // With no records, the end time is written as 0.
  EXPECT_EQ(U32At(none, 4), 0u);
}

TEST(SimulateWodTest, BatteryColumnStaysPlausible) {
  const std::string file = Wod({.columns = {3}, .records = 2000});
  // The words start at 12 (11 header bytes plus one slot byte); each two-byte word is one whole
  // record.
  for (size_t p = 12; p + 1 < file.size(); p += 2) {
    const auto raw = static_cast<int16_t>(static_cast<uint8_t>(file[p]) |
                                          static_cast<uint8_t>(file[p + 1]) << 8);
    // The signed word is turned into volts by a linear calibration for slot 3.
    const double volts = 0.37321091 + 0.007016996 * raw;
    ASSERT_GE(volts, 6.5);
    ASSERT_LE(volts, 8.5);
  }
}

TEST(SimulateWodTest, SameSeedSameBytesOtherSeedOtherBytes) {
  const std::string first = Wod({.seed = 4});
  EXPECT_EQ(first, Wod({.seed = 4}));
  EXPECT_NE(first, Wod({.seed = 5}));
}

TEST(SimulateWodTest, RejectsOptionsOutOfRange) {
  std::ostringstream out;
  EXPECT_THROW(SimulateWod(out, {.columns = {}}), std::invalid_argument);
  // 256 columns do not fit the one-byte column count.
  EXPECT_THROW(SimulateWod(out, {.columns = std::vector<uint8_t>(256, 3)}), std::invalid_argument);
  EXPECT_THROW(SimulateWod(out, {.records = -1}), std::invalid_argument);
  // The last record would fall one step past 2038-01-19 03:14:07.
  EXPECT_THROW(SimulateWod(out, {.records = 3, .start_time = 2147483647 - 19}),
               std::invalid_argument);
  // A start of 2147483647 - 20 plus two steps of 10 s lands exactly on the limit, so three records
  // still fit.
  EXPECT_NO_THROW(SimulateWod(out, {.records = 3, .start_time = 2147483647 - 20}));
}

TEST(ParseIsoDateTimeTest, Cases) {
  struct Case {
    const char* text;
    std::optional<int64_t> seconds;
  };
  const Case cases[] = {
      {"2017-10-08T12:00:00", 1507464000},
      {"2017-10-08T12:00:00Z", 1507464000},
      {"1970-01-01T00:00:00", 0},
      {"2038-01-19T03:14:07", 2147483647},
      {"2016-02-29T23:59:59", 1456790399},
      {"2038-01-19T03:14:08", std::nullopt},
      {"1969-12-31T23:59:59", std::nullopt},
      {"2017-02-29T00:00:00", std::nullopt},
      {"2017-13-01T00:00:00", std::nullopt},
      {"2017-10-08T24:00:00", std::nullopt},
      {"2017-10-08T12:60:00", std::nullopt},
      {"2017-10-08 12:00:00", std::nullopt},
      {"2017-10-08T12:00", std::nullopt},
      {"2017-10-08T12:00:00+01", std::nullopt},
      {"+017-10-08T12:00:00", std::nullopt},
      {"", std::nullopt},
  };
  // A trailing Z is accepted. Times before 1970 or after 2038-01-19T03:14:07, impossible dates or
  // times, a space in place of T, missing seconds, a zone offset and a signed year all give
  // nullopt.
  for (const Case& c : cases) EXPECT_EQ(ParseIsoDateTime(c.text), c.seconds) << c.text;
}

}  // namespace
}  // namespace tervalis
