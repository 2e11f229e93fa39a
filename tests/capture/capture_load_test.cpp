/*
 * Loads KISS capture bytes through LoadCaptureString, LoadCaptureFile, LoadKissFile,
 * LoadKissStream and the push-style CaptureDecoder. Each test checks what reaches the listener and
 * the telemetry stores. CaptureWorld bundles a KissReaderState, TelemetryStores and a
 * RecordingListener. The reader's FrameBuffer is not cleared between records or loads, so several
 * tests depend on bytes an earlier, longer record left behind. A load restarts the telemetry
 * counts while stored records and listener lines stay.
 */
#include "capture/capture_load.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <random>
#include <tuple>
#include <utility>

#include "capture/ax25_address.h"
#include "model/calibration.h"
#include "support/capture_builders.h"

namespace tervalis {
namespace {

using test::BulletinRecord;
using test::Bytes;
using test::Capture;
using test::CaptureWorld;
using test::FrameRecord;
using test::LoadCaptureFile;
using test::LoadCaptureString;
using test::RampWords;
using test::Repeat;
using test::TimestampRecord;
using test::Tlm1Frame;
using test::Tlm1Record;
using test::Tlm2Record;

constexpr char kTime1[] = "2017-10-08 12:00:00";
constexpr char kTime2[] = "2017-10-08 12:05:30";

// ----------------------------------------------------------------------------- routing rules

struct RouteCase {
  // Addresses as written into a built frame. Each listed box must get exactly one line and every
  // other box none.
  const char* destination;
  const char* source;
  std::vector<LogBox> boxes;  // boxes that receive one line each
};

// gtest's printing hook, so a failing parameter shows as its two addresses rather than raw bytes.
void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.destination << " from " << c.source; }

class RoutingRules : public testing::TestWithParam<RouteCase> {};

TEST_P(RoutingRules, LinesGoToTheRightBoxes) {
  const RouteCase& c = GetParam();
  CaptureWorld w;
  // The timestamp comes first, so every expected line reads 'kTime1: hi'.
  LoadCaptureString(Capture({TimestampRecord(kTime1), FrameRecord(c.destination, c.source, "hi")}),
                    w);
  // Every box is checked, so a frame that also lands in a wrong box fails.
  for (int b = 0; b < kLogBoxCount; ++b) {
    const auto box = static_cast<LogBox>(b);
    const bool expected = std::find(c.boxes.begin(), c.boxes.end(), box) != c.boxes.end();
    ASSERT_EQ(w.listener.Lines(box).size(), expected ? 1u : 0u)
        << c.destination << " from " << c.source << " box " << kLogBoxCaptions[b];
    if (expected) {
      EXPECT_EQ(w.listener.Lines(box)[0], std::string(kTime1) + ": hi");
    }
  }
  // Bulletins never create telemetry records.
  EXPECT_EQ(w.stores.Tlm1Count, 0);
  EXPECT_EQ(w.stores.Tlm2Count, 0);
}

// Each group pairs hits with near misses: a wrong or missing SSID, lower case, a missing suffix,
// or another source.
INSTANTIATE_TEST_SUITE_P(
    Table, RoutingRules,
    testing::Values(
        // LSTAT box: the destination equals "LSTAT".
        RouteCase{"LSTAT", "QTV7-1", {LogBox::kLstat}}, RouteCase{"LSTAT-1", "QTV7-1", {}},
        RouteCase{"LSTAT", "QTV7", {}}, RouteCase{"LSTAT", "QTV7-2", {}},
        RouteCase{"lstat", "QTV7-1", {}}, RouteCase{"LSTAT", "qtv7-1", {}},
        // COMFS box: the destination contains "KORVE-1" or "COMFS".
        RouteCase{"KORVE-1", "QTV7-1", {LogBox::kComfs}},
        RouteCase{"KORVE-12", "QTV7-1", {LogBox::kComfs}}, RouteCase{"KORVE", "QTV7-1", {}},
        RouteCase{"COMFS", "QTV7-1", {LogBox::kComfs}},
        RouteCase{"COMFS-3", "QTV7-1", {LogBox::kComfs}},
        RouteCase{"XCOMFS", "QTV7-1", {LogBox::kComfs}}, RouteCase{"KORVE-1", "OTHER", {}},
        // PCTRL box: both addresses contain "PCTRL"; the satellite as source is not enough.
        RouteCase{"PCTRL", "QTV7-1", {}}, RouteCase{"PCTRL", "PCTRL", {LogBox::kPctrl}},
        RouteCase{"PCTRL-3", "APCTRL-7", {LogBox::kPctrl}},
        RouteCase{"XPCTRL", "PCTRL-1", {LogBox::kPctrl}}, RouteCase{"PCTRL", "PCTR", {}},
        RouteCase{"PCTR", "PCTRL", {}},
        // TMLS box: the destination contains "TLMS-1".
        RouteCase{"TLMS-1", "QTV7-1", {LogBox::kTmls}},
        RouteCase{"TLMS-12", "QTV7-1", {LogBox::kTmls}}, RouteCase{"TLMS-2", "QTV7-1", {}},
        RouteCase{"TLMS-1", "N0CALL", {}},
        // BCR box: the destination contains "BCR-1".
        RouteCase{"BCR-1", "QTV7-1", {LogBox::kBcr}}, RouteCase{"BCR-15", "QTV7-1", {LogBox::kBcr}},
        RouteCase{"BCR", "QTV7-1", {}}, RouteCase{"BCR-1", "QTV7-11", {}},
        // TIME box: the destination contains "TIME-1".
        RouteCase{"TIME-1", "QTV7-1", {LogBox::kTime}},
        RouteCase{"XTIME-10", "QTV7-1", {LogBox::kTime}}, RouteCase{"TIME", "QTV7-1", {}},
        // Telemetry destinations of the wrong length log nothing.
        RouteCase{"TLMI-1", "QTV7-1", {}}, RouteCase{"TLM2-1", "QTV7-1", {}},
        RouteCase{"CQ", "QTV7-1", {}}));

TEST(CaptureRoutes, EveryBulletinBoxOnceAndBothTelemetryKinds) {
  std::array<int, kLogBoxCount> boxes{};
  int tlm1 = 0;
  int tlm2 = 0;
  // Counts log rows per box and the rows of each telemetry action across the whole route table.
  for (const RouteRow& row : kCaptureRoutes) {
    EXPECT_FALSE(row.destinations[0].empty());
    EXPECT_FALSE(row.source.empty());
    if (row.action == RouteAction::kLogLine) ++boxes[static_cast<size_t>(row.box)];
    tlm1 += row.action == RouteAction::kTlm1Record;
    tlm2 += row.action == RouteAction::kTlm2Record;
  }
  for (int b = 0; b < kLogBoxCount; ++b) {
    // Exactly one log row per box, except the digipeater box, which no route row feeds.
    EXPECT_EQ(boxes[b], static_cast<LogBox>(b) == LogBox::kDigi ? 0 : 1) << kLogBoxCaptions[b];
  }
  EXPECT_EQ(tlm1, 1);
  EXPECT_EQ(tlm2, 1);
}

// A raw address entry: six callsign characters shifted left, with extra low bits, and an SSID
// byte as given. The decoded text ignores bit 0 of each callsign byte and SSID bits 0, 5 to 7.
std::string RawEntry(std::string_view six, uint8_t ssid_byte, uint8_t low_bits = 0) {
  std::string out;
  // With low_bits 1, 'L' 0x4C becomes 0x99 instead of 0x98. The decoder must ignore that bit 0.
  for (char c : six) out += static_cast<char>(static_cast<uint8_t>(c) << 1 | low_bits);
  return out + static_cast<char>(ssid_byte);
}

// Addresses that decode to the rules' texts through unusual encodings are routed by their text,
// exactly as the usual encodings are.
TEST(LoadKissFile, UnusualEncodingsOfAnAddressRouteByItsText) {
  struct Case {
    const char* name;
    std::string destination;  // raw entry
    std::string source;       // raw entry, without the end mark
    LogBox box;
  };
  // The satellite's source entry: QTV7 with SSID byte 0x62, SSID 1.
  const std::string satellite = RawEntry("QTV7  ", 0x62);
  // 0xE0 sets bit 7 beside the usual 0x60. 0x7E is SSID 15 with bits 5 and 6 set; 0xE2 is SSID 1
  // with bit 7 set.
  const Case cases[] = {
      {"odd callsign bytes", RawEntry("LSTAT ", 0x60, 1), satellite, LogBox::kLstat},
      {"blank before the callsign", RawEntry(" LSTAT", 0x60), satellite, LogBox::kLstat},
      {"unused SSID bits set", RawEntry("LSTAT ", 0xE0), RawEntry("QTV7  ", 0xE2), LogBox::kLstat},
      {"SSID written into the callsign", RawEntry("TLMS-1", 0x60), RawEntry("QTV7-1", 0x60),
       LogBox::kTmls},
      {"source with odd bytes", RawEntry("BCR   ", 0x62), RawEntry("QTV7  ", 0x62, 1),
       LogBox::kBcr},
      {"source padded at its start", RawEntry("TIME  ", 0x62), RawEntry("  QTV7", 0x62),
       LogBox::kTime},
      {"PCTRL inside longer texts", RawEntry("XPCTRL", 0x7E), RawEntry("PCTRLZ", 0x60),
       LogBox::kPctrl},
  };
  for (const Case& c : cases) {
    CaptureWorld w;
    std::string frame = c.destination + c.source;
    // Bit 0 of the last address byte is the end mark. Setting it here keeps the raw entries above
    // free of it.
    frame.back() = static_cast<char>(frame.back() | 1);  // end mark on the source
    // 0x03 and 0xF0 are the control and PID bytes of an AX.25 UI frame, followed by an information
    // field of one 'x'.
    LoadCaptureString(test::KissRecord(frame + Bytes({0x03, 0xF0}) + "x"), w);
    // One line in total, so neither another box nor a monitor line took the frame.
    EXPECT_EQ(w.listener.TotalLines(), 1u) << c.name;
    EXPECT_EQ(w.listener.Lines(c.box).size(), 1u) << c.name;
  }
  // A telemetry frame whose addresses carry odd bytes is still decoded.
  CaptureWorld w;
  // 0x63 is SSID 1 with the end mark; the callsign bytes all carry bit 0 as well.
  std::string frame = RawEntry("TLMI  ", 0x62, 1) + RawEntry("QTV7  ", 0x63, 1) +
                      Bytes({0x03, 0xF0}) + EncodeTelemetryInfo(5, RampWords(72));
  LoadCaptureString(test::KissRecord(frame), w);
  EXPECT_EQ(w.stores.Tlm1Count, 1);
}

TEST(LoadKissFile, EmptyInformationFieldStillAppendsALine) {
  CaptureWorld w;
  LoadCaptureString(BulletinRecord("LSTAT", ""), w);
  ASSERT_EQ(w.listener.Lines(LogBox::kLstat).size(), 1u);
  // The line is the empty time, ': ', and nothing after it.
  EXPECT_EQ(w.listener.Lines(LogBox::kLstat)[0], ": ");
}

TEST(LoadKissFile, LogLineHoldsTheRawInformationBytes) {
  CaptureWorld w;
  const std::string info = Bytes({0x00, 0xC0, 0xDB, 0x0D, 0x0A, 0xFF}) + "end";
  LoadCaptureString(BulletinRecord("BCR-1", info), w);
  ASSERT_EQ(w.listener.Lines(LogBox::kBcr).size(), 1u);
  // NUL, FEND, FESC, CR, LF and 0xFF reach the line as decoded bytes, unescaped and untrimmed.
  EXPECT_EQ(w.listener.Lines(LogBox::kBcr)[0], ": " + info);
}

TEST(LoadKissFile, InformationTextsEndAtPosition512) {
  CaptureWorld w;
  LoadCaptureString(BulletinRecord("LSTAT", Repeat('x', 600)), w);
  ASSERT_EQ(w.listener.Lines(LogBox::kLstat).size(), 1u);
  // The text runs from buffer position 18 to 512 inclusive: 512 - 18 + 1 = 495 of the 600
  // characters.
  EXPECT_EQ(w.listener.Lines(LogBox::kLstat)[0], ": " + Repeat('x', 512 - 18 + 1));
}

TEST(LoadKissFile, TimestampRecordThatLooksLikeABulletinIsRoutedToo) {
  // The LSTAT box has no command-byte condition: a command-9 record whose bytes decode to LSTAT
  // from QTV7-1 logs a line, dated by its own text (CaptureTime is set before the rules run).
  CaptureWorld w;
  const std::string frame = test::Ax25Frame("LSTAT", "QTV7-1", "abcdefgh");
  LoadCaptureString(test::KissRecord(frame, 9), w);
  ASSERT_EQ(w.listener.Lines(LogBox::kLstat).size(), 1u);
  // The time is the first 19 frame bytes, read as timestamp text. The line takes the frame from
  // offset 16 on, which is buffer position 18, because position = offset + 2.
  EXPECT_EQ(w.listener.Lines(LogBox::kLstat)[0], frame.substr(0, 19) + ": " + frame.substr(16));
}

TEST(LoadKissFile, TimestampRecordIsNeverATelemetryRecord) {
  CaptureWorld w;
  const auto words = RampWords(72);
  // Command byte 9 marks a timestamp record, so even a telemetry-shaped frame under it adds no
  // record.
  LoadCaptureString(test::KissRecord(Tlm1Frame(5, words), 9), w);
  EXPECT_EQ(w.stores.Tlm1Count, 0);
}

// ----------------------------------------------------------------------------- telemetry

TEST(LoadKissFile, Tlm1FrameBecomesARecord) {
  CaptureWorld w;
  const auto words = RampWords(72, 1000);
  const std::string capture = Capture({TimestampRecord(kTime1), Tlm1Record(1507464000, words)});
  LoadCaptureString(capture, w);
  // 236 frame bytes plus the command byte at position 1 put the closing FEND at position 238.
  EXPECT_EQ(w.reader.FrameLength, 238);
  ASSERT_EQ(w.stores.Tlm1Count, 1);
  EXPECT_EQ(w.stores.Tlm2Count, 0);
  const TelemetryRecord& r = *w.stores.Tlm1Store.At(1);
  EXPECT_EQ(r.ObcTime, 1507464000);
  EXPECT_EQ(r.TimeText, kTime1);
  for (int i = 0; i < 72; ++i) {
    // Group i starts at buffer position 22 + 3i with its lead byte, and the word follows low byte
    // first. Group 3, for example, covers positions 31 to 33.
    EXPECT_EQ(ReadWord(w.reader.FrameBuffer, 22 + 3 * i), words[i]) << i;
    EXPECT_EQ(r.Values[i], Calibrate(i, words[i])) << i;
  }
  // Slots past the 72 TLM1 channels stay at their initial 0.
  for (int slot = 72; slot < kSlotCount; ++slot) EXPECT_EQ(r.Values[slot], 0) << slot;

  ASSERT_EQ(w.listener.telemetry.size(), 1u);
  const test::SeenTelemetry& seen = w.listener.telemetry[0];
  EXPECT_EQ(seen.kind, FrameKind::kTlm1);
  EXPECT_EQ(seen.number, 1);
  EXPECT_EQ(seen.obc_time, 1507464000u);
  EXPECT_EQ(seen.time_text, kTime1);
  EXPECT_EQ(seen.first_slot, 0);
  ASSERT_EQ(seen.values.size(), 72u);
  for (int i = 0; i < 72; ++i) EXPECT_EQ(seen.values[i], r.Values[i]);
  // Telemetry goes to the stores and the telemetry callback only, never to a log line.
  EXPECT_EQ(w.listener.TotalLines(), 0u);
}

TEST(LoadKissFile, GroupLeadBytesAreNotRead) {
  CaptureWorld w;
  const auto words = RampWords(72, 7);
  // Lead byte 0xAA replaces the default in every group and must not alter any value.
  LoadCaptureString(Tlm1Record(1, words, 0xAA), w);
  ASSERT_EQ(w.stores.Tlm1Count, 1);
  for (int i = 0; i < 72; ++i)
    EXPECT_EQ(w.stores.Tlm1Store.At(1)->Values[i], Calibrate(i, words[i]));
}

TEST(LoadKissFile, Tlm1FrameOneByteShortOrLongIsNotDecoded) {
  const auto words = RampWords(72);
  std::string shorter = Tlm1Frame(1, words);
  shorter.pop_back();
  std::string longer = Tlm1Frame(1, words) + "x";
  for (const std::string& frame : {shorter, longer}) {
    CaptureWorld w;
    LoadCaptureString(test::KissRecord(frame), w);
    // The length alone decides: one byte off from 238 adds no record, so record 1 keeps its
    // initial ObcTime.
    EXPECT_NE(w.reader.FrameLength, 238);
    EXPECT_EQ(w.stores.Tlm1Count, 0);
    EXPECT_TRUE(w.listener.telemetry.empty());
    EXPECT_EQ(w.stores.Tlm1Store.At(1)->ObcTime, 0);
  }
}

TEST(LoadKissFile, Tlm1FrameWithEscapedBytesIsStill238) {
  std::vector<uint16_t> words = RampWords(72);
  words[0] = 0xC0DB;
  words[10] = 0xDBC0;
  words[71] = 0xC0C0;
  const uint32_t obc = 0x00C0DB10;
  // 0xC0 and 0xDB appear in words, lead bytes and the OBC time, so many bytes are escaped on disk.
  // FrameLength still counts decoded bytes.
  const std::string record = Tlm1Record(obc, words, 0xC0);
  ASSERT_GT(record.size(), 238u + 1);  // escaping made it longer on disk
  CaptureWorld w;
  LoadCaptureString(record, w);
  EXPECT_EQ(w.reader.FrameLength, 238);
  ASSERT_EQ(w.stores.Tlm1Count, 1);
  // 0x00C0DB10 fits in int32, so it is stored unchanged.
  EXPECT_EQ(w.stores.Tlm1Store.At(1)->ObcTime, static_cast<int32_t>(obc));
  for (int i = 0; i < 72; ++i) {
    EXPECT_EQ(w.stores.Tlm1Store.At(1)->Values[i], Calibrate(i, words[i])) << i;
  }
}

TEST(LoadKissFile, Tlm2FrameFillsSlots72To134) {
  CaptureWorld w;
  // 63 words fill slots 72 to 72 + 62 = 134.
  const auto words = RampWords(63, 300);
  LoadCaptureString(Capture({TimestampRecord(kTime2), Tlm2Record(42, words)}), w);
  EXPECT_EQ(w.reader.FrameLength, 211);
  ASSERT_EQ(w.stores.Tlm2Count, 1);
  EXPECT_EQ(w.stores.Tlm1Count, 0);
  const TelemetryRecord& r = *w.stores.Tlm2Store.At(1);
  const FrameBytes& buf = w.reader.FrameBuffer;
  EXPECT_EQ(r.ObcTime, 42);
  EXPECT_EQ(r.TimeText, kTime2);
  // Group g starts at position 22 + 3g as in TLM1, but its value lands in slot 72 + g.
  for (int g = 0; g < 63; ++g) EXPECT_EQ(r.Values[72 + g], Calibrate(72 + g, words[g])) << g;
  // Slot 75 takes group 3 at positions 32 and 33; slot 134 group 62 at 209 and 210.
  EXPECT_EQ(r.Values[75], buf[32] + 256 * buf[33]);
  EXPECT_EQ(words[3], buf[32] + 256 * buf[33]);
  EXPECT_EQ(r.Values[128], Calibrate(128, words[56]));
  // Slot 128 is calibrated as a thermistor temperature.
  EXPECT_EQ(r.Values[128], ThermistorCelsius(words[56]));
  EXPECT_EQ(r.Values[134], buf[209] + 256 * buf[210]);
  EXPECT_EQ(words[62], buf[209] + 256 * buf[210]);
  // Position 211, one past the last word, holds the closing FEND.
  EXPECT_EQ(buf[211], 0xC0);
  for (int slot = 0; slot < 72; ++slot) EXPECT_EQ(r.Values[slot], 0) << slot;
  for (int slot = 135; slot < kSlotCount; ++slot) EXPECT_EQ(r.Values[slot], 0) << slot;
  ASSERT_EQ(w.listener.telemetry.size(), 1u);
  EXPECT_EQ(w.listener.telemetry[0].kind, FrameKind::kTlm2);
  EXPECT_EQ(w.listener.telemetry[0].first_slot, 72);
  EXPECT_EQ(w.listener.telemetry[0].values.size(), 63u);
}

TEST(LoadKissFile, Tlm2FrameOneByteShortIsNotDecoded) {
  CaptureWorld w;
  std::string frame = test::Tlm2Frame(1, RampWords(63));
  frame.pop_back();
  LoadCaptureString(test::KissRecord(frame), w);
  EXPECT_EQ(w.stores.Tlm2Count, 0);
}

TEST(LoadKissFile, TelemetryFromAnotherSourceOrWithSsidMismatchIsNotDecoded) {
  const auto words = RampWords(72);
  const std::string info = EncodeTelemetryInfo(1, words);
  // Each pair has the TLM1 length (FrameLength 238) but the wrong source SSID, no destination
  // SSID, or the wrong destination SSID, so no record is added.
  for (auto [dest, src] : {std::pair{"TLMI-1", "QTV7-2"}, std::pair{"TLMI", "QTV7-1"},
                           std::pair{"TLMI-2", "QTV7-1"}}) {
    CaptureWorld w;
    LoadCaptureString(FrameRecord(dest, src, info), w);
    EXPECT_EQ(w.reader.FrameLength, 238);
    EXPECT_EQ(w.stores.Tlm1Count, 0) << dest << " " << src;
  }
}

TEST(LoadKissFile, RecordLeavesOtherSlotsAsTheyWere) {
  CaptureWorld w;
  // Slots 100 and 200 lie outside the TLM1 range and must survive the decode.
  w.stores.Tlm1Store.At(1)->Values[100] = 42;
  w.stores.Tlm1Store.At(1)->Values[200] = -1;
  LoadCaptureString(Tlm1Record(1, RampWords(72)), w);
  EXPECT_EQ(w.stores.Tlm1Store.At(1)->Values[100], 42);
  EXPECT_EQ(w.stores.Tlm1Store.At(1)->Values[200], -1);
}

TEST(LoadKissFile, ObcTimeLargestSignedValue) {
  CaptureWorld w;
  LoadCaptureString(Tlm1Record(0x7FFFFFFF, RampWords(72)), w);
  const std::string frame = Tlm1Frame(0x7FFFFFFF, RampWords(72));
  // 0x7FFFFFFF appears on the wire low byte first and is the largest value ObcTime takes.
  ASSERT_EQ(frame.substr(16, 4), Bytes({0xFF, 0xFF, 0xFF, 0x7F}));
  EXPECT_EQ(w.stores.Tlm1Store.At(1)->ObcTime, 2147483647);
}

TEST(LoadKissFile, ObcTimeOf2To31OrMoreKeepsTheOldValue) {
  CaptureWorld w;
  const auto words1 = RampWords(72, 1);
  const auto words2 = RampWords(72, 2);
  LoadCaptureString(Capture({Tlm1Record(1234, words1)}), w);
  ASSERT_EQ(w.stores.Tlm1Store.At(1)->ObcTime, 1234);
  // Both values are 2^31 or more and do not fit the signed field. Record 1 keeps 1234 from the
  // first load, since the counts restart.
  LoadCaptureString(Capture({TimestampRecord(kTime2), Tlm1Record(0x80000000u, words2),
                             Tlm1Record(0xFFFFFFFFu, words2)}),
                    w);
  ASSERT_EQ(w.stores.Tlm1Count, 2);
  const TelemetryRecord& r1 = *w.stores.Tlm1Store.At(1);
  EXPECT_EQ(r1.ObcTime, 1234);
  // The rest of the record is filled.
  EXPECT_EQ(r1.TimeText, kTime2);
  EXPECT_EQ(r1.Values[5], Calibrate(5, words2[5]));
  // A record number never filled before keeps 0.
  EXPECT_EQ(w.stores.Tlm1Store.At(2)->ObcTime, 0);
  // Record 2 was never filled before, so ObcTime stays 0 while its TimeText is set.
  EXPECT_EQ(w.stores.Tlm1Store.At(2)->TimeText, kTime2);
  // The listener sees the field as it was in the frame.
  EXPECT_EQ(w.listener.telemetry.back().obc_time, 0xFFFFFFFFu);
}

TEST(LoadKissFile, FramesBeforeTheFirstTimestampHaveNoTime) {
  CaptureWorld w;
  LoadCaptureString(
      Capture({Tlm1Record(1, RampWords(72)), BulletinRecord("LSTAT", "a"),
               test::DigipeatedRecord("CQ", "N0CALL", {"RELAY*"}, "b"), TimestampRecord(kTime1),
               Tlm1Record(2, RampWords(72)), BulletinRecord("LSTAT", "c")}),
      w);
  // Before any timestamp record, TimeText and the line prefixes are empty, so lines start with ':
  // '.
  ASSERT_EQ(w.stores.Tlm1Count, 2);
  EXPECT_EQ(w.stores.Tlm1Store.At(1)->TimeText, "");
  EXPECT_EQ(w.stores.Tlm1Store.At(2)->TimeText, kTime1);
  const auto& lstat = w.listener.Lines(LogBox::kLstat);
  ASSERT_EQ(lstat.size(), 2u);
  EXPECT_EQ(lstat[0], ": a");
  EXPECT_EQ(lstat[1], std::string(kTime1) + ": c");
  ASSERT_EQ(w.listener.Lines(LogBox::kDigi).size(), 1u);
  // The monitor line reads 'fm SOURCE to DESTINATION via LAST: info'.
  EXPECT_EQ(w.listener.Lines(LogBox::kDigi)[0], ": fm N0CALL to CQ via RELAY*: b");
}

TEST(LoadKissFile, TimeTextIsTheRawTimestampTextEvenWhenShort) {
  CaptureWorld w;
  // A 5-byte timestamp record: its text runs on into what the buffer held.
  LoadCaptureString(Capture({test::KissRecord(Repeat('z', 40)), test::KissRecord("12:34", 9),
                             BulletinRecord("TIME-1", "t")}),
                    w);
  // '12:34', the closing FEND at position 7, then 13 of the older 'z's: 5 + 1 + 13 = 19 characters
  // read from position 2.
  const std::string time = "12:34" + Bytes({0xC0}) + Repeat('z', 13);
  ASSERT_EQ(w.listener.Lines(LogBox::kTime).size(), 1u);
  EXPECT_EQ(w.listener.Lines(LogBox::kTime)[0], time + ": t");
}

// Eight content bytes, most significant first.
std::string BigEndian64(uint64_t v) {
  std::string out;
  for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>(v >> shift & 0xFF);
  return out;
}

// Exactly eight content bytes are read as big-endian milliseconds since 1970 and shown in UTC
// without the milliseconds. For example, 1507464000123 ms is 1507464000 s, or 2017-10-08 12:00:00.
// Other lengths keep 19 raw characters: 7 + FEND + 11 'z', or 9 + FEND + 9 'z'.
TEST(LoadKissFile, TimestampRecordsOfEightBytesAreMillisecondsSince1970) {
  struct Case {
    const char* name;
    std::string content;  // of the command-9 record, before escaping
    std::string time;
  };
  const std::string old = Repeat('z', 40);  // what the buffer held before the timestamp record
  const Case cases[] = {
      {"milliseconds", BigEndian64(1507464000123), "2017-10-08 12:00:00"},
      {"zero", BigEndian64(0), "1970-01-01 00:00:00"},
      // Bytes that are escaped in the file still count once each.
      {"escaped bytes", BigEndian64(0x0000015FC0DB0000), "2017-11-15 18:04:58"},
      {"many escapes", BigEndian64(0x000001C0DBC0DBC0), "2031-02-02 20:56:38"},
      // Only exactly eight bytes are read so; other lengths keep the 19 raw characters.
      {"seven bytes", BigEndian64(1507464000123).substr(1),
       BigEndian64(1507464000123).substr(1) + Bytes({0xC0}) + Repeat('z', 11)},
      {"nine bytes", BigEndian64(1507464000123) + "x",
       BigEndian64(1507464000123) + "x" + Bytes({0xC0}) + Repeat('z', 9)},
      {"nineteen characters", "2017-10-08 12:00:00", "2017-10-08 12:00:00"},
  };
  for (const Case& c : cases) {
    CaptureWorld w;
    LoadCaptureString(Capture({test::KissRecord(old), test::KissRecord(c.content, 9),
                               BulletinRecord("TIME-1", "t"), Tlm1Record(1, RampWords(72))}),
                      w);
    ASSERT_EQ(w.listener.Lines(LogBox::kTime).size(), 1u) << c.name;
    EXPECT_EQ(w.listener.Lines(LogBox::kTime)[0], c.time + ": t") << c.name;
    // The same text also dates the telemetry record that follows.
    EXPECT_EQ(w.stores.Tlm1Store.At(1)->TimeText, c.time) << c.name;
  }
}

TEST(LoadKissFile, LargestEightByteTimestampStillGivesADate) {
  CaptureWorld w;
  LoadCaptureString(
      Capture({test::KissRecord(BigEndian64(UINT64_MAX), 9), BulletinRecord("TIME-1", "t")}), w);
  ASSERT_EQ(w.listener.Lines(LogBox::kTime).size(), 1u);
  // 18446744073709551 seconds, worked out by whole 400-year cycles of 146097 days.
  EXPECT_EQ(w.listener.Lines(LogBox::kTime)[0], "584556019-04-03 14:25:51: t");
}

// ----------------------------------------------------------------------------- digipeaters

TEST(LoadKissFile, MonitorLineShowsTheLastOfTwoDigipeaters) {
  CaptureWorld w;
  const std::string frame =
      test::Ax25Frame("LSTAT", "QTV7-1", "Hello world", {"RELAY-3", "WIDE2-2*"});
  LoadCaptureString(Capture({TimestampRecord(kTime1), test::KissRecord(frame)}), w);
  const auto& digi = w.listener.Lines(LogBox::kDigi);
  ASSERT_EQ(digi.size(), 1u);
  // Only the last digipeater is named, with its repeated mark.
  EXPECT_EQ(digi[0], std::string(kTime1) + ": fm QTV7-1 to LSTAT via WIDE2-2*: Hello world");
  // Information from position 32 on: frame offset 30 (position - 2).
  EXPECT_EQ(frame.substr(30), "Hello world");
  // The bulletin's log line starts at position 18, with the digipeater entries' bytes.
  const auto& lstat = w.listener.Lines(LogBox::kLstat);
  ASSERT_EQ(lstat.size(), 1u);
  // The bulletin's line is not shifted past the digipeater entries.
  EXPECT_EQ(lstat[0], std::string(kTime1) + ": " + frame.substr(16));
  EXPECT_EQ(w.listener.BoxText(LogBox::kDigi),
            std::string(kTime1) + ": fm QTV7-1 to LSTAT via WIDE2-2*: Hello world\r\n");
}

TEST(LoadKissFile, NoMonitorLineWithoutDigipeaters) {
  CaptureWorld w;
  LoadCaptureString(FrameRecord("CQ", "N0CALL", "x"), w);
  // A frame with neither a route nor digipeaters logs nothing.
  EXPECT_EQ(w.listener.TotalLines(), 0u);
}

TEST(LoadKissFile, TenDigipeatersGiveAMonitorLineElevenDoNot) {
  CaptureWorld w;
  LoadCaptureString(
      Capture(
          {test::DigipeatedRecord("LSTAT", "QTV7-1",
                                  {"D1", "D2", "D3", "D4", "D5", "D6", "D7", "D8", "D9", "D10*"},
                                  "ten"),
           test::DigipeatedRecord(
               "LSTAT", "QTV7-1",
               {"D1", "D2", "D3", "D4", "D5", "D6", "D7", "D8", "D9", "D10", "D11*"}, "eleven")}),
      w);
  const auto& digi = w.listener.Lines(LogBox::kDigi);
  ASSERT_EQ(digi.size(), 1u);
  // Only the ten-digipeater frame gives a monitor line.
  EXPECT_EQ(digi[0], ": fm QTV7-1 to LSTAT via D10*: ten");
  // The routing of the eleven-digipeater frame is unaffected.
  EXPECT_EQ(w.listener.Lines(LogBox::kLstat).size(), 2u);
}

TEST(LoadKissFile, AddressFieldWithoutEndMarkGivesNoMonitorLine) {
  CaptureWorld w;
  // The source entry lacks the end mark and nothing in the whole buffer carries one.
  std::string frame = test::AddressEntry("CQ") + test::AddressEntry("N0CALL") + Repeat(0x82, 520);
  LoadCaptureString(test::KissRecord(frame), w);
  const AddressField a = DecodeAddressField(w.reader.FrameBuffer);
  EXPECT_FALSE(a.HasEndMark);
  EXPECT_EQ(a.DigipeaterCount, 71);
  EXPECT_EQ(w.listener.TotalLines(), 0u);
}

TEST(LoadKissFile, ShortRecordWalksIntoOlderBytes) {
  CaptureWorld w;
  // A relayed frame fills the buffer; then a record cut inside its address field.
  LoadCaptureString(
      Capture({test::DigipeatedRecord("CQ", "N0CALL", {"ONE", "TWO*"}, "info"),
               test::KissRecord(test::AddressEntry("CQ") + test::AddressEntry("SHORT"))}),
      w);
  const auto& digi = w.listener.Lines(LogBox::kDigi);
  ASSERT_EQ(digi.size(), 2u);
  EXPECT_EQ(digi[0], ": fm N0CALL to CQ via TWO*: info");
  // Position 16 holds the second record's closing FEND; FrameLength is 16, so no info text.
  EXPECT_EQ(digi[1], ": fm SHORT to CQ via TWO*: ");
}

TEST(LoadKissFile, ShortRecordWalksIntoWhatAnyEarlierRecordLeft) {
  // The same short record twice, with a frame without digipeaters between them that writes an
  // end mark where the short record's walk reads: the second walk must see it.
  const std::string short_record =
      test::KissRecord(test::AddressEntry("CQ") + test::AddressEntry("SHORT"));
  CaptureWorld w;
  LoadCaptureString(
      Capture({short_record, FrameRecord("CQ", "N0CALL", "ABCD\x61rest"), short_record}), w);
  const auto& digi = w.listener.Lines(LogBox::kDigi);
  ASSERT_EQ(digi.size(), 1u) << "the first walk finds no end mark";
  EXPECT_EQ(digi[0].substr(0, 21), ": fm SHORT to CQ via ");
}

// ----------------------------------------------------------------------------- counts, loads

TEST(LoadKissFile, MoreThan1000FramesAreCountedButNotStored) {
  CaptureWorld w;
  std::string capture = TimestampRecord(kTime1);
  // Record i carries OBC time i, so slot numbers can be checked against times.
  for (uint32_t i = 1; i <= 1003; ++i) capture += Tlm1Record(i, RampWords(72, i));
  capture += Tlm2Record(9, RampWords(63));
  LoadCaptureString(capture, w);
  EXPECT_EQ(w.stores.Tlm1Count, 1003);
  EXPECT_EQ(w.stores.Tlm2Count, 1);
  EXPECT_EQ(w.stores.Tlm1Store.At(1)->ObcTime, 1);
  // At(1000) is the last slot filled. Records 1001 to 1003 are counted and reported to the
  // listener only.
  EXPECT_EQ(w.stores.Tlm1Store.At(1000)->ObcTime, 1000);
  EXPECT_EQ(w.stores.Tlm1Store.At(1000)->Values[3], Calibrate(3, RampWords(72, 1000)[3]));
  // 1003 TLM1 frames plus the one TLM2 frame.
  ASSERT_EQ(w.listener.telemetry.size(), 1004u);
  EXPECT_EQ(w.listener.telemetry[1002].number, 1003);
  EXPECT_EQ(w.listener.telemetry[1002].obc_time, 1003u);
  EXPECT_EQ(w.listener.telemetry[1002].values[3], Calibrate(3, RampWords(72, 1003)[3]));
}

TEST(LoadKissFile, TwoLoadsRestartTheCountsButKeepContentsAndLines) {
  CaptureWorld w;
  LoadCaptureString(Capture({TimestampRecord(kTime1), Tlm1Record(1, RampWords(72)),
                             Tlm1Record(2, RampWords(72)), Tlm1Record(3, RampWords(72)),
                             Tlm2Record(4, RampWords(63)), BulletinRecord("LSTAT", "first")}),
                    w);
  ASSERT_EQ(w.stores.Tlm1Count, 3);
  LoadCaptureString(Capture({Tlm1Record(10, RampWords(72, 9)), BulletinRecord("LSTAT", "second")}),
                    w);
  EXPECT_EQ(w.stores.Tlm1Count, 1);
  EXPECT_EQ(w.stores.Tlm2Count, 0);
  EXPECT_EQ(w.stores.Tlm1Store.At(1)->ObcTime, 10);
  EXPECT_EQ(w.stores.Tlm1Store.At(1)->TimeText, "") << "CaptureTime starts empty per load";
  // Record 3 from the first load is left as it was.
  EXPECT_EQ(w.stores.Tlm1Store.At(3)->ObcTime, 3);
  EXPECT_EQ(w.stores.Tlm1Store.At(3)->TimeText, kTime1);
  EXPECT_EQ(w.stores.Tlm2Store.At(1)->ObcTime, 4);
  // Listener lines accumulate across loads.
  EXPECT_EQ(w.listener.BoxText(LogBox::kLstat), std::string(kTime1) + ": first\r\n: second\r\n");
}

TEST(LoadKissFile, EachLoadClearsTheEscapeFlag) {
  CaptureWorld w;
  // The first load ends with an FESC as the last content byte: the flag stays set.
  LoadCaptureString(Bytes({0xC0, 0x00, 0x41, 0xDB, 0xC0}), w);
  ASSERT_TRUE(w.reader.EscapeFlag);
  // With the flag cleared, a TFEND right after the opening FEND is an ordinary command byte.
  LoadCaptureString(Bytes({0xC0, 0xDC, 0x41, 0xC0}), w);
  // FrameLength 3 covers command byte 0xDC at position 1, 'A' and the FEND.
  EXPECT_EQ(w.reader.FrameLength, 3);
  EXPECT_EQ(w.reader.FrameBuffer[1], 0xDC);
}

TEST(LoadKissFile, YieldsAfterEveryReadKissFrameCall) {
  const std::string capture =
      Capture({Bytes({0x41, 0x42}), TimestampRecord(kTime1), BulletinRecord("LSTAT", "x"),
               Tlm1Record(1, RampWords(72)), Bytes({0x00, 0x01}), BulletinRecord("BCR-1", "y"),
               BulletinRecord("BCR-1", "z")});
  KissReaderState probe;
  // The yield count is compared with the calls the reader itself makes on the same bytes, loose
  // bytes before and between records included.
  const size_t calls = test::ReadAllRecords(capture, probe).size();
  CaptureWorld w;
  LoadCaptureString(capture, w);
  EXPECT_EQ(w.listener.yields, static_cast<int64_t>(calls));
  EXPECT_EQ(calls, 8u);
}

TEST(LoadKissFile, EmptyFile) {
  CaptureWorld w;
  w.stores.Tlm1Count = 5;
  w.stores.Tlm2Count = 6;
  w.stores.WodCount = 7;
  // An empty file loads successfully with empty text. It zeroes the TLM counts and yields once.
  const LoadOutcome outcome = LoadCaptureFile("", w);
  EXPECT_TRUE(outcome.ok());
  EXPECT_EQ(outcome.text, "");
  EXPECT_EQ(w.stores.Tlm1Count, 0);
  EXPECT_EQ(w.stores.Tlm2Count, 0);
  EXPECT_EQ(w.stores.WodCount, 7) << "WodCount is not touched";
  EXPECT_EQ(w.listener.TotalLines(), 0u);
  EXPECT_EQ(w.listener.yields, 1);
}

TEST(LoadKissFile, MissingFileIsAnEmptyLoadWithAReason) {
  CaptureWorld w;
  w.stores.Tlm1Count = 5;
  w.stores.Tlm1Store.At(1)->ObcTime = 77;
  const LoadOutcome outcome =
      LoadKissFile("/nonexistent/dir/capture.kss", w.reader, w.stores, w.listener);
  // A failed open still restarts the counts but leaves stored records in place.
  EXPECT_FALSE(outcome.ok());
  EXPECT_NE(outcome.text, "");
  EXPECT_EQ(w.stores.Tlm1Count, 0);
  EXPECT_EQ(w.stores.Tlm1Store.At(1)->ObcTime, 77);
  EXPECT_EQ(w.listener.TotalLines(), 0u);
  EXPECT_TRUE(w.listener.telemetry.empty());
}

TEST(LoadKissFile, DirectoryIsAnEmptyLoadWithAReason) {
  CaptureWorld w;
  // The temporary directory always exists, so opening it as a file fails.
  const LoadOutcome outcome =
      LoadKissFile(std::filesystem::temp_directory_path(), w.reader, w.stores, w.listener);
  EXPECT_FALSE(outcome.ok());
  EXPECT_NE(outcome.text, "");
  EXPECT_EQ(w.stores.Tlm1Count, 0);
  EXPECT_EQ(w.listener.TotalLines(), 0u);
}

TEST(LoadKissFile, UnreadableFileIsAnEmptyLoadWithAReason) {
  // Root bypasses file modes, so the mode test means nothing there.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads files whatever their mode";
  test::TempFile file(BulletinRecord("LSTAT", "x"));
  std::filesystem::permissions(file.path(), std::filesystem::perms::none);
  CaptureWorld w;
  const LoadOutcome outcome = LoadKissFile(file.path(), w.reader, w.stores, w.listener);
  EXPECT_FALSE(outcome.ok());
  EXPECT_NE(outcome.text, "");
  EXPECT_EQ(w.listener.TotalLines(), 0u);
}

TEST(LoadKissFile, ReadErrorIsAnEmptyLoadWithAReason) {
  // /proc/self/mem opens for anyone, root included, but reading its first page fails.
  const std::filesystem::path path = "/proc/self/mem";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no /proc";
  CaptureWorld w;
  w.stores.Tlm2Count = 3;
  const LoadOutcome outcome = LoadKissFile(path, w.reader, w.stores, w.listener);
  EXPECT_FALSE(outcome.ok());
  EXPECT_NE(outcome.text, "");
  // The failed read still restarts the counts and yields once.
  EXPECT_EQ(w.stores.Tlm2Count, 0);
  EXPECT_EQ(w.listener.TotalLines(), 0u);
  EXPECT_EQ(w.listener.yields, 1);
}

TEST(LoadKissFile, FileLargerThanAChunkLoadsLikeTheSameBytesFromMemory) {
  std::string capture = TimestampRecord(kTime1);
  // Loops until the capture holds at least three chunks of bytes.
  for (uint32_t i = 1; capture.size() < 3 * ByteSource::kChunkSize; ++i) {
    std::vector<uint16_t> words = RampWords(72, static_cast<uint16_t>(i));
    words[i % 72] = 0xC0DB;  // escapes scattered over the chunk boundaries
    capture += Tlm1Record(i, words);
    if (i % 7 == 0) capture += BulletinRecord("LSTAT", "bulletin " + std::to_string(i));
    if (i % 11 == 0) capture += test::DigipeatedRecord("CQ", "N0CALL", {"R1", "R2*"}, "d");
    // These times are 16 characters, so each time text also takes the FEND and two older buffer
    // bytes, as with short records above.
    if (i % 13 == 0) capture += TimestampRecord("2017-10-08 13:" + std::to_string(10 + i % 50));
  }
  CaptureWorld from_file;
  CaptureWorld from_memory;
  const LoadOutcome outcome = LoadCaptureFile(capture, from_file);
  LoadCaptureString(capture, from_memory);
  EXPECT_TRUE(outcome.ok());
  EXPECT_GT(from_file.stores.Tlm1Count, 1000);
  EXPECT_EQ(from_file.stores.Tlm1Count, from_memory.stores.Tlm1Count);
  // Lines, yields and telemetry must match record for record, so no chunk edge loses or repeats
  // anything.
  EXPECT_EQ(from_file.listener.lines, from_memory.listener.lines);
  EXPECT_EQ(from_file.listener.yields, from_memory.listener.yields);
  ASSERT_EQ(from_file.listener.telemetry.size(), from_memory.listener.telemetry.size());
  for (size_t i = 0; i < from_file.listener.telemetry.size(); ++i) {
    const auto& a = from_file.listener.telemetry[i];
    const auto& b = from_memory.listener.telemetry[i];
    ASSERT_EQ(a.number, b.number);
    // OBC times 1, 2, 3 and onward show that no record was dropped or reordered.
    ASSERT_EQ(a.obc_time, static_cast<uint32_t>(i + 1));
    ASSERT_EQ(a.time_text, b.time_text);
    ASSERT_EQ(a.values, b.values);
    std::vector<uint16_t> words = RampWords(72, static_cast<uint16_t>(i + 1));
    words[(i + 1) % 72] = 0xC0DB;
    // The escaped word decodes to 0xC0DB again after crossing a chunk edge.
    for (int s = 0; s < 72; ++s) ASSERT_EQ(a.values[s], Calibrate(s, words[s])) << i << " " << s;
  }
}

// ----------------------------------------------------------------------------- push form

// Everything a load reports, with the reader's state at every yield.
struct LoadTrace {
  std::array<std::vector<std::string>, kLogBoxCount> lines;
  std::vector<std::tuple<int64_t, uint32_t, std::string, std::vector<double>>> telemetry;
  std::vector<std::pair<int64_t, bool>> yields;  // FrameLength and EscapeFlag
  int64_t tlm1_count = 0;
  int64_t tlm2_count = 0;
  // Defaulted equality lets one ASSERT_EQ compare a whole load.
  friend bool operator==(const LoadTrace&, const LoadTrace&) = default;
};

// Records FrameLength and EscapeFlag at each yield, so two loads must also pause in the same
// reader state.
class TracingListener : public test::RecordingListener {
 public:
  // Holds a reference, so the reader must outlive the listener.
  explicit TracingListener(const KissReaderState& reader) : reader_(reader) {}
  YieldAction Yield() override {
    states.emplace_back(reader_.FrameLength, reader_.EscapeFlag);
    return RecordingListener::Yield();
  }
  std::vector<std::pair<int64_t, bool>> states;

