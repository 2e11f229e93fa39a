/*
 * Tests the KISS frame reader against fixed byte streams, a byte-at-a-time model, and a push
 * reader that is fed in pieces. Each ReadKissFrame call consumes one of two things: a record,
 * which starts at an FEND and ends at the next FEND or at the end of input, or a skip over
 * non-FEND bytes. It leaves its result in a KissReaderState that later calls share: FrameLength,
 * EscapeFlag and FrameBuffer. FrameBuffer positions 1 to 512 hold the stored bytes and are never
 * cleared. ModelReadKissFrame restates these rules one byte at a time. The later tests require the
 * memory, file and push readers to match the model after every call.
 */
#include "capture/kiss_reader.h"

#include <gtest/gtest.h>

#include <random>

#include "support/capture_builders.h"

namespace tervalis {
namespace {

using test::Bytes;
using test::ReadAllRecords;
using test::ReadRecordsOnly;
using test::ReadResult;
using test::Repeat;

// Reads one stream from memory and returns every call's result.
std::vector<ReadResult> ReadFresh(std::string_view bytes) {
  // A fresh state for each stream, so no escape flag or buffer contents carry over from another
  // test's reads.
  KissReaderState state;
  return ReadAllRecords(bytes, state);
}

TEST(ReadKissFrame, PlainRecordTakesNPlusTwoPositions) {
  // The lengths include 510, where the closing FEND lands on position 512, the last one stored.
  // For example, n = 16 puts the command byte at 1, the content at 2 to 17 and the FEND at 18.
  for (size_t n : {0u, 1u, 16u, 236u, 510u}) {
    std::string content;
    for (size_t i = 0; i < n; ++i) content += static_cast<char>(0x20 + i % 0x60);
    const auto calls = ReadFresh(Bytes({0xC0, 0x00}) + content + Bytes({0xC0}));
    // The second call reads past the closing FEND, finds the end of input and reports no record.
    ASSERT_EQ(calls.size(), 2u) << n;
    EXPECT_TRUE(calls[0].record);
    EXPECT_EQ(calls[0].frame_length, static_cast<int64_t>(n + 2));
    EXPECT_EQ(calls[0].buffer[1], 0x00);
    EXPECT_EQ(calls[0].Positions(2, static_cast<int>(n + 1)), content);
    EXPECT_EQ(calls[0].buffer[n + 2], 0xC0);
    EXPECT_FALSE(calls[1].record);
  }
}

TEST(ReadKissFrame, EscapedFendAndFesc) {
  // Trace: 00 is position 1 and 41 is position 2. The FESC counts 3 and stores nothing. The TFEND
  // counts 4, then steps back to 3 and stores 0xC0 there. 42 is 4 and the FEND is 5.
  auto calls = ReadFresh(Bytes({0xC0, 0x00, 0x41, 0xDB, 0xDC, 0x42, 0xC0}));
  ASSERT_TRUE(calls[0].record);
  EXPECT_EQ(calls[0].frame_length, 5);
  EXPECT_EQ(calls[0].Positions(1, 5), Bytes({0x00, 0x41, 0xC0, 0x42, 0xC0}));

  // FESC followed by TFESC collapses to one position holding 0xDB, so the frame length is 3, not
  // 4.
  calls = ReadFresh(Bytes({0xC0, 0x00, 0xDB, 0xDD, 0xC0}));
  ASSERT_TRUE(calls[0].record);
  EXPECT_EQ(calls[0].frame_length, 3);
  EXPECT_EQ(calls[0].Positions(1, 3), Bytes({0x00, 0xDB, 0xC0}));
}

TEST(ReadKissFrame, TfendAndTfescWithoutEscapeAreStoredAsTheyAre) {
  KissReaderState state;
  // With no FESC pending, 0xDC and 0xDD are plain content and take one position each.
  const auto calls = ReadAllRecords(Bytes({0xC0, 0x00, 0xDC, 0xDD, 0xC0}), state);
  ASSERT_TRUE(calls[0].record);
  EXPECT_EQ(calls[0].frame_length, 4);
  EXPECT_EQ(calls[0].Positions(1, 4), Bytes({0x00, 0xDC, 0xDD, 0xC0}));
  EXPECT_FALSE(state.EscapeFlag);
}

TEST(ReadKissFrame, FescFollowedByAnotherByteKeepsTheOldBytesAndTheFlag) {
  KissReaderState state;
  // Fill positions 1..8 with 0x11 first.
  ReadAllRecords(Bytes({0xC0}) + Repeat(0x11, 7) + Bytes({0xC0}), state);
  // The 0x42 after the FESC is neither a TFEND nor a TFESC, so it is stored as it stands at
  // position 4. 0x43 goes to 5 and the FEND to 6.
  const auto calls = ReadAllRecords(
      Bytes({0xC0, 0x00, 0x41, 0xDB, 0x42, 0x43, 0xC0, 0xC0, 0x00, 0x44, 0xDC, 0xC0}), state);
  ASSERT_EQ(calls.size(), 3u);
  // First record: the FESC's position 3 keeps 0x11; the flag stays set.
  EXPECT_TRUE(calls[0].record);
  EXPECT_EQ(calls[0].frame_length, 6);
  EXPECT_EQ(calls[0].Positions(1, 6), Bytes({0x00, 0x41, 0x11, 0x42, 0x43, 0xC0}));
  // Second record: its TFEND ends the pending escape, steps back and overwrites 0x44.
  EXPECT_TRUE(calls[1].record);
  EXPECT_EQ(calls[1].frame_length, 3);
  // Trace of the second record: 00 at 1, 44 at 2. The TFEND counts 3, steps back to 2 and stores
  // 0xC0 there. The FEND then counts 3 again and is stored at 3.
  EXPECT_EQ(calls[1].Positions(1, 3), Bytes({0x00, 0xC0, 0xC0}));
  EXPECT_FALSE(state.EscapeFlag);
}

TEST(ReadKissFrame, PendingEscapeEndedByTfescInTheSameRecord) {
  KissReaderState state;
  ReadAllRecords(Bytes({0xC0}) + Repeat(0x11, 7) + Bytes({0xC0}), state);
  // The 0x41 after the FESC is stored at 3. The TFESC then counts 4, steps back and overwrites
  // position 3 with 0xDB. Position 2, taken by the FESC, keeps 0x11.
  const auto calls = ReadAllRecords(Bytes({0xC0, 0x00, 0xDB, 0x41, 0xDD, 0xC0}), state);
  EXPECT_EQ(calls[0].frame_length, 4);
  EXPECT_EQ(calls[0].Positions(1, 4), Bytes({0x00, 0x11, 0xDB, 0xC0}));
  EXPECT_FALSE(state.EscapeFlag);
}

TEST(ReadKissFrame, FescFescStoresNothingTwice) {
  KissReaderState state;
  ReadAllRecords(Bytes({0xC0}) + Repeat(0x11, 7) + Bytes({0xC0}), state);
  const auto calls = ReadAllRecords(Bytes({0xC0, 0x00, 0xDB, 0xDB, 0xDC, 0xC0}), state);
  // FESC at 2 and 3 store nothing; the TFEND steps back to 3 and writes 0xC0 there.
  EXPECT_EQ(calls[0].frame_length, 4);
  EXPECT_EQ(calls[0].Positions(1, 4), Bytes({0x00, 0x11, 0xC0, 0xC0}));
  EXPECT_FALSE(state.EscapeFlag);
}

TEST(ReadKissFrame, FescAsLastContentByteCarriesIntoTheNextRecord) {
  KissReaderState state;
  ReadAllRecords(Bytes({0xC0}) + Repeat(0x11, 7) + Bytes({0xC0}), state);
  // The first record ends on an FESC, so its flag is still set when the second and third records
  // begin.
  const auto calls = ReadAllRecords(
      Bytes({0xC0, 0x00, 0x41, 0xDB, 0xC0, 0xC0, 0x00, 0x42, 0xC0, 0xC0, 0x00, 0x43, 0xDD, 0xC0}),
      state);
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].frame_length, 4);
  EXPECT_EQ(calls[0].Positions(1, 4), Bytes({0x00, 0x41, 0x11, 0xC0}));
  // The flag survives a plain record...
  EXPECT_EQ(calls[1].frame_length, 3);
  EXPECT_EQ(calls[1].Positions(1, 3), Bytes({0x00, 0x42, 0xC0}));
  // ...until the next TFESC, which overwrites the byte before it.
  EXPECT_EQ(calls[2].frame_length, 3);
  EXPECT_EQ(calls[2].Positions(1, 3), Bytes({0x00, 0xDB, 0xC0}));
  EXPECT_FALSE(state.EscapeFlag);
}

