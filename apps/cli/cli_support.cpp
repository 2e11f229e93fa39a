#include "cli/cli_support.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "model/time_helpers.h"
#include "model/win1252.h"

namespace tervalis::cli {

std::string ReadInputFile(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) throw CliFailure(path + ": is a directory");
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) throw CliFailure(path + ": " + std::generic_category().message(errno));
  std::string bytes;
  char chunk[1 << 16];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.append(chunk, n);
  const bool failed = std::ferror(f) != 0;
  const int err = errno;
  std::fclose(f);
  if (failed) throw CliFailure(path + ": " + std::generic_category().message(err));
  return bytes;
}

void AddFileAndFormat(CLI::App& command, std::string& file, std::string& format,
                      const std::string& file_help) {
  command.add_option("FILE", file, file_help)->required();
  command.add_option("--format", format, "Output format")
      ->check(CLI::IsMember({"json", "csv", "text"}))
      ->capture_default_str();
}

void WriteFormatted(const std::string& file, const std::string& format,
                    const FormatWriters& writers) {
  const std::string bytes = ReadInputFile(file);
  if (format == "csv") {
    writers.csv(bytes);
  } else if (format == "text") {
    writers.text(bytes);
  } else {
    writers.json(bytes);
  }
  std::fflush(stdout);
}

std::string CsvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char ch : text) {
    if (ch == '"') out += '"';
    out += ch;
  }
  out += '"';
  return out;
}

std::string TerminalText(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char b : bytes) {
    char32_t cp = Win1252ToCodePoint(b);
    if (cp < 0x20) {
      cp += 0x2400;  // control pictures
    } else if (cp == 0x7F) {
      cp = 0x2421;
    } else if (cp >= 0x80 && cp < 0xA0) {
      cp = 0xFFFD;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

std::string IsoUtc(long long seconds) {
  std::string text = FormatIsoDateTime(UnixToDate(seconds));
  text[10] = 'T';
  return text + "Z";
}

std::string ColumnName(std::string_view caption, std::string_view unit) {
  const size_t first = caption.find_first_not_of(' ');
  std::string name(first == std::string_view::npos ? std::string_view{} : caption.substr(first));
  if (!unit.empty()) {
    name += " (";
    name += unit;
    name += ')';
  }
  return name;
}

}  // namespace tervalis::cli