 private:
  const KissReaderState& reader_;
};

// Loads the capture fed in pieces ending at the cuts, on a fresh reader. The stores are shared:
// a load restarts their counts, and the trace holds only what the load reports.
LoadTrace LoadInPieces(std::string_view bytes, const std::vector<size_t>& cuts) {
  static TelemetryStores stores;
  KissReaderState reader;
  TracingListener listener(reader);
  CaptureDecoder decoder(reader, stores, listener);
  size_t from = 0;
  // Runs one more time than there are cuts, with the last piece running to the end. With no cuts,
  // the whole stream is a single Feed.
  for (size_t i = 0; i <= cuts.size(); ++i) {
    const size_t to = i < cuts.size() ? cuts[i] : bytes.size();
    EXPECT_TRUE(decoder.Feed(bytes.substr(from, to - from)));
    // Feed must take every byte it is given, even when a record stops in the middle of the piece.
    EXPECT_EQ(decoder.BytesConsumed(), to);
    from = to;
  }
  // Finish handles the record the stream ends inside.
  EXPECT_TRUE(decoder.Finish());
  LoadTrace t;
  t.lines = listener.lines;
  for (const test::SeenTelemetry& f : listener.telemetry) {
    t.telemetry.emplace_back(f.number, f.obc_time, f.time_text, f.values);
  }
  t.yields = listener.states;
  t.tlm1_count = stores.Tlm1Count;
  t.tlm2_count = stores.Tlm2Count;
  return t;
}

// A small capture with every kind of record, escapes inside telemetry, junk between records and
// a record cut off by the end of the stream.
std::string MixedCapture(uint32_t seed) {
  // A fixed seed makes each capture the same on every run.
  std::mt19937 rng(seed);
  std::string out;
  for (int i = 0; i < 12; ++i) {
    std::vector<uint16_t> words = RampWords(72, static_cast<uint16_t>(rng()));
    words[rng() % 72] = 0xC0DB;
    switch (rng() % 7) {
      case 0:
        // i % 10 keeps a single digit, so these times stay 19 characters.
        out += TimestampRecord("2017-10-08 12:0" + std::to_string(i % 10) + ":00");
        break;
      case 1:
        out += Tlm1Record(rng(), words);
        break;
      case 2:
        out += Tlm2Record(rng(), RampWords(63, static_cast<uint16_t>(rng())));
        break;
      case 3:
        out += BulletinRecord("LSTAT", Bytes({0xC0, 0xDB, 0x41}));
        break;
      case 4:
        out += test::DigipeatedRecord("CQ", "N0CALL", {"R1", "R2*"}, "via");
        break;
      case 5:
        // Loose bytes between records, with an FESC just before a FEND.
        out += Bytes({0x41, 0xDB, 0xC0});
        break;
      default:
        out += BulletinRecord("TIME-1", "t");
    }
  }
  // The stream ends inside an opened record, on an FESC whose flag must carry to Finish.
  return out + Bytes({0xC0, 0x00, 0xDB});
}

TEST(CaptureDecoder, EveryPieceSizeLoadsAsTheWholeStream) {
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    const std::string bytes = MixedCapture(seed);
    const LoadTrace whole = LoadInPieces(bytes, {});
    ASSERT_FALSE(whole.yields.empty());
    // Every piece size from 1 byte up must give an identical trace, so records, escapes and the
    // trailing FESC may split anywhere.
    for (size_t piece = 1; piece < bytes.size(); ++piece) {
      std::vector<size_t> cuts;
      for (size_t c = piece; c < bytes.size(); c += piece) cuts.push_back(c);
      SCOPED_TRACE(testing::Message() << "seed " << seed << " piece " << piece);
      ASSERT_EQ(LoadInPieces(bytes, cuts), whole);
    }
  }
}

