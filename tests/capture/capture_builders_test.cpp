// Checks that the shared fixture builders produce the bytes of the capture format.
#include "support/capture_builders.h"

#include <gtest/gtest.h>

namespace tervalis::test {
namespace {

TEST(Builders, Bytes) {
  EXPECT_EQ(Bytes({0xC0, 0x00, 0x41}), std::string("\xC0\x00\x41", 3));
  EXPECT_EQ(Repeat(0x41, 3), "AAA");
}

TEST(Builders, AddressEntry) {
  // Each letter is shifted left one bit, and blanks pad the callsign to six bytes (0x40 is a
  // shifted blank). The last byte is 0x60 plus the SSID shifted left one: 0x62 for SSID 1, 0x60
  // for none.
  EXPECT_EQ(AddressEntry("TLMI-1"), Bytes({0xA8, 0x98, 0x9A, 0x92, 0x40, 0x40, 0x62}));
  EXPECT_EQ(AddressEntry("LSTAT"), Bytes({0x98, 0xA6, 0xA8, 0x82, 0xA8, 0x40, 0x60}));
  // With the end mark and the repeated mark, SSID 1 gives 0x62 | 0x80 | 0x01 = 0xE3.
  EXPECT_EQ(AddressEntry("RELAY-1*", true).back(), '\xE3');
  const Ax25Address a = Addr("TLMS-12*");
  EXPECT_EQ(a.callsign, "TLMS");
  EXPECT_EQ(a.ssid, 12);
  EXPECT_TRUE(a.repeated);
}

TEST(Builders, TelemetryFrameSizes) {
  const auto w1 = RampWords(72);
  const auto w2 = RampWords(63);
  // Each word takes three bytes after 16 header bytes and 4 time bytes: 16 + 4 + 216 = 236 for 72
  // words, and 16 + 4 + 189 = 209 for 63.
  EXPECT_EQ(Tlm1Frame(0, w1).size(), 236u);
  EXPECT_EQ(Tlm2Frame(0, w2).size(), 209u);
  EXPECT_THROW(Tlm1Frame(0, w2), std::invalid_argument);
  // Info field: time, then groups of a lead byte and the word low byte first.
  const std::string f = Tlm1Frame(0x04030201, w1, 0xEE);
  // The OBC time is stored low byte first.
  EXPECT_EQ(f.substr(16, 4), Bytes({1, 2, 3, 4}));
  EXPECT_EQ(f.substr(20, 3), Bytes({0xEE, w1[0] & 0xFF, w1[0] >> 8}));
}

TEST(Builders, RecordsAndCaptures) {
  // KISS writes FEND 0xC0 as DB DC and FESC 0xDB as DB DD, between an opening FEND with command
  // byte 0 and a closing FEND.
  EXPECT_EQ(KissRecord(Bytes({0xC0, 0xDB})), Bytes({0xC0, 0x00, 0xDB, 0xDC, 0xDB, 0xDD, 0xC0}));
  EXPECT_EQ(TimestampRecord("2017-10-08 12:00:00"),
            Bytes({0xC0, 0x09}) + "2017-10-08 12:00:00" + Bytes({0xC0}));
  EXPECT_EQ(Capture({"ab", "cd"}), "abcd");
  EXPECT_EQ(BulletinRecord("LSTAT", "hi"), FrameRecord("LSTAT", "QTV7-1", "hi"));
  EXPECT_EQ(DigipeatedRecord("A", "B", {"C"}, "i"), FrameRecord("A", "B", "i", {"C"}));
}

TEST(Builders, RecordingListener) {
  RecordingListener l;
  l.OnLine(LogBox::kTime, "x");
  l.OnLine(LogBox::kTime, "y");
  l.Yield();
  // Lines are kept per box and joined with CR LF endings.
  EXPECT_EQ(l.BoxText(LogBox::kTime), "x\r\ny\r\n");
  EXPECT_EQ(l.TotalLines(), 2u);
  EXPECT_EQ(l.yields, 1);
}

}  // namespace
}  // namespace tervalis::test
