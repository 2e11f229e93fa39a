/*
 * Tests the path text helpers for snapshot images. FileNamePart and FolderPart split at the last
 * slash or backslash. SnapshotImageName joins the image folder text to the input's file name, with
 * each lower-case "kss" replaced by "bmp" or ".bmp" appended when there is none.
 * ConvertedImageName turns that into the PNG name, and SamePathText is used to show the result
 * never names the input. ConverterArguments builds the argument list for the converter.
 */
#include "export/snapshot_naming.h"

#include <gtest/gtest.h>

namespace tervalis {
namespace {

// The folder keeps its trailing separator, so folder and name joined give the path back. A path
// ending in a separator has an empty name, and one with no separator is all name.
TEST(FileNamePart, FollowsTheLastSeparatorOfEitherKind) {
  struct Case {
    std::string_view path, name, folder;
  } const cases[] = {
      {"D:\\capture\\pass12.kss", "pass12.kss", "D:\\capture\\"},
      {"/home/op/pass12.kss", "pass12.kss", "/home/op/"},
      {"D:\\mixed/dir\\pass.kss", "pass.kss", "D:\\mixed/dir\\"},
      {"D:/mixed\\dir/pass.kss", "pass.kss", "D:/mixed\\dir/"},
      {"pass12.kss", "pass12.kss", ""},
      {"D:\\capture\\", "", "D:\\capture\\"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileNamePart(c.path), c.name) << c.path;
    EXPECT_EQ(FolderPart(c.path), c.folder) << c.path;
  }
}

TEST(SnapshotImageName, NamesTheBmpAndThePngTheConverterWrites) {
  struct Case {
    std::string_view image_path, current_file, bmp, png;
  } const cases[] = {
      {"C:\\IMAGES\\", "D:\\capture\\pass12.kss", "C:\\IMAGES\\pass12.bmp",
       "C:\\IMAGES\\pass12.png"},
      // Only the input's file name is used, and only it is changed.
      {"C:\\IMAGES\\", "D:\\kss\\pass12.kss", "C:\\IMAGES\\pass12.bmp", "C:\\IMAGES\\pass12.png"},
      {"D:\\kss\\", "D:\\capture\\pass12.kss", "D:\\kss\\pass12.bmp", "D:\\kss\\pass12.png"},
      {"/srv/kss_shots/", "/data/pass12.kss", "/srv/kss_shots/pass12.bmp",
       "/srv/kss_shots/pass12.png"},
      // Every "kss" of the name, left to right.
      {"C:\\IMAGES\\", "D:\\capture\\kss_pass12.kss", "C:\\IMAGES\\bmp_pass12.bmp",
       "C:\\IMAGES\\bmp_pass12.png"},
      {"C:\\IMAGES\\", "D:\\capture\\kssss.kss", "C:\\IMAGES\\bmpss.bmp", "C:\\IMAGES\\bmpss.png"},
      // A name without "." is used whole; the converter appends its extension.
      {"C:\\IMAGES\\", "D:\\capture\\kss0930", "C:\\IMAGES\\bmp0930", "C:\\IMAGES\\bmp0930.png"},
      // Joined as plain text, no separator inserted.
      {"C:\\IMAGES", "D:\\capture\\pass12.kss", "C:\\IMAGESpass12.bmp", "C:\\IMAGESpass12.png"},
      {"", "pass12.kss", "pass12.bmp", "pass12.png"},
      // Blanks stay; the converter gets the name as one argument.
      {"C:\\MY IMAGES\\", "D:\\my captures\\pass 12.kss", "C:\\MY IMAGES\\pass 12.bmp",
       "C:\\MY IMAGES\\pass 12.png"},
      // No lower-case "kss": ".bmp" is appended, so the input's own name is never taken.
      {"C:\\IMAGES\\", "D:\\capture\\PASS.KSS", "C:\\IMAGES\\PASS.KSS.bmp",
       "C:\\IMAGES\\PASS.KSS.png"},
      {"C:\\IMAGES\\", "D:\\capture\\pass.Kss", "C:\\IMAGES\\pass.Kss.bmp",
       "C:\\IMAGES\\pass.Kss.png"},
      {"C:\\IMAGES\\", "D:\\capture\\pass12.txt", "C:\\IMAGES\\pass12.txt.bmp",
       "C:\\IMAGES\\pass12.txt.png"},
      {"/data/", "/data/we171008", "/data/we171008.bmp", "/data/we171008.png"},
      {"/data/", "/data/pass12.bmp", "/data/pass12.bmp.bmp", "/data/pass12.bmp.png"},
      // The PNG takes the place of the last extension of the file name only.
      {"/shots.v2/", "/data/pass.12.kss", "/shots.v2/pass.12.bmp", "/shots.v2/pass.12.png"},
      {"/shots.v2/", "/data/kss", "/shots.v2/bmp", "/shots.v2/bmp.png"},
  };
  // Trace for "kssss.kss": matches are taken left to right without overlap, "kss", "ss.", "kss",
  // giving "bmpss.bmp", whose last extension becomes ".png".
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.image_path) + " + " + std::string(c.current_file));
    const std::optional<std::string> bmp = SnapshotImageName(c.image_path, c.current_file);
    ASSERT_TRUE(bmp.has_value());
    EXPECT_EQ(*bmp, c.bmp);
    EXPECT_EQ(ConvertedImageName(*bmp), c.png);
  }
}