TEST(CaptureDecoder, LoadsAsTheFileLoadDoes) {
  const std::string bytes = MixedCapture(9);
  CaptureWorld w;
  ASSERT_TRUE(LoadCaptureFile(bytes, w).ok());
  const LoadTrace pushed = LoadInPieces(bytes, {1, 2, 3, 100, 101});
  EXPECT_EQ(pushed.lines, w.listener.lines);
  // One yield per ReadKissFrame call in both forms.
  EXPECT_EQ(pushed.yields.size(), static_cast<size_t>(w.listener.yields));
  EXPECT_EQ(pushed.tlm1_count, w.stores.Tlm1Count);
  EXPECT_EQ(pushed.tlm2_count, w.stores.Tlm2Count);
}

TEST(CaptureDecoder, AbandonStopsTheLoadAtOnce) {
  const std::string capture =
      Capture({BulletinRecord("LSTAT", "one"), BulletinRecord("LSTAT", "two"),
               BulletinRecord("LSTAT", "three"), Tlm1Record(1, RampWords(72))});
  for (const bool from_file : {false, true}) {
    CaptureWorld w;
    // The second yield asks to stop: two lines are logged and the telemetry record is never
    // reached.
    w.listener.abandon_at = 2;
    const LoadOutcome outcome =
        from_file ? LoadCaptureFile(capture, w) : LoadCaptureString(capture, w);
    EXPECT_EQ(outcome.code, StatusCode::kAbandoned);
    EXPECT_EQ(w.listener.yields, 2);
    EXPECT_EQ(w.listener.Lines(LogBox::kLstat), (std::vector<std::string>{": one", ": two"}));
    EXPECT_EQ(w.stores.Tlm1Count, 0);
  }
  // Once abandoned, the decoder takes nothing more.
  CaptureWorld w;
  w.listener.abandon_at = 1;
  CaptureDecoder decoder(w.reader, w.stores, w.listener);
  // The first yield abandons. Further Feed and Finish calls return false and yield no more.
  EXPECT_FALSE(decoder.Feed(capture));
  EXPECT_TRUE(decoder.Abandoned());
  EXPECT_FALSE(decoder.Feed(capture));
  EXPECT_FALSE(decoder.Finish());
  EXPECT_EQ(w.listener.yields, 1);
  EXPECT_EQ(w.listener.TotalLines(), 1u);
}

