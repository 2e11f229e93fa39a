/*
 * Tests LiveSession directly, without a socket. A Rig feeds it KISS frames through OnKissFrame
 * under a clock the test sets, and an Events listener collects the frames, pass starts and ends,
 * and recording statuses it reports. The tests cover how a frame gets its time (arrival, or a TNC
 * stamp on command 9), which frames count as data, when a pass starts and ends, and how pass files
 * are named and written. They also cover which recording paths are refused, and that a recorded
 * file loads to the same lines and telemetry the live session decoded.
 */
#include "live/live_session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "capture/kiss_writer.h"
#include "support/capture_builders.h"
#include "support/test_peers.h"

namespace tervalis {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

// 2026-12-13 02:15:00 UTC.
constexpr int64_t kStart = 1797128100000;

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// File names are sorted, so results do not depend on directory order. A name ending "-2.kss" sorts
// before the same name ending ".kss", because '-' is below '.'.
std::vector<fs::path> Files(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path().filename());
  std::sort(files.begin(), files.end());
  return files;
}

// Keeps every callback in arrival order for the tests to inspect.
struct Events : LiveSessionListener {
  void OnFrame(const LiveFrame& f) override { frames.push_back(f); }
  void OnPassStarted(const fs::path& file) override { passes.push_back(file); }
  void OnPassEnded(const fs::path& file) override { ended.push_back(file); }
  void OnRecordingStatus(const Status& s) override { statuses.push_back(s); }
  std::vector<LiveFrame> frames;
  std::vector<fs::path> passes;
  std::vector<fs::path> ended;
  std::vector<Status> statuses;
};

// A session with its own program state and a clock the test sets.
struct Rig {
  // now_ms reads the member now through this, so Frame or an assignment to now sets the session's
  // clock, and the Rig must not move. session is declared last, so it is destroyed before the
  // state it was given.
  explicit Rig(RecordTarget target, std::chrono::milliseconds gap = std::chrono::minutes(10)) {
    LiveSessionOptions options;
    options.record = std::move(target);
    options.pass_gap = gap;
    options.now_ms = [this] { return now; };
    session = std::make_unique<LiveSession>(options, reader, stores, events, &load);
  }
  void Frame(int64_t at, std::string_view content, uint8_t command = 0) {
    // The clock is set before delivery, so the frame arrives at exactly that time.
    now = at;
    session->OnKissFrame(command, content);
  }
  int64_t now = kStart;
  KissReaderState reader;
  TelemetryStores stores;
  Events events;
  test::RecordingListener load;
  std::unique_ptr<LiveSession> session;
};

TEST(LiveSessionTest, RecordsATimestampWheneverTheSecondChanges) {
  test::TestFolder dir;
  const fs::path file = dir.path() / "pass.kss";
  Rig rig({RecordTarget::Kind::kFile, file});
  ASSERT_TRUE(rig.session->CheckRecording().ok());
  const std::string a = test::Ax25Frame("LSTAT", "QTV7-1", "a");
  const std::string b = test::Ax25Frame("LSTAT", "QTV7-1", Bytes({0xC0, 0xDB}));
  // Frames at +100 and +900 ms share one timestamp record, +1000 ms starts a new second, and
  // +61500 ms gets its own. Destroying the session finishes the file before it is read.
  rig.Frame(kStart + 100, a);
  rig.Frame(kStart + 900, b);
  rig.Frame(kStart + 1000, a);
  rig.Frame(kStart + 61500, b);
  rig.session.reset();
  EXPECT_EQ(Read(file),
            test::Capture({test::TimestampRecord("2026-12-13 02:15:00"), test::KissRecord(a),
                           test::KissRecord(b), test::TimestampRecord("2026-12-13 02:15:01"),
                           test::KissRecord(a), test::TimestampRecord("2026-12-13 02:16:01"),
                           test::KissRecord(b)}));
}