TEST(ReadKissFrame, TfendFirstAfterFendWithPendingEscapeLowersFrameLengthToZero) {
  KissReaderState state;
  ReadAllRecords(Bytes({0xC0}) + Repeat(0x11, 7) + Bytes({0xC0}), state);
  // The first record leaves the escape pending. The second record's TFEND counts 1 and steps back
  // to 0, a position the reader never stores to.
  const auto calls =
      ReadAllRecords(Bytes({0xC0, 0x00, 0xDB, 0xC0, 0xC0, 0xDC, 0x00, 0x41, 0xC0}), state);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].frame_length, 3);
  // The TFEND's store at position 0 is dropped; the byte after it is the command byte.
  EXPECT_TRUE(calls[1].record);
  EXPECT_EQ(calls[1].frame_length, 3);
  EXPECT_EQ(calls[1].Positions(1, 3), Bytes({0x00, 0x41, 0xC0}));
  EXPECT_EQ(calls[1].buffer[0], 0x00) << "element 0 is never written";
  EXPECT_FALSE(state.EscapeFlag);
}

TEST(ReadKissFrame, RecordLongerThan512CountsOnButStoresNothingPast512) {
  KissReaderState state;
  const std::string body = Repeat(0x41, 600);
  const auto calls =
      ReadAllRecords(Bytes({0xC0, 0x00}) + body + Bytes({0xDB, 0xDC, 0x42, 0xC0}), state);
  ASSERT_TRUE(calls[0].record);
  // Counted as the command byte, 600 content bytes, one position for the FESC and TFEND pair, 0x42
  // and the closing FEND: 604.
  EXPECT_EQ(calls[0].frame_length, 1 + 600 + 1 + 1 + 1);
  EXPECT_EQ(calls[0].buffer[1], 0x00);
  EXPECT_EQ(calls[0].Positions(2, 512), Repeat(0x41, 511));
  // 513 elements: index 0 unused plus positions 1 to 512. The buffer does not grow with the
  // record.
  EXPECT_EQ(state.FrameBuffer.size(), 513u);
}