// Collects what OnFrame reports, bytes copied out of the load.
class FrameListener : public CaptureListener {
 public:
  void OnFrame(const RawFrame& frame) override {
    // The frame's views are copied because they only live during the call.
    frames.push_back({std::string(frame.bytes), frame.route, std::string(frame.time_text)});
  }
  struct Seen {
    std::string bytes;
    FrameRoute route;
    std::string time_text;
  };
  std::vector<Seen> frames;
};

TEST(CaptureLoadTest, ReportsEveryDataRecordWithItsBytesAndRoute) {
  // One load per case, each with a timestamp first, must report the single data record exactly
  // once.
  const auto words1 = RampWords(kTlm1Channels);
  const auto words2 = RampWords(kTlm2Channels);
  std::string short_tlm1 = test::Tlm1Frame(5, words1);
  short_tlm1.pop_back();
  const struct {
    const char* name;
    std::string frame;
    FrameRoute route;
  } cases[] = {
      {"TLMI-1", test::Tlm1Frame(7, words1), FrameRoute::kTlm1},
      {"TLM2-1", test::Tlm2Frame(7, words2), FrameRoute::kTlm2},
      {"TLMI-1 one byte short is no record", short_tlm1, FrameRoute::kOther},
      {"bulletin", test::Ax25Frame("LSTAT", "QTV7-1", "ok"), FrameRoute::kLog},
      {"digipeated", test::Ax25Frame("CQ", "DL1ABC", "hi", {"QTV7-1*"}), FrameRoute::kDigi},
      {"digipeated bulletin is a log line", test::Ax25Frame("LSTAT", "QTV7-1", "x", {"RELAY*"}),
       FrameRoute::kLog},
      {"bulletin from another source", test::Ax25Frame("LSTAT", "DL1ABC", "x"), FrameRoute::kOther},
      {"frame with escaped bytes", test::Ax25Frame("CQ", "DL1ABC", "\xC0\xDB"), FrameRoute::kOther},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FrameListener listener;
    auto reader = std::make_unique<KissReaderState>();
    auto stores = std::make_unique<TelemetryStores>();
    const std::string capture =
        test::TimestampRecord("2026-01-02 03:04:05") + test::KissRecord(c.frame);
    ByteSource in;
    in.OpenMemory(capture);
    LoadKissStream(in, *reader, *stores, listener);
    ASSERT_EQ(listener.frames.size(), 1u);
    // The bytes are the decoded frame, without the command byte or FENDs.
    EXPECT_EQ(listener.frames[0].bytes, c.frame);
    EXPECT_EQ(listener.frames[0].route, c.route);
    EXPECT_EQ(listener.frames[0].time_text, "2026-01-02 03:04:05");
  }
}