TEST(LiveSessionTest, TakesDataFramesOfEveryPortAndDatesTheNextFrameByCommandNine) {
  Rig rig({});
  const std::string a = test::Ax25Frame("LSTAT", "QTV7-1", "a");
  const std::string stamp = Bytes({0, 0, 0x01, 0x90, 0x00, 0x00, 0x00, 0x00});  // big-endian ms
  // The data frames are port 1's 0x10 and the two on 0x00. The 0x01 frame, the two malformed
  // command 9 frames and 0xFF make the four ignored frames. A well-formed stamp is not counted as
  // ignored, and the third data frame gets seq 3.
  rig.Frame(kStart, a, 0x10);                                                   // port 1, data
  rig.Frame(kStart, stamp, 0x09);                         // dates the next data frame
  rig.Frame(kStart, "1", 0x01);                           // TXDELAY: ignored
  rig.Frame(kStart, a, 0x00);                             // dated by the stamp
  rig.Frame(kStart + 5, a, 0x00);                         // the stamp is used once
  rig.Frame(kStart, std::string(19, '2'), 0x09);          // a capture tool's text: ignored
  rig.Frame(kStart, Bytes({1, 2, 3, 4, 5, 6, 7}), 0x09);  // not 8 bytes: ignored
  rig.Frame(kStart, a, 0xFF);
  ASSERT_EQ(rig.events.frames.size(), 3u);
  EXPECT_EQ(rig.events.frames[0].port, 1);
  EXPECT_EQ(rig.events.frames[1].received_ms, 0x0190'0000'0000LL);
  EXPECT_EQ(rig.events.frames[1].lines.at(0).second, "2024-06-10 02:35:18: a");
  EXPECT_EQ(rig.events.frames[2].received_ms, kStart + 5);
  EXPECT_EQ(rig.session->IgnoredFrames(), 4u);
  EXPECT_EQ(rig.events.frames[2].seq, 3u);
}

TEST(LiveSessionTest, ATncTimeOutsideTheRangeLeavesTheFrameDatedByItsArrival) {
  struct Case {
    const char* name;
    uint64_t stamp;       // the timestamp record's big-endian ms
    int64_t received_ms;  // what dates the next data frame
    const char* time;     // its capture time
  };
  constexpr int64_t kLatest = 253402300799999;  // 9999-12-31 23:59:59.999
  // A stamp is taken only from 0 to kLatest inclusive, read as unsigned 64-bit. Anything larger,
  // including every value with the top bit set, leaves the frame at its arrival time kStart, and
  // the stamp frame is counted as ignored.
  const Case cases[] = {
      {"zero", 0, 0, "1970-01-01 00:00:00"},
      {"a pass", 1507464000123, 1507464000123, "2017-10-08 12:00:00"},
      {"latest", kLatest, kLatest, "9999-12-31 23:59:59"},
      {"just past the latest", kLatest + 1, kStart, "2026-12-13 02:15:00"},
      {"top bit set", 0x8000000000000000, kStart, "2026-12-13 02:15:00"},
      {"minus one", UINT64_MAX, kStart, "2026-12-13 02:15:00"},
      {"largest positive", INT64_MAX, kStart, "2026-12-13 02:15:00"},
  };
  const std::string a = test::Ax25Frame("LSTAT", "QTV7-1", "a");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig({});
    rig.Frame(kStart, test::BigEndian64(c.stamp), 0x09);
    rig.Frame(kStart, a);
    ASSERT_EQ(rig.events.frames.size(), 1u);
    EXPECT_EQ(rig.events.frames[0].received_ms, c.received_ms);
    EXPECT_EQ(rig.events.frames[0].lines.at(0).second, std::string(c.time) + ": a");
    EXPECT_EQ(rig.session->IgnoredFrames(), c.received_ms == kStart ? 1u : 0u);
  }
}

TEST(LiveSessionTest, FarApartTncTimesEachStartAPassAndBadOnesNone) {
  test::TestFolder dir;
  const fs::path folder = dir.path() / "passes";
  Rig rig({RecordTarget::Kind::kFolder, folder});
  ASSERT_TRUE(rig.session->CheckRecording().ok());
  const std::string a = test::Ax25Frame("LSTAT", "QTV7-1", "a");
  struct Step {
    uint64_t stamp;
    size_t passes;  // after the data frame it dates
  };
  // Each step sends a stamp, then a data frame, both at clock time kStart. A valid stamp far from
  // the previous frame's time starts a pass whether it jumps forward or back. A refused stamp
  // falls back to the clock. Files are named by their first frame's time, so the second pass on
  // the clock's second and the second at the latest time get "-2".
  const Step steps[] = {
      {0x2E2E2E5A5A5A5A5A, 1},  // past 9999: dated by the clock, the first pass
      {0xA80107A64E250000, 1},  // top bit set: the clock again, the same pass
      {253402300799999, 2},     // 9999-12-31 23:59:59.999
      {0, 3},                   // back to 1970
      {253402300799999, 4},     // and forward again
      {0x8000000000000000, 5},  // the clock, some 7973 years back
      {kStart + 60000, 5},      // a minute after the clock's frame
  };
  for (const Step& step : steps) {
    rig.Frame(kStart, test::BigEndian64(step.stamp), 0x09);
    rig.Frame(kStart, a);
    EXPECT_EQ(rig.events.passes.size(), step.passes) << std::hex << step.stamp;
  }
  rig.session.reset();
  EXPECT_EQ(Files(folder), (std::vector<fs::path>{"19700101-000000.kss", "20261213-021500-2.kss",
                                                  "20261213-021500.kss", "99991231-235959-2.kss",
                                                  "99991231-235959.kss"}));
  EXPECT_EQ(Read(folder / "99991231-235959.kss"),
            test::TimestampRecord("9999-12-31 23:59:59") + test::KissRecord(a));
  EXPECT_EQ(Read(folder / "20261213-021500-2.kss"),
            test::TimestampRecord("2026-12-13 02:15:00") + test::KissRecord(a) +
                test::TimestampRecord("2026-12-13 02:16:00") + test::KissRecord(a));
}