TEST(ReadKissFrame, RecordCrossing512InTheMiddleOfARun) {
  const auto calls =
      ReadFresh(Bytes({0xC0, 0x00}) + Repeat(0x41, 505) + Repeat(0x42, 10) + Bytes({0xC0}));
  // Positions 2 to 506 hold 0x41 and 507 to 516 hold 0x42, but only positions up to 512 are
  // stored. So 500 to 512 read as seven 0x41 then six 0x42, and the length is 1 + 515 + 1 = 517.
  EXPECT_EQ(calls[0].frame_length, 517);
  EXPECT_EQ(calls[0].Positions(500, 512), Repeat(0x41, 7) + Repeat(0x42, 6));
}

TEST(ReadKissFrame, FileEndingInsideARecordReturnsIt) {
  KissReaderState state;
  ReadAllRecords(Bytes({0xC0}) + Repeat(0x11, 7) + Bytes({0xC0}), state);
  const auto calls = ReadAllRecords(Bytes({0xC0, 0x00, 0x41, 0x42}), state);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].record);
  EXPECT_TRUE(calls[0].eof_after);
  // The read that found the end counts, as the closing FEND would have; nothing is stored.
  EXPECT_EQ(calls[0].frame_length, 4);
  // Position 4 keeps the 0x11 left there by the earlier stream.
  EXPECT_EQ(calls[0].Positions(1, 4), Bytes({0x00, 0x41, 0x42, 0x11}));
}

TEST(ReadKissFrame, CutJustBeforeClosingFendKeepsTheSameFrameLength) {
  const std::string record = test::FrameRecord("LSTAT", "QTV7-1", "hello");
  const auto whole = ReadFresh(record);
  // Dropping the closing FEND replaces it with the failed read, which counts the same. That read
  // also ends the stream, so only one call is made.
  const auto cut = ReadFresh(std::string_view(record).substr(0, record.size() - 1));
  EXPECT_EQ(whole[0].frame_length, cut[0].frame_length);
  ASSERT_EQ(cut.size(), 1u);
}

TEST(ReadKissFrame, LoneFendAtTheEnd) {
  // After the opening FEND the next read fails and is counted, giving a record of length 1.
  const auto calls = ReadFresh(Bytes({0xC0}));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].record);
  EXPECT_EQ(calls[0].frame_length, 1);
}

