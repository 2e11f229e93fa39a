/*
 * Builds DecodedPass values from two sources, so the live tests can compare them. FileLoadOf loads
 * a capture the way a file is loaded and turns each telemetry frame into a key and each log line
 * into text. NdjsonOf does the same from the CLI's parsed NDJSON objects. Both use TelemetryKey
 * and WithoutTime, so the same pass gives equal values whatever its capture times.
 * ShortPassCapture supplies the capture both sides decode, and ReadWhole reads the files a run
 * leaves behind.
 */
#include "live_feed_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "model/win1252.h"
#include "sim/simulator.h"
#include "support/capture_builders.h"

namespace tervalis::test {
namespace {

// Drops everything up to and including the first ": ", the capture time that starts each line. The
// colons inside the time have no space after them, so "12:00:00: a" gives "a". A line with no ": "
// is kept whole.
std::string WithoutTime(std::string_view line) {
  const size_t colon = line.find(": ");
  return std::string(colon == std::string_view::npos ? line : line.substr(colon + 2));
}

std::string TelemetryKey(std::string_view kind, int64_t record, int64_t obc,
                         const std::vector<double>& values) {
  std::string key = std::string(kind) + " " + std::to_string(record) + " " + std::to_string(obc);
  char text[32];
  for (double v : values) {
    // 17 significant digits tell any two distinct finite doubles apart, so equal keys mean equal
    // values.
    std::snprintf(text, sizeof text, " %.17g", v);
    key += text;
  }
  return key;
}

}  // namespace

void ExpectSamePass(const DecodedPass& actual, const DecodedPass& expected) {
  EXPECT_EQ(actual.telemetry.size(), expected.telemetry.size());
  for (size_t i = 0; i < std::min(actual.telemetry.size(), expected.telemetry.size()); ++i) {
    EXPECT_EQ(actual.telemetry[i], expected.telemetry[i]) << "telemetry frame " << i;
  }
  for (int box = 0; box < kLogBoxCount; ++box) {
    EXPECT_EQ(actual.lines[box], expected.lines[box]) << kLogBoxCaptions[box];
  }
}

DecodedPass FileLoadOf(std::string_view capture) {
  CaptureWorld world;
  LoadCaptureString(capture, world);
  DecodedPass pass;
  for (const SeenTelemetry& t : world.listener.telemetry) {
    pass.telemetry.push_back(
        TelemetryKey(t.kind == FrameKind::kTlm1 ? "tlm1" : "tlm2", t.number, t.obc_time, t.values));
  }
  for (int box = 0; box < kLogBoxCount; ++box) {
    for (const std::string& line : world.listener.lines[box]) {
      pass.lines[box].push_back(WithoutTime(Win1252ToUtf8(line)));
    }
  }
  return pass;
}

DecodedPass NdjsonOf(const std::vector<nlohmann::json>& frames) {
  DecodedPass pass;
  // Maps a box caption back to its index; an unknown caption falls back to box 0.
  auto box_of = [](const std::string& caption) {
    for (int b = 0; b < kLogBoxCount; ++b) {
      if (kLogBoxCaptions[b] == caption) return b;
    }
    return 0;
  };
  for (const nlohmann::json& f : frames) {
    const std::string kind = f.at("kind");
    if (kind == "tlm1" || kind == "tlm2") {
      pass.telemetry.push_back(
          TelemetryKey(kind, f.at("record"), f.at("obc_time"), f.at("values")));
    }
    // A frame carries either a lines array, each entry with its own box, or one line and box at
    // its top level. The array is checked first.
    if (f.contains("lines")) {
      for (const auto& l : f.at("lines")) {
        pass.lines[box_of(l.at("box"))].push_back(WithoutTime(l.at("line").get<std::string>()));
      }
    } else if (f.contains("line")) {
      pass.lines[box_of(f.at("box"))].push_back(WithoutTime(f.at("line").get<std::string>()));
    }
  }
  return pass;
}

std::string ShortPassCapture(int sim_frames) {
  std::ostringstream sim;
  SimulateCapture(sim, {.passes = 1, .frames = sim_frames, .seed = 7});
  std::string capture = sim.str();
  // The hand-built records put FEND and FESC bytes into the telemetry words, record numbers and
  // other fields. Recording and deframing must therefore escape and unescape them correctly.
  std::vector<uint16_t> words = RampWords(72, 0xC0DB);
  words[5] = 0xDBC0;
  capture += Tlm1Record(0x5A0000C0u, words, 0xC0);
  capture += Tlm2Record(0x5A00DB00u, RampWords(63, 0xDBDB), 0xDB);
  capture += BulletinRecord("LSTAT", "binary \xC0\xDB\xDC\xDD end");
  capture += DigipeatedRecord("QN1VOR-6", "QB2RT-7", {"RELAY", "QTV7-1*"}, "two hops \xC0");
  capture += FrameRecord("APRS", "QB2RT-7", "routed nowhere");
  return capture;
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Binary mode returns the bytes unchanged; a file that cannot be opened gives an empty string.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace tervalis::test