TEST(LiveSessionTest, AGapEndsAPassAndTheNextFrameStartsANewFileNamedByItsStart) {
  test::TestFolder dir;
  const fs::path folder = dir.path() / "passes";
  // A file already holding the second pass's name is neither replaced nor appended to.
  fs::create_directories(folder);
  std::ofstream(folder / "20261213-024000.kss") << "old";
  Rig rig({RecordTarget::Kind::kFolder, folder}, std::chrono::minutes(10));
  ASSERT_TRUE(rig.session->CheckRecording().ok());
  const std::string a = test::Ax25Frame("LSTAT", "QTV7-1", "a");
  // The gap counts from the previous frame, not from the pass start. A frame 15 minutes into the
  // pass but 6 after the last one stays in the pass.
  rig.Frame(kStart, a);
  rig.Frame(kStart + 9 * 60000, a);   // 02:24:00: same pass
  rig.Frame(kStart + 15 * 60000, a);  // 02:30:00: 6 minutes later, same pass
  // 02:40:00.001: 10 minutes after the last, a new pass; its name is taken, so it gets a number.
  rig.Frame(kStart + 25 * 60000 + 1, a);
  rig.Frame(kStart + 35 * 60000 + 1, a);  // 02:50:00: another
  rig.session.reset();
  EXPECT_EQ(Files(folder), (std::vector<fs::path>{"20261213-021500.kss", "20261213-024000-2.kss",
                                                  "20261213-024000.kss", "20261213-025000.kss"}));
  EXPECT_EQ(Read(folder / "20261213-024000.kss"), "old");
  // The three pass starts are the first frame, the frame 1 ms past the gap, and the frame 10
  // minutes after that.
  EXPECT_EQ(rig.events.passes.size(), 3u);
  EXPECT_EQ(Read(folder / "20261213-024000-2.kss"),
            test::TimestampRecord("2026-12-13 02:40:00") + test::KissRecord(a));
}