TEST(ReadKissFrame, BytesBeforeTheFirstRecordLoseIt) {
  const std::string stream = Bytes({0x41, 0x42}) + test::KissRecord("first") +
                             test::KissRecord("second") + test::KissRecord("third");
  const auto calls = ReadFresh(stream);
  // Skip to the first record's opening FEND; then its command byte starts a skip that ends on
  // its closing FEND; then two records, then the end.
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_FALSE(calls[0].record);
  EXPECT_FALSE(calls[1].record);
  EXPECT_TRUE(calls[2].record);
  // KissRecord puts the command byte at 1, so the text starts at position 2.
  EXPECT_EQ(calls[2].Positions(2, 7), "second");
  EXPECT_TRUE(calls[3].record);
  EXPECT_EQ(calls[3].Positions(2, 6), "third");
  EXPECT_FALSE(calls[4].record);
}

TEST(ReadKissFrame, SkipRunningToTheEndOfTheFile) {
  const auto calls = ReadFresh(Bytes({0x41, 0x42, 0x43}));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_FALSE(calls[0].record);
  EXPECT_TRUE(calls[0].eof_after);
}

TEST(ReadKissFrame, RecordsSharingOneFendLoseTheSecond) {
  // The FEND after 0x41 closes the first record. The next call therefore starts on 0x00 and skips
  // to the FEND after 0x42, losing that record. The following FEND then opens the third record.
  const std::string stream =
      Bytes({0xC0, 0x00, 0x41, 0xC0, 0x00, 0x42, 0xC0, 0xC0, 0x00, 0x43, 0xC0});
  KissReaderState state;
  const auto records = ReadRecordsOnly(stream, state);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].buffer[2], 0x41);
  EXPECT_EQ(records[1].buffer[2], 0x43);
}

TEST(ReadKissFrame, TwoFendsMakeARecordOfLengthOne) {
  KissReaderState state;
  ReadAllRecords(test::KissRecord("abcdef"), state);
  // The second FEND is stored at position 1 and ends the record. Positions 2 and up keep the
  // previous record's bytes.
  const auto calls = ReadAllRecords(Bytes({0xC0, 0xC0}), state);
  ASSERT_TRUE(calls[0].record);
  EXPECT_EQ(calls[0].frame_length, 1);
  EXPECT_EQ(calls[0].buffer[1], 0xC0);
  EXPECT_EQ(calls[0].Positions(2, 7), "abcdef") << "the rest of the buffer is untouched";
}

TEST(ReadKissFrame, EndConditionTurnsTrueOnlyAfterAReadFoundNothing) {
  const std::string record = test::KissRecord("abc");
  ByteSource in;
  in.OpenMemory(record);
  KissReaderState state;
  EXPECT_TRUE(ReadKissFrame(in, state));
  EXPECT_FALSE(in.Eof()) << "the closing FEND was the last byte, but no read has failed yet";
  // This call finds nothing and fails, and only now does Eof turn true. Further calls keep
  // returning false.
  EXPECT_FALSE(ReadKissFrame(in, state));
  EXPECT_TRUE(in.Eof());
  EXPECT_FALSE(ReadKissFrame(in, state));
  EXPECT_TRUE(in.Eof());
}

TEST(ReadKissFrame, EmptyInput) {
  // An empty stream takes one call: the first read fails, so nothing is skipped or stored.
  const auto calls = ReadFresh("");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_FALSE(calls[0].record);
  EXPECT_TRUE(calls[0].eof_after);
}

TEST(ReadKissFrame, BufferIsNeverCleared) {
  KissReaderState state;
  const auto calls = ReadAllRecords(
      test::KissRecord(Repeat(0x41, 300)) + test::KissRecord(Repeat(0x42, 10)), state);
  ASSERT_TRUE(calls[1].record);
  EXPECT_EQ(calls[1].frame_length, 12);
  EXPECT_EQ(calls[1].Positions(2, 11), Repeat(0x42, 10));
  EXPECT_EQ(calls[1].buffer[12], 0xC0);
  EXPECT_EQ(calls[1].Positions(13, 301), Repeat(0x41, 289));
  EXPECT_EQ(calls[1].buffer[302], 0xC0) << "the first record's closing FEND";
  // A new stream on the same state still sees them.
  const auto again = ReadAllRecords(test::KissRecord("z"), state);
  EXPECT_EQ(again[0].Positions(13, 301), Repeat(0x41, 289));
}

