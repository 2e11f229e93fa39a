/*
 * Registers the capture, wod and audio subcommands of simulate and runs them. Each keeps its
 * arguments as typed strings in a shared struct, and its run function parses them with ParseNumber
 * or ParseColumns before producing the file. Capture and WOD output streams from the simulator
 * into an atomic writer. Audio first gathers a capture's data frames, renders them as samples and
 * writes the WAV in one atomic step. A bad value or a failure ends as a CliFailure.
 */
#include "cli/simulate_command.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <functional>
#include <memory>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "capture/kiss_reader.h"
#include "cli/cli_support.h"
#include "export/atomic_file.h"
#include "sim/air_audio.h"
#include "sim/simulator.h"

namespace tervalis::cli {
namespace {

// Upper limits that keep a mistyped number from filling the disk.
constexpr int64_t kMaxPasses = 10000;
// These caps bound the size of the written file, while the lower limit of 0 still lets --frames
// and --records ask for none.
constexpr int64_t kMaxFrames = 100'000'000;
constexpr int64_t kMaxRecords = 100'000'000;

// Joins the default slots with commas: slots 1, 2 and 5 give "1,2,5". The same text serves as the
// --columns default and appears in its help.
std::string DefaultColumns() {
  std::string text;
  for (uint8_t slot : kDefaultWodColumns) text += (text.empty() ? "" : ",") + std::to_string(slot);
  return text;
}

// The arguments of one subcommand, as typed; they are checked when the subcommand runs.
struct CaptureArgs {
  std::string out;
  std::string passes = "1";
  std::string frames = "300";
  std::string seed = "1";
};

struct WodArgs {
  std::string out;
  std::string columns = DefaultColumns();
  std::string records = "500";
  std::string start = "2017-10-08T12:00:00";
  std::string seed = "1";
};

[[noreturn]] void Fail(const std::string& message) { throw CliFailure(message); }

template <typename T>
T ParseNumber(std::string_view text, std::string_view name, T lo, T hi) {
  T value{};
  // The end check refuses trailing text, so "12x" fails, and text that starts with no digit, such
  // as "", " 12" or "+3", fails as well. A number beyond T, such as "300" for a column slot, sets
  // ec.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < lo || value > hi) {
    Fail(std::string(name) + " must be a whole number from " + std::to_string(lo) + " to " +
         std::to_string(hi) + ", not \"" + DisplayText(text) + "\"");
  }
  return value;
}

std::vector<uint8_t> ParseColumns(std::string_view text) {
  std::vector<uint8_t> slots;
  while (true) {
    const size_t comma = text.find(',');
    // Each piece between commas is parsed on its own. An empty piece, as in "1,,2" or a trailing
    // comma, fails, and so does an empty --columns.
    slots.push_back(ParseNumber<uint8_t>(text.substr(0, comma), "a column slot", 0, 255));
    // A substr count of npos takes the rest, so the last piece is parsed before the loop ends.
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return slots;
}

// Writes the file through the atomic writer as the simulator produces it, so that a failed or
// interrupted run leaves neither a partial file nor a changed old one.
void WriteAtomically(const std::string& out, const std::function<void(std::ostream&)>& write) {
  AtomicWriter writer;
  Status status = writer.Open(out);
  if (status.ok()) {
    AtomicWriterBuf buffer(writer);
    std::ostream stream(&buffer);
    try {
      write(stream);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception& e) {
      // The simulator refuses settings it cannot honour; the writer removes its file.
      throw CliFailure(e.what());
    }
    // Errors met inside the stream surface through Finish, and Commit runs only when both the open
    // and the buffer succeeded.
    status = buffer.Finish();
  }
  if (status.ok()) status = writer.Commit();
  // The qualified name reaches the path-and-status Fail. Inside this namespace, the unqualified
  // name finds only the local one-argument Fail.
  if (!status.ok()) cli::Fail(out, status);
}

struct AudioArgs {
  std::string out;
  std::string from;
  std::string baud = "1200";
  std::string rate = "48000";
};

// The data records of a capture as the capture reader reads them: their content, the AX.25
// frame without its check sequence.
std::vector<std::string> CaptureFrames(const std::string& path) {
  ByteSource in;
  if (!in.OpenFile(path)) Fail(path + ": " + in.Error());
  auto state = std::make_unique<KissReaderState>();
  std::vector<std::string> frames;
  do {
    // In a do-while loop, continue jumps to the Eof test, so a read that yields no frame still
    // reaches the end check.
    if (!ReadKissFrame(in, *state)) continue;
    // Timestamp records are left out, so only data frames are sent.
    if (state->FrameBuffer[1] == kiss::kTimestampCommand) continue;
    // With FrameLength 20, min(19, kFrameBufferSize) − 1 gives 18 bytes copied from index 2. A
    // FrameLength of 2 or less gives nothing and is skipped.
    const int64_t content = std::min<int64_t>(state->FrameLength - 1, kFrameBufferSize) - 1;
    if (content <= 0) continue;
    frames.emplace_back(reinterpret_cast<const char*>(&state->FrameBuffer[2]),
                        static_cast<size_t>(content));
  } while (!in.Eof());
  // Reaching the end of the file is not an error here, while an error the source reports fails the
  // run.
  if (!in.Error().empty()) Fail(path + ": " + in.Error());
  return frames;
}

void RunAudio(const AudioArgs& args) {
  const int baud = ParseNumber<int>(args.baud, "--baud", 1200, 9600);
  // The range check alone would let values such as 4800 through, and this exact check refuses
  // them.
  if (baud != 1200 && baud != 9600) Fail("--baud must be 1200 or 9600, not \"" + args.baud + "\"");
  const int rate = ParseNumber<int>(args.rate, "--rate", 8000, 192000);
  // At 9600 baud at least four samples per symbol are needed, so 4 × 9600 = 38400. At 1200 baud
  // any rate from 8000 is accepted.
  if (baud == 9600 && rate < 4 * 9600) Fail("--rate must be at least 38400 for 9600 baud");
  const std::vector<std::string> frames = CaptureFrames(args.from);
  const std::vector<int16_t> samples =
      AirAudio(frames, baud == 1200 ? AirModem::kAfsk1200 : AirModem::kG3ruh9600, rate);
  const std::filesystem::path inputs[] = {args.from};
  const Status status = WriteFileAtomically(args.out, WavFile(samples, rate), inputs);
  if (!status.ok()) cli::Fail(args.out, status);
}

void RunCapture(const CaptureArgs& args) {
  CaptureSimOptions options;
  // The upper limit of 10000 fits an int, so the narrowing keeps the value.
  options.passes = static_cast<int>(ParseNumber<int64_t>(args.passes, "--passes", 1, kMaxPasses));
  options.frames = ParseNumber<int64_t>(args.frames, "--frames", 0, kMaxFrames);
  options.seed = ParseNumber<uint64_t>(args.seed, "--seed", 0, UINT64_MAX);
  // The lambda captures options by reference, and WriteAtomically calls it before it returns.
  WriteAtomically(args.out, [&](std::ostream& out) { SimulateCapture(out, options); });
}

void RunWod(const WodArgs& args) {
  WodSimOptions options;
  options.columns = ParseColumns(args.columns);
  options.records = ParseNumber<int64_t>(args.records, "--records", 0, kMaxRecords);
  options.seed = ParseNumber<uint64_t>(args.seed, "--seed", 0, UINT64_MAX);
  const std::optional<int64_t> start = ParseIsoDateTime(args.start);
  if (!start) {
    Fail("--start must be a UTC time YYYY-MM-DDThh:mm:ss from 1970 to 2038-01-19T03:14:07, not \"" +
         DisplayText(args.start) + "\"");
  }
  options.start_time = *start;
  WriteAtomically(args.out, [&](std::ostream& out) { SimulateWod(out, options); });
}

}  // namespace

void AddSimulateCommand(CLI::App& app) {
  CLI::App* simulate = app.add_subcommand("simulate", "Write simulated telemetry files");
  // With one subcommand required, a bare "simulate" is a parse error.
  simulate->require_subcommand(1);

  // The struct is shared with the callback so that it lives on after this function, until CLI11
  // fills it and runs the callback.
  auto capture = std::make_shared<CaptureArgs>();
  CLI::App* capture_cmd =
      simulate->add_subcommand("capture", "Write a simulated KISS capture of ground passes");
  capture_cmd->add_option("OUT", capture->out, "Capture file to write (*.kss)")->required();
  capture_cmd->add_option("--passes", capture->passes, "Ground passes (default 1)");
  capture_cmd->add_option("--frames", capture->frames, "Data frames in all (default 300)");
  capture_cmd->add_option("--seed", capture->seed, "Random seed (default 1)");
  capture_cmd->callback([capture] { RunCapture(*capture); });

  auto wod = std::make_shared<WodArgs>();
  CLI::App* wod_cmd = simulate->add_subcommand("wod", "Write a simulated whole-orbit data file");
  wod_cmd->add_option("OUT", wod->out, "WOD file to write (we*)")->required();
  wod_cmd->add_option(
      "--columns", wod->columns,
      "Channel slots of the columns, comma separated (default " + wod->columns + ")");
  wod_cmd->add_option("--records", wod->records, "Records, 10 s apart (default 500)");
  wod_cmd->add_option("--start", wod->start,
                      "UTC time of the first record, YYYY-MM-DDThh:mm:ss (default "
                      "2017-10-08T12:00:00)");
  wod_cmd->add_option("--seed", wod->seed, "Random seed (default 1)");
  wod_cmd->callback([wod] { RunWod(*wod); });

  auto audio = std::make_shared<AudioArgs>();
  CLI::App* audio_cmd = simulate->add_subcommand(
      "audio", "Write a capture's data frames as on-air audio (16-bit mono WAV)");
  audio_cmd->add_option("OUT", audio->out, "WAV file to write")->required();
  audio_cmd->add_option("--from", audio->from, "Capture file whose frames to send")->required();
  audio_cmd->add_option("--baud", audio->baud,
                        "1200 (Bell 202 AFSK) or 9600 (scrambled baseband); default 1200");
  audio_cmd->add_option("--rate", audio->rate, "Samples per second (default 48000)");
  audio_cmd->callback([audio] { RunAudio(*audio); });
}

}  // namespace tervalis::cli
