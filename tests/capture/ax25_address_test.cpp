#include "capture/ax25_address.h"

#include <gtest/gtest.h>

#include "support/capture_builders.h"

namespace tervalis {
namespace {

using test::AddressEntry;
using test::Bytes;

// Puts bytes into the buffer from position 1 on.
FrameBytes BufferOf(std::string_view bytes, FrameBytes buf = {}) {
  for (size_t i = 0; i < bytes.size() && i + 1 <= kFrameBufferSize; ++i) {
    buf[i + 1] = static_cast<uint8_t>(bytes[i]);
  }
  return buf;
}

// The buffer of a data record holding an AX.25 frame.
FrameBytes FrameBuffer(std::string_view frame) {
  return BufferOf(std::string(1, '\0') + std::string(frame) + "\xC0");
}

TEST(ShiftRight, Examples) {
  EXPECT_EQ(ShiftRight(0xC3, 1), 0x61);
  EXPECT_EQ(ShiftRight(0xC3, 0), 0xC3);
  EXPECT_EQ(ShiftRight(0xC3, -1), 0xC3);
  EXPECT_EQ(ShiftRight(0xC3, -100), 0xC3);
  EXPECT_EQ(ShiftRight(0xC3, 2), 0x30);
  EXPECT_EQ(ShiftRight(0xFF, 7), 0x01);
  EXPECT_EQ(ShiftRight(0xFF, 8), 0x00);
  EXPECT_EQ(ShiftRight(0xFF, 40), 0x00);
}

TEST(BitIsSet, Examples) {
  EXPECT_TRUE(BitIsSet(0x80, 7));
  EXPECT_FALSE(BitIsSet(0x80, 8));
  EXPECT_FALSE(BitIsSet(0xFF, -1));
  EXPECT_FALSE(BitIsSet(0xFF, 100));
  for (int bit = 0; bit < 8; ++bit) {
    EXPECT_TRUE(BitIsSet(static_cast<uint8_t>(1 << bit), bit));
    EXPECT_FALSE(BitIsSet(static_cast<uint8_t>(~(1 << bit)), bit));
  }
}

TEST(DecodeAddressField, TelemetryAndBulletinDestinationBytes) {
  FrameBytes buf = BufferOf(Bytes({0x00, 0xA8, 0x98, 0x9A, 0x92, 0x40, 0x40, 0x62}) +
                            AddressEntry("QTV7-1", true));
  AddressField a = DecodeAddressField(buf);
  EXPECT_EQ(a.Destination, "TLMI-1");
  EXPECT_EQ(a.Source, "QTV7-1");

  buf = BufferOf(Bytes({0x00, 0x98, 0xA6, 0xA8, 0x82, 0xA8, 0x40, 0x60}) +
                 AddressEntry("QTV7-1", true));
  a = DecodeAddressField(buf);
  EXPECT_EQ(a.Destination, "LSTAT");
}

TEST(DecodeAddressField, SsidsAndTrimming) {
  struct Case {
    const char* text;
    const char* decoded;
  };
  for (Case c : {Case{"A", "A"}, Case{"ABCDEF", "ABCDEF"}, Case{"AB-9", "AB-9"},
                 Case{"AB-10", "AB-10"}, Case{"AB-15", "AB-15"}, Case{"  AB", "AB"},
                 Case{"A B", "A B"}, Case{"", ""}, Case{"lower", "lower"}}) {
    const AddressField a = DecodeAddressField(FrameBuffer(test::Ax25Frame(c.text, c.text)));
    EXPECT_EQ(a.Destination, c.decoded) << c.text;
    EXPECT_EQ(a.Source, c.decoded) << c.text;
  }
}

TEST(DecodeAddressField, SsidIgnoresBits0And5To7) {
  FrameBytes buf = BufferOf(Bytes({0x00}) + AddressEntry("DEST") + AddressEntry("SRC", true));
  buf[8] = 0xFF;   // SSID 15 with every other bit set
  buf[15] = 0x81;  // SSID 0, end mark, bit 7 set
  const AddressField a = DecodeAddressField(buf);
  EXPECT_EQ(a.Destination, "DEST-15");
  EXPECT_EQ(a.Source, "SRC");
  EXPECT_FALSE(a.HasDigipeaters);
}

TEST(DecodeAddressField, SourceWithEndMarkHasNoDigipeaters) {
  const AddressField a = DecodeAddressField(FrameBuffer(test::Ax25Frame("LSTAT", "QTV7-1", "hi")));
  EXPECT_FALSE(a.HasDigipeaters);
  EXPECT_EQ(a.DigipeaterCount, 0);
  EXPECT_EQ(a.InfoStart, 18);
  EXPECT_FALSE(a.WalkRan());
  EXPECT_TRUE(a.HasEndMark);
}

TEST(DecodeAddressField, OneRepeatedDigipeaterE3) {
  const std::string frame = test::Ax25Frame("LSTAT", "QTV7-1", "x", {"RELAY-1*"});
  FrameBytes buf = FrameBuffer(frame);
  ASSERT_EQ(buf[22], 0xE3);
  const AddressField a = DecodeAddressField(buf);
  EXPECT_TRUE(a.HasDigipeaters);
  EXPECT_EQ(a.DigipeaterCount, 1);
  EXPECT_EQ(a.InfoStart, 25);
  EXPECT_EQ(a.Digipeaters(1), "RELAY-1*");
  EXPECT_TRUE(a.WalkRan());
}

TEST(DecodeAddressField, DigipeaterBytesAreHalvedRoundHalfToEven) {
  // 0x41 / 2 = 32.5 -> 32 (blank); 0x43 / 2 = 33.5 -> 34 ('"'); 0x83 / 2 = 65.5 -> 66 ('B').
  FrameBytes buf = BufferOf(Bytes({0x00}) + AddressEntry("DEST") + AddressEntry("SRC") +
                            Bytes({0x41, 0x82, 0x43, 0x41, 0x83, 0x41, 0x61}));
  AddressField a = DecodeAddressField(buf);
  EXPECT_EQ(a.DigipeaterCount, 1);
  EXPECT_EQ(a.Digipeaters(1), "A\" B");
  // The same bytes in the destination entry are shifted, not rounded.
  buf =
      BufferOf(Bytes({0x00, 0x43, 0x41, 0x83, 0x82, 0x40, 0x40, 0x60}) + AddressEntry("SRC", true));
  a = DecodeAddressField(buf);
  EXPECT_EQ(a.Destination, "! AA");
}

TEST(DecodeAddressField, ElevenDigipeaters) {
  const std::string frame = test::Ax25Frame(
      "LSTAT", "QTV7-1", "info",
      {"D1", "D2", "D3", "D4", "D5-5", "D6", "D7", "D8", "D9*", "D10-10*", "D11-11"});
  const AddressField a = DecodeAddressField(FrameBuffer(frame));
  EXPECT_EQ(a.DigipeaterCount, 11);
  EXPECT_EQ(a.InfoStart, 95);
  const char* expected[] = {"D1", "D2", "D3", "D4", "D5-5", "D6", "D7", "D8", "D9*", "D10-10*"};
  for (int k = 0; k < 10; ++k) EXPECT_EQ(a.Digipeaters(k + 1), expected[k]) << k;
}

TEST(DecodeAddressField, TenDigipeaters) {
  const std::string frame = test::Ax25Frame(
      "LSTAT", "QTV7-1", "info", {"D1", "D2", "D3", "D4", "D5", "D6", "D7", "D8", "D9", "D10*"});
  const AddressField a = DecodeAddressField(FrameBuffer(frame));
  EXPECT_EQ(a.DigipeaterCount, 10);
  EXPECT_EQ(a.InfoStart, 88);
  EXPECT_EQ(a.Digipeaters(10), "D10*");
}

TEST(DecodeAddressField, TimestampRecordNeverWalks) {
  FrameBytes buf = BufferOf(
      "\x09"
      "2017-10-08 12:00:00\xC0");
  ASSERT_EQ(buf[15], ':');  // bit 0 clear: a data record would walk
  const AddressField a = DecodeAddressField(buf);
  EXPECT_TRUE(a.HasDigipeaters);
  EXPECT_EQ(a.DigipeaterCount, 0);
  EXPECT_EQ(a.InfoStart, 18);
  EXPECT_FALSE(a.WalkRan());
}

TEST(DecodeAddressField, WalkGoesOnIntoOlderBytesPastFrameLength) {
  // An earlier, longer frame left a digipeater path in the buffer; the current record ends
  // inside its own address field, with no end mark on its source.
  FrameBytes buf = FrameBuffer(test::Ax25Frame("OLD", "OLD", "", {"OLD1", "OLD2-2*"}));
  buf = BufferOf(Bytes({0x00}) + AddressEntry("NEW") + AddressEntry("NEWSRC") + "\xC0", buf);
  const AddressField a = DecodeAddressField(buf);
  EXPECT_EQ(a.Source, "NEWSRC");
  // Position 16 now holds the closing FEND 0xC0 (code 0x60 '`'), the rest is OLD1's entry.
  EXPECT_EQ(a.DigipeaterCount, 2);
  EXPECT_EQ(a.Digipeaters(1), "`LD1");
  EXPECT_EQ(a.Digipeaters(2), "OLD2-2*");
  EXPECT_EQ(a.InfoStart, 32);
}

// Left to the implementer: an address field with no end mark anywhere is walked to the end of
// the buffer. The lead's choice: all 71 entries that fit are counted, the information field
// starts past the buffer at 515, and HasEndMark is false.
TEST(DecodeAddressField, NoEndMarkStopsAtTheBufferEnd) {
  FrameBytes buf{};
  buf.fill(0x82);  // 'A', bit 0 clear everywhere
  buf[1] = 0x00;
  const AddressField a = DecodeAddressField(buf);
  EXPECT_TRUE(a.HasDigipeaters);
  EXPECT_FALSE(a.HasEndMark);
  EXPECT_EQ(a.DigipeaterCount, 71);
  EXPECT_EQ(a.InfoStart, 515);
  for (int k = 0; k < 10; ++k) EXPECT_EQ(a.Digipeaters(k + 1), "AAAAAA-1*") << k;
}

TEST(DecodeAddressField, EndMarkInTheLastEntryThatFits) {
  FrameBytes buf{};
  buf.fill(0x40);
  buf[1] = 0x00;
  buf[512] = 0x61;  // SSID byte of entry 71
  const AddressField a = DecodeAddressField(buf);
  EXPECT_TRUE(a.HasEndMark);
  EXPECT_EQ(a.DigipeaterCount, 71);
  EXPECT_EQ(a.InfoStart, 515);
  EXPECT_EQ(a.Digipeaters(1), "");
}

TEST(CanonicalAddressKey, OnlyTextsThatTheUsualEncodingGivesBack) {
  struct Case {
    const char* text;
    bool has_key;
  };
  const Case cases[] = {
      {"TLMI-1", true}, {"LSTAT", true},   {"QTV7-15", true},  {"ABCDEF-9", true},
      {"", true},       {" LSTAT", false}, {"LSTAT ", false},  {"A-0", false},
      {"A-16", false},  {"A-01", false},   {"SEVENCH", false}, {"A-", false},
  };
  for (const Case& c : cases) {
    const std::optional<uint64_t> key = CanonicalAddressKey(c.text);
    ASSERT_EQ(key.has_value(), c.has_key) << c.text;
    if (!key) continue;
    // The key is that of the entry the builder writes, and that entry reads back as the text.
    const std::string entry = AddressEntry(c.text);
    const auto* bytes = reinterpret_cast<const uint8_t*>(entry.data());
    EXPECT_EQ(*key, AddressKey(bytes)) << c.text;
    EXPECT_EQ(AddressEntryText(bytes).View(), c.text);
  }
}

}  // namespace
}  // namespace tervalis