TEST(ReadKissFrame, TimestampRecord) {
  KissReaderState state;
  // Command byte 9 at position 1, the 19 characters at 2 to 20 and the FEND at 21.
  const auto calls = ReadAllRecords(test::TimestampRecord("2017-10-08 12:00:00"), state);
  ASSERT_TRUE(calls[0].record);
  EXPECT_EQ(calls[0].frame_length, 21);
  EXPECT_EQ(calls[0].buffer[1], 9);
  EXPECT_EQ(TimestampText(state), "2017-10-08 12:00:00");
}

TEST(TimestampText, ReadsPositions2To20WhateverTheLength) {
  KissReaderState state;
  ReadAllRecords(test::KissRecord(Repeat('x', 30)), state);
  // This record is the command byte 9, five characters and the FEND, so its length is 7.
  // TimestampText still takes 19 characters from positions 2 to 20. It returns the five
  // characters, the FEND at 7, and thirteen 'x' bytes left at 8 to 20 by the 30-character record.
  ReadAllRecords(test::KissRecord("12:34", 9), state);
  EXPECT_EQ(state.FrameLength, 7);
  EXPECT_EQ(TimestampText(state), std::string("12:34") + '\xC0' + Repeat('x', 13));
}

// ---------------------------------------------------------------------------------------------
// A byte-at-a-time model of the reader's rules, used to check the reader on streams of any
// shape, from memory and from files whose chunk refills fall anywhere.

struct ModelSource {
  std::string_view data;
  size_t pos = 0;
  bool eof = false;
  // Returns each byte as 0 to 255, and -1 once the data is used up. eof is set only by that failed
  // read, matching when ByteSource::Eof turns true.
  int Read() {
    if (pos >= data.size()) {
      eof = true;
      return -1;
    }
    return static_cast<uint8_t>(data[pos++]);
  }
};

// Models one ReadKissFrame call. If the first read fails, it returns false and changes no state. A
// non-FEND first byte starts a skip that consumes everything through the next FEND and returns
// false without touching FrameLength. An FEND starts a record, which ends on the next FEND
// (stored) or on a failed read.
bool ModelReadKissFrame(ModelSource& in, KissReaderState& s) {
  int b = in.Read();
  if (b < 0) return false;
  if (b != 0xC0) {
    do b = in.Read();
    while (b >= 0 && b != 0xC0);
    return false;
  }
  // Reset only for a record; a skip leaves the previous record's length in place.
  s.FrameLength = 0;
  // Stores only to positions 1 to 512. Position 0 arises when a TFEND or TFESC steps back from 1,
  // and positions past 512 keep counting without a slot.
  auto store = [&s](uint8_t v) {
    if (s.FrameLength >= 1 && s.FrameLength <= 512) s.FrameBuffer[s.FrameLength] = v;
  };
  for (;;) {
    b = in.Read();
    // The count rises before the byte is examined, so a failed read is counted just as a closing
    // FEND would be.
    ++s.FrameLength;
    if (b < 0) return true;
    // An FESC takes a position but stores nothing, so that slot keeps whatever an earlier record
    // left there. No FEND clears the flag, so it can carry into later records.
    if (b == 0xDB) {
      s.EscapeFlag = true;
    } else if ((b == 0xDC || b == 0xDD) && s.EscapeFlag) {
      --s.FrameLength;
      store(b == 0xDC ? 0xC0 : 0xDB);
      s.EscapeFlag = false;
    } else {
      // Everything else is stored as read, including the closing FEND, and any pending flag stays
      // set.
      store(static_cast<uint8_t>(b));
    }
    if (b == 0xC0) return true;
  }
}

