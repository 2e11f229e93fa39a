#include "export/report_path.h"

#include <gtest/gtest.h>

namespace tervalis {
namespace {

TEST(ReportPathFor, CutsTheFileNameAtItsFirstDot) {
  struct Case {
    std::string_view current_file, report;
  } const cases[] = {
      {"D:\\capture\\pass12.kss", "D:\\capture\\pass12.tlm"},
      {"D:\\capture\\pass.12.kss", "D:\\capture\\pass.tlm"},
      // A folder's "." is never the cut: the report stays in the input's folder.
      {"D:\\sat.data\\pass12.kss", "D:\\sat.data\\pass12.tlm"},
      {"/home/op/sat.data/pass12.kss", "/home/op/sat.data/pass12.tlm"},
      {"D:\\sat.data/pass.12.kss", "D:\\sat.data/pass.tlm"},
      // A name without "." gets the extension appended.
      {"D:\\capture\\kss0930", "D:\\capture\\kss0930.tlm"},
      {"D:\\sat.data\\we171008", "D:\\sat.data\\we171008.tlm"},
      {"pass12.kss", "pass12.tlm"},
      {"D:\\my captures\\pass 12.kss", "D:\\my captures\\pass 12.tlm"},
      {"pass.tlm.kss", "pass.tlm"},
  };
  for (const Case& c : cases) {
    const ReportPathResult result = ReportPathFor(c.current_file);
    EXPECT_EQ(result.status, ReportPathStatus::kOk) << c.current_file;
    EXPECT_EQ(result.path, c.report) << c.current_file;
  }
}

TEST(ReportPathFor, RefusesToReplaceTheInput) {
  for (std::string_view input : {"D:\\capture\\pass.tlm", "/data/pass.tlm", "pass.tlm"}) {
    const ReportPathResult result = ReportPathFor(input);
    EXPECT_EQ(result.status, ReportPathStatus::kWouldOverwriteInput) << input;
    EXPECT_EQ(result.path, input);
  }
  // Only the exact name is the input; other names cut to a report beside it.
  EXPECT_EQ(ReportPathFor("/data/pass.TLM").status, ReportPathStatus::kOk);
  EXPECT_EQ(ReportPathFor("/data/pass.tlm.bak").status, ReportPathStatus::kOk);
}

TEST(ReportPathFor, NeedsAnInputFile) {
  const ReportPathResult result = ReportPathFor("");
  EXPECT_EQ(result.status, ReportPathStatus::kNoInputFile);
  EXPECT_EQ(result.path, "");
}

}  // namespace
}  // namespace tervalis