// Each case would name the input if the rule were applied carelessly. For example, "/data/.bmp"
// has no "kss", so ".bmp" is appended, giving "/data/.bmp.bmp".
TEST(SnapshotImageName, NeverNamesTheInputItself) {
  struct Case {
    std::string_view image_path, current_file;
  } const cases[] = {
      {"D:\\capture\\", "D:\\capture\\pass12.kss"},
      {"D:\\capture\\", "D:\\capture\\PASS.KSS"},
      {"/data/", "/data/we171008"},
      {"", "pass12.txt"},
      {"/data/", "/data/.bmp"},
      {"/data/./", "/data/pass.bmp"},
      {"/data/sub/../", "/data/kss.bmp"},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> bmp = SnapshotImageName(c.image_path, c.current_file);
    ASSERT_TRUE(bmp.has_value()) << c.current_file;
    // Compared through SamePathText, so "./" and "sub/../" in the folder cannot hide a match.
    EXPECT_FALSE(SamePathText(*bmp, c.current_file)) << *bmp;
  }
}

// An empty input or one ending in a separator has no file name, so no image name is given.
TEST(SnapshotImageName, RefusesAnInputWithoutAFileName) {
  EXPECT_EQ(SnapshotImageName("C:\\IMAGES\\", ""), std::nullopt);
  EXPECT_EQ(SnapshotImageName("C:\\IMAGES\\", "D:\\capture\\"), std::nullopt);
}

// Either separator matches the other, doubled separators count as one, "." drops out and ".."
// removes the segment before it; letter case still counts.
TEST(SamePathText, SeesOneFileThroughEitherSeparatorAndDotSegments) {
  struct Case {
    std::string_view a, b;
    bool same;
  } const cases[] = {
      {"D:\\capture\\pass12.bmp", "D:\\capture\\pass12.bmp", true},
      {"D:\\capture\\pass12.bmp", "D:/capture/pass12.bmp", true},
      {"/data/./pass.bmp", "/data/pass.bmp", true},
      {"/data/sub/../pass.bmp", "/data/pass.bmp", true},
      {"/data//pass.bmp", "/data/pass.bmp", true},
      {"/data/pass.bmp", "/data/pass.kss", false},
      {"/data/PASS.bmp", "/data/pass.bmp", false},
      {"/data/pass.bmp", "/other/pass.bmp", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SamePathText(c.a, c.b), c.same) << c.a << " vs " << c.b;
  }
}

// The image path is the last element and stays whole despite its blanks, so no shell quoting is
// involved.
TEST(ConverterArguments, AreTheFixedOptionsThenTheImageAsOneArgument) {
  const std::vector<std::string> expected = {"-out",
                                             "png",
                                             "-transpcolor",
                                             "240",
                                             "240",
                                             "240",
                                             "-colors",
                                             "256",
                                             "-quiet",
                                             "-D",
                                             "C:\\MY IMAGES\\pass 12.bmp"};
  EXPECT_EQ(ConverterArguments("C:\\MY IMAGES\\pass 12.bmp"), expected);
  // The program name is fixed text, not taken from any setting.
  EXPECT_EQ(kConverterProgram, "nconvert");
}

}  // namespace
}  // namespace tervalis