// Reads the whole stream with both readers and compares them after every call.
void ExpectSameAsModel(ByteSource& in, std::string_view bytes) {
  // Two separate states, so the reader under test and the model each keep their own flag and
  // buffer across calls.
  KissReaderState real;
  KissReaderState model;
  ModelSource model_in{bytes};
  int calls = 0;
  do {
    const bool got = ReadKissFrame(in, real);
    const bool want = ModelReadKissFrame(model_in, model);
    ++calls;
    ASSERT_EQ(got, want) << "call " << calls;
    ASSERT_EQ(real.FrameLength, model.FrameLength) << "call " << calls;
    ASSERT_EQ(real.EscapeFlag, model.EscapeFlag) << "call " << calls;
    ASSERT_EQ(real.FrameBuffer, model.FrameBuffer) << "call " << calls;
    ASSERT_EQ(in.Eof(), model_in.eof) << "call " << calls;
  } while (!in.Eof());
  // Every byte of the stream must have been consumed by then.
  EXPECT_EQ(in.BytesConsumed(), bytes.size());
}

std::string RandomStream(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  // Bytes with a framing role, plus the command bytes 0x09 and 0x00, come up more often than
  // uniform random bytes would give.
  const uint8_t specials[] = {0xC0, 0xDB, 0xDC, 0xDD, 0x09, 0x00};
  std::string out;
  while (out.size() < size) {
    switch (rng() % 8) {
      case 0:  // a long plain run, also past 512
        out += Repeat(0x20 + rng() % 0x60, rng() % 700);
        break;
      case 1:
      case 2:
        out += static_cast<char>(specials[rng() % std::size(specials)]);
        break;
      case 3:
        // A whole record of up to 299 copies of one random byte.
        out += test::KissRecord(Repeat(rng() % 256, rng() % 300));
        break;
      default:
        out += static_cast<char>(rng() % 256);
    }
  }
  return out;
}

TEST(ReadKissFrameModel, RandomStreamsFromMemory) {
  // Fixed seeds, so every run checks the same 200 streams.
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    const std::string bytes = RandomStream(4000, seed);
    ByteSource in;
    in.OpenMemory(bytes);
    SCOPED_TRACE(seed);
    ExpectSameAsModel(in, bytes);
  }
}

// Escapes and FESCs at every position around 512, followed by plain runs: the bulk copy must
// store exactly up to position 512 wherever a run starts.
TEST(ReadKissFrameModel, SlowPathBytesAroundPosition512) {
  const std::string specials[] = {Bytes({0xDB, 0xDC}), Bytes({0xDB, 0xDD}), Bytes({0xDB, 0x41}),
                                  Bytes({0xDB, 0xDB, 0xDC})};
  for (const std::string& special : specials) {
    // Prefixes of 500 to 516 bytes place the special sequence from position 502 up to 518, on both
    // sides of 512.
    for (size_t prefix = 500; prefix <= 516; ++prefix) {
      const std::string bytes = Bytes({0xC0, 0x00}) + Repeat(0x41, prefix) + special +
                                Repeat(0x42, 20) + Bytes({0xC0}) + test::KissRecord("after");
      ByteSource in;
      in.OpenMemory(bytes);
      SCOPED_TRACE(testing::Message() << "prefix " << prefix);
      ExpectSameAsModel(in, bytes);
    }
  }
}

constexpr size_t kChunk = ByteSource::kChunkSize;

// Streams longer than one chunk, with an interesting sequence placed across each refill.
TEST(ReadKissFrameModel, FilesLargerThanAChunkWithSequencesAcrossRefills) {
  const std::string sequences[] = {
      Bytes({0xC0, 0xC0}),       Bytes({0xDB, 0xDC}), Bytes({0xDB, 0xDD}),
      Bytes({0xDB, 0xC0, 0xC0}), Bytes({0xDB, 0x41}), Bytes({0xC0, 0x00, 0x41}),
      Bytes({0x41, 0xC0, 0x41}),
  };
  for (const std::string& seq : sequences) {
    for (int shift = -3; shift <= 3; ++shift) {
      // Filler made of whole plain records, then a long record whose run crosses the refill.
      std::string bytes = Bytes({0xC0, 0x00});
      // Pads the stream so the first copy of the sequence starts at offset kChunk + shift: up to
      // three bytes before the chunk size, at it, or up to three bytes after.
      bytes += Repeat(0x41, kChunk + shift - bytes.size());
      bytes += seq;
      bytes += Repeat(0x42, kChunk - 100);
      bytes += seq;
      // FESC then TFEND leaves the flag clear, whatever the sequences left pending, before the
      // 2000-byte run.
      bytes += Bytes({0xDB, 0xDC});
      bytes += Repeat(0x43, 2000);
      bytes += Bytes({0xC0});
      bytes += test::KissRecord("tail");
      SCOPED_TRACE(testing::Message() << "shift " << shift << " seq size " << seq.size());
      test::TempFile file(bytes);
      ByteSource in;
      ASSERT_TRUE(in.OpenFile(file.path()));
      ExpectSameAsModel(in, bytes);
      EXPECT_EQ(in.Error(), "");
    }
  }
}