TEST(LiveSessionTest, ASilenceAsLongAsTheGapEndsThePassWithoutWaitingForTheNextFrame) {
  constexpr int64_t kGap = 10 * 60000;
  // The frame's time: its arrival, or a TNC's own clock an hour behind (command 9).
  const struct {
    const char* name;
    bool tnc_time;
    int64_t check_at;
    bool ends;
  } cases[] = {
      {"a moment short of the gap", false, kStart + kGap - 1, false},
      {"the gap", false, kStart + kGap, true},
      {"a clock that went back", false, kStart - kGap - 1, false},
      {"a TNC clock behind, silence short of the gap", true, kStart + kGap - 1, false},
      {"a TNC clock behind, the gap", true, kStart + kGap, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TestFolder dir;
    Rig rig({RecordTarget::Kind::kFolder, dir.path()}, std::chrono::milliseconds(kGap));
    rig.session->EndPassIfQuiet();  // no pass: nothing to end
    const std::string a = test::Ax25Frame("LSTAT", "QTV7-1", "a");
    if (c.tnc_time) rig.Frame(kStart, test::BigEndian64(kStart - 3600000), 0x09);
    rig.Frame(kStart, a);
    rig.now = c.check_at;
    rig.session->EndPassIfQuiet();
    ASSERT_EQ(rig.events.ended.size(), c.ends ? 1u : 0u);
    if (!c.ends) continue;
    EXPECT_EQ(rig.events.ended[0], rig.events.passes.at(0));
    // Ended once; the next frame starts a pass and a file of its own.
    rig.session->EndPassIfQuiet();
    rig.Frame(c.check_at + 1000, a);
    EXPECT_EQ(rig.events.ended.size(), 1u);
    EXPECT_EQ(rig.events.passes.size(), 2u);
    EXPECT_EQ(Files(dir.path()).size(), 2u);
  }
}

TEST(LiveSessionTest, SaysAtOnceWhenTheFolderCannotBeWritten) {
  test::TestFolder dir;
  std::ofstream(dir.path() / "file") << "x";
  Rig rig({RecordTarget::Kind::kFolder, dir.path() / "file" / "passes"});
  // A folder under a regular file cannot be made. CheckRecording reports this both by its return
  // and once through OnRecordingStatus with kCannotWrite.
  EXPECT_FALSE(rig.session->CheckRecording().ok());
  ASSERT_EQ(rig.events.statuses.size(), 1u);
  EXPECT_EQ(rig.events.statuses[0].code, StatusCode::kCannotWrite);
  // Frames are still decoded and shown.
  rig.Frame(kStart, test::Ax25Frame("LSTAT", "QTV7-1", "a"));
  EXPECT_EQ(rig.events.frames.size(), 1u);
}

TEST(LiveSessionTest, NeverWritesIntoAFifoADeviceOrAFolder) {
  test::TestFolder dir;
  const fs::path fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const fs::path device = dir.path() / "null";
  ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0644, makedev(1, 3)), 0);
  // A file target must be refused when it is a FIFO, a character device or a directory. The check
  // afterwards shows the FIFO was left in place.
  for (const fs::path& p : {fifo, device, dir.path()}) {
    SCOPED_TRACE(p);
    Rig rig({RecordTarget::Kind::kFile, p});
    const Status s = rig.session->CheckRecording();
    EXPECT_FALSE(s.ok());
  }
  EXPECT_TRUE(fs::is_fifo(fifo));
}

TEST(LiveSessionTest, AppendsToAnOldFileAndClosesARecordACrashCutOff) {
  test::TestFolder dir;
  const fs::path file = dir.path() / "all.kss";
  const std::string a = test::Ax25Frame("LSTAT", "QTV7-1", "a");
  const std::string cut = test::TimestampRecord("2026-12-13 02:00:00") + Bytes({0xC0, 0x00, 'x'});
  std::ofstream(file, std::ios::binary) << cut;
  {
    Rig rig({RecordTarget::Kind::kFile, file});
    ASSERT_TRUE(rig.session->CheckRecording().ok());
    rig.Frame(kStart, a);
  }
  // The old file ends inside an unfinished KISS record. Appending writes a FEND first, so the
  // loader closes the cut record before the new timestamp and frame. The new bulletin is then the
  // last LSTAT line.
  EXPECT_EQ(Read(file), cut + Bytes({0xC0}) + test::TimestampRecord("2026-12-13 02:15:00") +
                            test::KissRecord(a));
  test::CaptureWorld world;
  test::LoadCaptureString(Read(file), world);
  EXPECT_EQ(world.listener.Lines(LogBox::kLstat).back(), "2026-12-13 02:15:00: a");
}

// The frames of a pass: telemetry of both kinds, every bulletin box, digipeated traffic, binary
// fields with FEND and FESC bytes, and frames that are none of these.
std::vector<std::string> PassFrames() {
  std::vector<std::string> frames;
  // Six TLM1 and TLM2 pairs, with FEND and FESC bytes in their words and last field, make the
  // twelve telemetry frames.
  for (int i = 0; i < 6; ++i) {
    std::vector<uint16_t> w1 = test::RampWords(72, static_cast<uint16_t>(i * 11));
    w1[3] = 0xC0DB;
    frames.push_back(test::Tlm1Frame(0x5A000000u + i, w1, 0xC0));
    frames.push_back(test::Tlm2Frame(0x5A000000u + i, test::RampWords(63, 0xDBC0), 0xDB));
  }
  for (const char* dest : {"LSTAT", "KORVE-1", "TLMS-1", "BCR-1", "TIME-1", "LSTAT-1"}) {
    frames.push_back(test::Ax25Frame(dest, "QTV7-1", std::string("bulletin to ") + dest));
  }
  frames.push_back(test::Ax25Frame("PCTRL-1", "PCTRL", "power"));
  frames.push_back(test::Ax25Frame("QN1VOR-6", "QB2RT-7", "via the satellite", {"QTV7-1*"}));
  frames.push_back(test::Ax25Frame("LSTAT", "QTV7-1", "relayed bulletin", {"RELAY", "QTV7-1*"}));
  frames.push_back(test::Ax25Frame("APRS", "QB2RT-7", Bytes({0xC0, 0xDB, 0xDC, 0xDD})));
  frames.push_back(test::Ax25Frame("QN1VOR", "QB2RT-7", std::string(600, 'L')));  // past the buffer
  frames.push_back(test::Tlm1Frame(7, test::RampWords(72)).substr(0, 200));       // wrong length
  return frames;
}