// ------------------------------------------------------------------- what a load says it read

TEST(CaptureLoadStats, CountsKissRecordsAndWarnsWhenThereAreNone) {
  const std::string text = "# Tervalis\n\nA decoder for the telemetry of a small satellite.\n";
  struct Case {
    const char* name;
    std::string bytes;
    uint64_t records;
  };
  const Case cases[] = {
      {"empty input", "", 0},
      {"a text file", text, 0},
      {"a capture", Capture({TimestampRecord(kTime1), Tlm1Record(7, RampWords(72))}), 2},
      // Skipped up to the FEND; the text after it starts no record.
      {"a stray FEND in text", text + "\xC0" + text, 0},
      // A FEND pair in text opens a record of a letter's command byte, which is no data frame.
      {"text between two FENDs", text + Bytes({0xC0, 0xC0}) + "Text" + Bytes({0xC0}), 0},
      // A record the input ends inside was never closed by its FEND.
      {"an unclosed record", Bytes({0xC0, 0x00}) + text, 0},
      // Empty records and a bare command byte hold nothing; the port-1 data frame counts.
      {"FENDs only, then a record on port 1",
       Bytes({0xC0, 0xC0, 0xC0, 0x00, 0xC0}) + test::KissRecord("x", 0x10), 1},
      {"a lone timestamp record", TimestampRecord(kTime2), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureWorld world;
    ByteSource in;
    in.OpenMemory(c.bytes);
    CaptureLoadStats stats;
    ASSERT_TRUE(LoadKissStream(in, world.reader, world.stores, world.listener, &stats).ok());
    // stats.bytes counts all input, including text outside records.
    EXPECT_EQ(stats.bytes, c.bytes.size());
    EXPECT_EQ(stats.kiss_records, c.records);
    // Only non-empty input without a KISS record warns.
    const bool warns = !c.bytes.empty() && c.records == 0;
    EXPECT_EQ(NoCaptureWarning("f", stats).empty(), !warns);
  }
}

TEST(CaptureLoadStats, SizesReadAsPeopleWriteThem) {
  // Powers of 1000 with one decimal: 9149 is 9.1 KB. 999949 is 999.9 KB, while 999950 rounds to
  // 1000.0 KB and so moves up to 1.0 MB. Below 1000 the count is exact, with 'byte' for 1.
  const std::pair<uint64_t, const char*> cases[] = {
      {1, "1 byte"},       {999, "999 bytes"},     {1000, "1.0 KB"},
      {9149, "9.1 KB"},    {999949, "999.9 KB"},   {999950, "1.0 MB"},
      {3400000, "3.4 MB"}, {1200000000, "1.2 GB"}, {5000000000000, "5.0 TB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(ByteSizeText(bytes), text) << bytes;
  // The warning names the file, the record count and the size as ByteSizeText writes it.
  EXPECT_EQ(NoCaptureWarning("README.md", {9149, 0}),
            "README.md: 0 KISS records in 9.1 KB, is this a capture?");
  EXPECT_EQ(NoCaptureWarning("README.md", {9149, 1}), "");
}

TEST(CaptureLoadStats, LoadKissFileFillsThemToo) {
  const test::TempFile file(Capture({Tlm1Record(7, RampWords(72)), Tlm1Record(8, RampWords(72))}));
  CaptureWorld world;
  CaptureLoadStats stats;
  ASSERT_TRUE(LoadKissFile(file.path(), world.reader, world.stores, world.listener, &stats).ok());
  EXPECT_EQ(stats.kiss_records, 2u);
  // The byte count is the file's size on disk.
  EXPECT_EQ(stats.bytes, std::filesystem::file_size(file.path()));
}

}  // namespace
}  // namespace tervalis