TEST(ReadKissFrameModel, RandomFileOfSeveralChunks) {
  // Three chunks and part of a fourth, so the last refill is short.
  const std::string bytes = RandomStream(3 * kChunk + 12345, 77);
  test::TempFile file(bytes);
  ByteSource in;
  ASSERT_TRUE(in.OpenFile(file.path()));
  ExpectSameAsModel(in, bytes);
}

TEST(ReadKissFrameModel, ManyRecordsAcrossRefillsFromAFile) {
  std::string bytes;
  // Records of 1 to 251 copies of one byte, with lengths cycling so that record edges fall at many
  // different offsets.
  for (int i = 0; bytes.size() < 2 * kChunk + 1000; ++i) {
    bytes += test::KissRecord(Repeat(i % 256, 1 + i % 251));
  }
  test::TempFile file(bytes);
  ByteSource in;
  ASSERT_TRUE(in.OpenFile(file.path()));
  ExpectSameAsModel(in, bytes);
}

// ---------------------------------------------------------------------------------------------
// The push reader: a stream cut into pieces anywhere must read as the whole stream does.

// One ended read: its result and the state it left.
struct ReadEnd {
  bool record;
  int64_t frame_length;
  bool escape;
  FrameBytes buffer;
  // Defaulted equality compares all four fields, including the whole buffer, so a difference at
  // any buffer position fails the push tests.
  friend bool operator==(const ReadEnd&, const ReadEnd&) = default;
};

// gtest prints a failing ReadEnd through this; the buffer is left out of the text.
void PrintTo(const ReadEnd& r, std::ostream* os) {
  *os << (r.record ? "record" : "skip") << " length " << r.frame_length << " escape " << r.escape;
}

// One entry per model call; the last entry is the call whose read failed at the end.
std::vector<ReadEnd> ModelReads(std::string_view bytes) {
  KissReaderState s;
  ModelSource in{bytes};
  std::vector<ReadEnd> out;
  do {
    const bool record = ModelReadKissFrame(in, s);
    out.push_back({record, s.FrameLength, s.EscapeFlag, s.FrameBuffer});
  } while (!in.eof);
  return out;
}

// Feeds the stream in pieces that end at the given cuts, then ends it.
std::vector<ReadEnd> PushReads(std::string_view bytes, const std::vector<size_t>& cuts) {
  // Each Step call either uses up the piece and returns kNeedMore, or ends a read with kRecord or
  // another result. Each ended read is recorded like one model call.
  KissReaderState s;
  KissPushReader reader(s);
  std::vector<ReadEnd> out;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t from = 0;
  for (size_t i = 0; i <= cuts.size(); ++i) {
    const size_t to = i < cuts.size() ? cuts[i] : bytes.size();
    const uint8_t* p = data + from;
    // Step advances p, and the loop stops only on kNeedMore, so one piece can end several reads.
    for (KissStep step; (step = reader.Step(p, data + to)) != KissStep::kNeedMore;) {
      out.push_back({step == KissStep::kRecord, s.FrameLength, s.EscapeFlag, s.FrameBuffer});
    }
    EXPECT_EQ(p, data + to) << "a piece was not taken whole";
    from = to;
  }
  // Finish stands for the failed read at the end of the stream, so it must end a read and match
  // the model's last call.
  const KissStep last = reader.Finish();
  EXPECT_NE(last, KissStep::kNeedMore);
  out.push_back({last == KissStep::kRecord, s.FrameLength, s.EscapeFlag, s.FrameBuffer});
  EXPECT_FALSE(reader.InRead());
  return out;
}

// For example, size 10 with piece 4 gives cuts 4 and 8, so the pieces are 0 to 4, 4 to 8 and 8 to
// 10. A piece at least as large as the stream gives no cuts.
std::vector<size_t> EvenCuts(size_t size, size_t piece) {
  std::vector<size_t> cuts;
  for (size_t c = piece; c < size; c += piece) cuts.push_back(c);
  return cuts;
}