TEST(LiveSessionTest, OpeningTheRecordingGivesWhatTheLiveViewShowed) {
  test::TestFolder dir;
  const fs::path folder = dir.path() / "passes";
  Rig rig({RecordTarget::Kind::kFolder, folder});
  ASSERT_TRUE(rig.session->CheckRecording().ok());
  const std::vector<std::string> frames = PassFrames();
  for (size_t i = 0; i < frames.size(); ++i) {
    rig.Frame(kStart + static_cast<int64_t>(i) * 400, frames[i]);
  }
  // EndPass finishes the file while the session still lives, so it can be loaded now.
  rig.session->EndPass();
  const std::vector<fs::path> files = Files(folder);
  ASSERT_EQ(files.size(), 1u);

  test::CaptureWorld opened;
  // The file is reloaded with LoadKissFile into fresh reader and stores. Lines, telemetry in
  // order, and the stores' counts must match what the live session passed to rig.load.
  ASSERT_TRUE(LoadKissFile(folder / files[0], opened.reader, opened.stores, opened.listener).ok());
  EXPECT_EQ(opened.listener.lines, rig.load.lines);
  ASSERT_EQ(opened.listener.telemetry.size(), rig.load.telemetry.size());
  EXPECT_EQ(opened.listener.telemetry.size(), 12u);
  for (size_t i = 0; i < rig.load.telemetry.size(); ++i) {
    const test::SeenTelemetry& live = rig.load.telemetry[i];
    const test::SeenTelemetry& file = opened.listener.telemetry[i];
    EXPECT_EQ(live.kind, file.kind);
    EXPECT_EQ(live.number, file.number);
    EXPECT_EQ(live.obc_time, file.obc_time);
    EXPECT_EQ(live.time_text, file.time_text);
    EXPECT_EQ(live.values, file.values);  // bit for bit
  }
  EXPECT_EQ(opened.stores.Tlm1Count, rig.stores.Tlm1Count);
  EXPECT_EQ(opened.stores.Tlm2Count, rig.stores.Tlm2Count);
  EXPECT_EQ(opened.listener.Lines(LogBox::kDigi).size(), 2u);
  EXPECT_EQ(opened.listener.TotalLines(), 2u + 7u);

  // What each frame was taken for.
  std::string kinds;
  // One letter per frame, the first of its route name, in PassFrames order. The twelve telemetry
  // frames come first, then five bulletins sharing a route, then LSTAT-1 routed like the last
  // three frames. After that come PCTRL-1 on the bulletin route, the frame via the satellite on a
  // route of its own, and the relayed bulletin back on the bulletin route.
  for (const LiveFrame& f : rig.events.frames) kinds += FrameRouteName(f.kind)[0];
  EXPECT_EQ(kinds,
            "tttttttttttt"
            "lllll"
            "o"
            "l"
            "d"
            "l"
            "o"
            "o"
            "o");
}

TEST(LiveSessionTest, NoiseBetweenStrayFendsIsNoFrameAndIsNotRecorded) {
  test::TestFolder dir;
  const fs::path folder = dir.path() / "passes";
  Rig rig({RecordTarget::Kind::kFolder, folder});
  ASSERT_TRUE(rig.session->CheckRecording().ok());
  for (std::string_view noise : {" Voil", "HTTP/1.1 200 OK\r\n\r\n<html>", "", "x"}) {
    rig.Frame(kStart, noise);
  }
  // Content that is not an AX.25 data frame, empty content included, is counted as ignored, is not
  // shown, and opens no pass file.
  EXPECT_EQ(rig.session->DataFrames(), 0u);
  EXPECT_EQ(rig.session->IgnoredFrames(), 4u);
  EXPECT_TRUE(rig.events.frames.empty());
  EXPECT_TRUE(!fs::exists(folder) || Files(folder).empty());
  rig.Frame(kStart, test::Ax25Frame("LSTAT", "QTV7-1", "up"));
  ASSERT_EQ(rig.events.frames.size(), 1u);
  // The first real frame after the noise gets seq 1, so ignored frames use up no sequence numbers.
  EXPECT_EQ(rig.events.frames[0].seq, 1u);
}

}  // namespace
}  // namespace tervalis
