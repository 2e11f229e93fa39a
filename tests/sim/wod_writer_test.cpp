#include "wod/wod_writer.h"

#include <gtest/gtest.h>

#include <string>

namespace tervalis {
namespace {

TEST(EncodeWodFileTest, HeaderSlotListAndSignedWords) {
  const WodFileContent content{.start_time = 0x59DA1340,
                               .end_time = 0,
                               .sample_time = 60,
                               .slots = {3, 9},
                               .records = {{1, -1}, {0x1234}, {7, 8, 9}}};
  const std::string expected(
      "\x40\x13\xDA\x59"
      "\x00\x00\x00\x00"
      "\x3C\x00"
      "\x02"
      "\x03\x09"
      "\x01\x00\xFF\xFF"   // both words of record 1
      "\x34\x12\x00\x00"   // a short row is filled with zero words
      "\x07\x00\x08\x00",  // a long row is cut to the columns
      11 + 2 + 3 * 4);
  EXPECT_EQ(EncodeWodFile(content), expected);
}

TEST(EncodeWodFileTest, NegativeSampleTimeAndEmptyFile) {
  const std::string file = EncodeWodFile({.end_time = 0x80000001u, .sample_time = -1});
  EXPECT_EQ(file, std::string("\x00\x00\x00\x00\x01\x00\x00\x80\xFF\xFF\x00", 11));
}

TEST(EncodeWodFileTest, RefusesMoreColumnsThanTheCountHolds) {
  EXPECT_THROW(EncodeWodFile({.slots = std::vector<uint8_t>(256, 0)}), std::invalid_argument);
}

}  // namespace
}  // namespace tervalis
