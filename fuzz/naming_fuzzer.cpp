// Fuzz target: the names derived from the input path for snapshots and reports, and the text
// report's padding, on arbitrary paths and texts.
#include <cstdint>
#include <string>
#include <string_view>

#include "export/report_path.h"
#include "export/snapshot_naming.h"
#include "export/tlm_report.h"
#include "fuzz_check.h"

namespace {

size_t Utf8Length(std::string_view text) {
  size_t count = 0;
  for (unsigned char byte : text) {
    if ((byte & 0xC0) != 0x80) ++count;
  }
  return count;
}

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// Splits the input at its first NUL byte: image path before it, input path after it.
void SplitAtNul(std::string_view bytes, std::string_view& first, std::string_view& second) {
  const size_t nul = bytes.find('\0');
  first = bytes.substr(0, nul);
  second = nul == std::string_view::npos ? std::string_view() : bytes.substr(nul + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tervalis;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string_view image_path, current_file;
  SplitAtNul(bytes, image_path, current_file);

  // The snapshot never takes the input's own name, with the configured prefix or with the
  // input's own folder as prefix.
  const std::string_view name = FileNamePart(current_file);
  const std::string_view folder = FolderPart(current_file);
  FUZZ_CHECK(std::string(folder) + std::string(name) == current_file);
  FUZZ_CHECK(name.find_first_of("/\\") == std::string_view::npos);
  for (std::string_view prefix : {image_path, folder}) {
    const auto snapshot = SnapshotImageName(prefix, current_file);
    if (name.empty()) FUZZ_CHECK(!snapshot);
    if (snapshot) {
      FUZZ_CHECK(*snapshot != current_file);
      FUZZ_CHECK(snapshot->rfind(prefix, 0) == 0);
      const std::string png = ConvertedImageName(*snapshot);
      FUZZ_CHECK(EndsWith(png, ".png"));
      FUZZ_CHECK(png.rfind(FolderPart(*snapshot), 0) == 0);
    }
  }

  // The report path never equals the input; one that would be the input is refused.
  const ReportPathResult report = ReportPathFor(current_file);
  if (current_file.empty()) {
    FUZZ_CHECK(report.status == ReportPathStatus::kNoInputFile);
    FUZZ_CHECK(report.path.empty());
  } else {
    FUZZ_CHECK(report.status != ReportPathStatus::kNoInputFile);
    FUZZ_CHECK(EndsWith(report.path, ".tlm"));
    FUZZ_CHECK(report.path.rfind(folder, 0) == 0);
    if (report.status == ReportPathStatus::kOk) FUZZ_CHECK(report.path != current_file);
  }

  // PadRight never shortens, and pads to exactly the width when the text is shorter.
  const int16_t width = size >= 2 ? static_cast<int16_t>(data[0] | data[1] << 8) : 0;
  const std::string padded = PadRight(bytes, width);
  FUZZ_CHECK(padded.rfind(bytes, 0) == 0);
  FUZZ_CHECK(padded.find_first_not_of(' ', bytes.size()) == std::string::npos);
  const size_t length = Utf8Length(bytes);
  FUZZ_CHECK(
      Utf8Length(padded) ==
      (width > 0 && length < static_cast<size_t>(width) ? static_cast<size_t>(width) : length));

  // The report has its 24 lines whatever the texts hold; texts without line ends add none.
  TlmReportTexts texts;
  size_t at = 0;
  auto next = [&](size_t n) {
    const std::string_view part = bytes.substr(std::min(at, size), n);
    at += n;
    return std::string(part);
  };
  for (int s = 0; s < kReportSlotCount; ++s) {
    texts.captions[s] = next(3);
    texts.values[s] = next(2);
    texts.units[s] = next(1);
  }
  texts.obc_time_text = next(size);
  const std::string report_text = TlmReportText(texts);
  FUZZ_CHECK(report_text.rfind(kReportTitle, 0) == 0);
  FUZZ_CHECK(EndsWith(report_text, "\r\n"));
  if (bytes.find_first_of("\r\n") == std::string_view::npos) {
    size_t lines = 0;
    for (size_t p = 0; (p = report_text.find("\r\n", p)) != std::string::npos; p += 2) ++lines;
    FUZZ_CHECK(lines == static_cast<size_t>(kReportLineCount));
  }
  return 0;
}