// Every piece size from one byte to the whole stream, on random streams and on streams dense
// with escapes, FENDs and records that run past 512 positions.
TEST(KissPushReader, EveryPieceSizeReadsAsTheWholeStream) {
  std::vector<std::string> streams;
  for (uint32_t seed = 1; seed <= 12; ++seed) streams.push_back(RandomStream(500, seed));
  // Escape bytes with no FESC before them, FESC pairs, back-to-back FENDs and a trailing TFEND.
  streams.push_back(Bytes({0xDB, 0xC0, 0xDB, 0xDC, 0xC0, 0xC0, 0xDB, 0xDB, 0xDD, 0xC0, 0xDC}));
  // A record that runs past 512 and ends on an FESC, with no closing FEND.
  streams.push_back(Bytes({0xC0, 0x00}) + Repeat(0x41, 600) + Bytes({0xDB}) + Repeat(0x42, 3));
  // Two bytes are skipped through the first FEND; the second FEND then opens a command-9 record
  // with 19 content bytes.
  streams.push_back(Bytes({0x41, 0x42, 0xC0, 0xC0, 0x09}) + Repeat(0x33, 19) + Bytes({0xC0}));
  for (size_t i = 0; i < streams.size(); ++i) {
    const std::string& bytes = streams[i];
    const std::vector<ReadEnd> want = ModelReads(bytes);
    for (size_t piece = 1; piece <= bytes.size(); ++piece) {
      SCOPED_TRACE(testing::Message() << "stream " << i << " piece " << piece);
      ASSERT_EQ(PushReads(bytes, EvenCuts(bytes.size(), piece)), want);
    }
  }
}

TEST(KissPushReader, RandomCutsReadAsTheWholeStream) {
  std::mt19937 rng(5);
  for (uint32_t seed = 100; seed < 400; ++seed) {
    const std::string bytes = RandomStream(1 + rng() % 3000, seed);
    std::vector<size_t> cuts;
    // The first cut falls at 0 to 39, then steps of 1 to 90 bytes follow. A cut at 0 makes an
    // empty first piece.
    for (size_t c = rng() % 40; c < bytes.size(); c += 1 + rng() % 90) cuts.push_back(c);
    SCOPED_TRACE(seed);
    ASSERT_EQ(PushReads(bytes, cuts), ModelReads(bytes));
  }
}

TEST(KissPushReader, EmptyPiecesChangeNothing) {
  const std::string bytes = test::KissRecord("ab") + Bytes({0x41, 0xC0, 0xC0, 0x00});
  // Repeated cuts make empty pieces at the start, in the middle and at the end of the stream.
  std::vector<size_t> cuts = {0, 0, 1, 1, 1, 5, 5, bytes.size(), bytes.size()};
  EXPECT_EQ(PushReads(bytes, cuts), ModelReads(bytes));
}

TEST(KissPushReader, FinishEndsTheReadUnderWayOrReadsNothing) {
  struct Case {
    const char* name;
    std::string bytes;
    bool record;
    int64_t frame_length;
  };
  // Each case gives the result Finish reports and the FrameLength it leaves. A failed read inside
  // a record counts one position, so C0 alone gives 1 and C0 00 DB gives 3. Between reads or
  // inside a skip the length stays as the last record left it, for example 5 for 00 a b c and its
  // FEND.
  const Case cases[] = {
      {"nothing", "", false, 0},
      {"between reads", test::KissRecord("abc"), false, 5},
      {"inside a skip", Bytes({0x41, 0x42}), false, 0},
      {"after the opening FEND", Bytes({0xC0}), true, 1},
      {"cut before the closing FEND", Bytes({0xC0, 0x00, 0x41}), true, 3},
      {"cut after an FESC", Bytes({0xC0, 0x00, 0xDB}), true, 3},
  };
  for (const Case& c : cases) {
    KissReaderState s;
    KissPushReader reader(s);
    const auto* p = reinterpret_cast<const uint8_t*>(c.bytes.data());
    const uint8_t* end = p + c.bytes.size();
    // Steps through the whole piece, ending any reads it completes, so Finish sees only the read
    // left under way.
    while (reader.Step(p, end) != KissStep::kNeedMore) {
    }
    EXPECT_EQ(reader.Finish() == KissStep::kRecord, c.record) << c.name;
    EXPECT_EQ(s.FrameLength, c.frame_length) << c.name;
  }
}

}  // namespace
}  // namespace tervalis
