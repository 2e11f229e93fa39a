#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace CLI {
class App;
}

namespace tervalis::cli {

/// The writers of one decoded file, one per output format.
struct FormatWriters {
  std::function<void(std::string_view bytes)> json;
  std::function<void(std::string_view bytes)> csv;
  std::function<void(std::string_view bytes)> text;
};

/// Adds `FILE` and `--format json|csv|text` to a subcommand.
void AddFileAndFormat(CLI::App& command, std::string& file, std::string& format,
                      const std::string& file_help);

/// Reads the input file and runs the writer of the chosen format; throws CliFailure for input
/// that cannot be read.
void WriteFormatted(const std::string& file, const std::string& format,
                    const FormatWriters& writers);

/// A failure the tool reports on stderr in one line, exiting with status 2.
class CliFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Reads a whole file; throws CliFailure naming the file and the reason when it cannot.
std::string ReadInputFile(const std::string& path);

/// A CSV field, quoted when it holds a separator, a quote or a line break.
std::string CsvField(std::string_view text);

/// Windows-1252 bytes as UTF-8 for a terminal: control characters become visible symbols,
/// so a capture's bytes can never drive the terminal.
std::string TerminalText(std::string_view bytes);

/// "2017-10-08T12:00:00Z" for seconds since 1970.
std::string IsoUtc(long long seconds);

/// A column header: the caption without its leading blanks and, when it has one, the unit.
std::string ColumnName(std::string_view caption, std::string_view unit);

}  // namespace tervalis::cli
