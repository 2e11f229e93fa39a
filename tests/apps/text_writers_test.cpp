// The JSON and CSV writers of tervalis-cli, written to a file of the test's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "cli/csv_writer.h"
#include "cli/json_writer.h"
#include "support/cli_runner.h"

namespace tervalis::cli {
namespace {

using Layout = JsonWriter::Layout;

// What write puts on an Output.
std::string Written(const std::function<void(Output&)>& write) {
  // Output is given a real file descriptor, so the writers are exercised against a real file.
  test::TestFolder folder;
  const auto path = folder / "out";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  {
    // Output is flushed and destroyed inside this block, before the descriptor is closed, so
    // everything it buffered reaches the file first.
    Output out(fd);
    write(out);
    out.Flush();
  }
  ::close(fd);
  return test::ReadFile(path);
}

TEST(JsonWriterTest, ContainersPlaceTheirOwnCommasAndLines) {
  const std::string text = Written([](Output& out) {
    JsonWriter json(out);
    json.BeginObject();
    json.Key("n");
    json.Integer(-3);
    json.Key("empty");
    json.BeginArray();
    json.End();
    json.Key("rows");
    json.BeginArray();
    for (int i = 0; i < 2; ++i) {
      json.BeginObject(Layout::kInline);
      json.Key("v");
      json.BeginArray(Layout::kInline);
      json.Number(0.5);
      json.Null();
      // 1.0 / 0.0 is infinity, which JSON cannot hold. The expected text shows it written as null.
      json.Number(1.0 / 0.0);
      json.End();
      json.End();
    }
    json.End();
    json.End();
  });
  EXPECT_EQ(text,
            "{\n"
            "  \"n\": -3,\n"
            "  \"empty\": [],\n"
            "  \"rows\": [\n"
            "    {\"v\": [0.5, null, null]},\n"
            "    {\"v\": [0.5, null, null]}\n"
            "  ]\n"
            "}\n");
  // accept checks that the output is valid JSON, without building a value.
  EXPECT_TRUE(nlohmann::json::accept(text));
}

TEST(JsonWriterTest, StringsAreAlwaysValidUtf8) {
  struct Case {
    std::string bytes;
    std::string json;
  } const cases[] = {
      {"plain", "\"plain\""},
      {"M\xC3\xBCller \xE2\x82\xAC", "\"M\xC3\xBCller \xE2\x82\xAC\""},
      {"bad\xFF", "\"bad\xC3\xBF\""},                        // a lone byte reads as code page
      {"cut\xE2\x82", "\"cut\xC3\xA2\xE2\x80\x9A\""},        // a sequence cut short
      {"\xED\xA0\x80", "\"\xC3\xAD\xC2\xA0\xE2\x82\xAC\""},  // a surrogate is not UTF-8
      {"\xC0\xAF", "\"\xC3\x80\xC2\xAF\""},                  // nor an overlong form
      {"q\"\\\n\x01", "\"q\\\"\\\\\\n\\u0001\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const std::string text = Written([&](Output& out) { JsonWriter(out).String(c.bytes); });
    EXPECT_EQ(text, c.json);
    EXPECT_TRUE(nlohmann::json::accept(text));
  }
}

TEST(CsvWriterTest, TextCellsAreQuotedAndNeverAFormula) {
  struct Case {
    std::string cell;
    std::string csv;
  } const cases[] = {
      {"plain", "plain"},        {"a,b", "\"a,b\""}, {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"=1+2", "'=1+2"},         {"+1", "'+1"},      {"-1", "'-1"},
      {"@SUM(A1)", "'@SUM(A1)"}, {"\tx", "'\tx"},    {"\rx", "\"'\rx\""},
      {"=a,b", "\"'=a,b\""},     {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cell);
    EXPECT_EQ(Written([&](Output& out) { CsvWriter(out).Text(c.cell); }), c.csv);
  }
  // Numbers stay numbers, and the program's own column names stay as they are.
  EXPECT_EQ(Written([](Output& out) {
              CsvWriter csv(out);
              // Header writes the column name unchanged, although it starts with '+'. Rows end in
              // CRLF.
              csv.Header("+Y V (Volts)");
              csv.Number(-1.5);
              csv.Integer(-2);
              csv.Empty();
              csv.EndRow();
            }),
            "+Y V (Volts),-1.5,-2,\r\n");
}

}  // namespace
}  // namespace tervalis::cli
