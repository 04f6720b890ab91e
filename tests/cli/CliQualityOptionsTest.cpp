/*
 * Covers the options that trade picture quality against file size: palette, dithering, optimizing,
 * the combined --quality setting, --lossy and the --max-size limit. Each test calls
 * ParseCliOptions directly and compares the fields, or expects a CliUsageError. The central rule
 * is that --quality fills in several fields at once, while an option given by name keeps its own
 * value. The help text is searched as well, so that an option cannot work and go unmentioned.
 */
#include <gtest/gtest.h>

#include "app/cli/CliOptions.h"

using namespace kelvane;

TEST(CliQualityOptions, PaletteDitherAndOptimize) {
  const auto plain = ParseCliOptions({"f.avi"});
  EXPECT_EQ(plain.Palette, PaletteKind::Popularity);
  EXPECT_EQ(plain.Dither, DitherKind::None);
  EXPECT_FALSE(plain.Optimize);

  // The rows vary the spelling and the place of the film, which comes last in the third one. The
  // last row asks for the defaults by name and must give the same result as leaving them out.
  const struct {
    std::vector<std::string> args;
    PaletteKind palette;
    DitherKind dither;
    bool optimize;
  } cases[] = {
      {{"f.avi", "--palette", "median-cut"}, PaletteKind::MedianCut, DitherKind::None, false},
      {{"f.avi", "--palette=refined", "--dither", "ordered"},
       PaletteKind::Refined,
       DitherKind::Ordered,
       false},
      {{"--palette", "film", "--dither=diffusion", "--optimize", "f.avi"},
       PaletteKind::Film,
       DitherKind::Diffusion,
       true},
      {{"f.avi", "--palette", "popularity", "--dither", "none"},
       PaletteKind::Popularity,
       DitherKind::None,
       false},
  };
  for (const auto& c : cases) {
    const auto o = ParseCliOptions(c.args);
    EXPECT_EQ(o.Palette, c.palette);
    EXPECT_EQ(o.Dither, c.dither);
    EXPECT_EQ(o.Optimize, c.optimize);
  }

  // Four kinds of mistake: an unknown palette, a missing value, an unknown dither and a value
  // given to a switch that takes none.
  for (const std::vector<std::string>& bad :
       std::vector<std::vector<std::string>>{{"f.avi", "--palette", "octree"},
                                             {"f.avi", "--palette"},
                                             {"f.avi", "--dither", "random"},
                                             {"f.avi", "--optimize=yes"}}) {
    EXPECT_THROW(ParseCliOptions(bad), CliUsageError) << bad[1];
  }
}

TEST(CliQualityOptions, HelpNamesTheChoices) {
  const std::string help = CliHelpText();
  // Each word is looked for on its own, so the layout and order of the help text may change
  // freely.
  for (const char* word : {"--palette", "median-cut", "refined", "film", "--dither", "ordered",
                           "diffusion", "--optimize"}) {
    EXPECT_NE(help.find(word), std::string::npos) << word;
  }
}

TEST(CliQualityOptions, QualityChoosesTogetherAndExplicitOptionsWin) {
  // The point of comparison: --optimize alone leaves both distances at zero and does not follow
  // drift.
  const auto plain = ParseCliOptions({"f.avi", "--optimize"});
  EXPECT_EQ(plain.Stillness, 0.0f);
  EXPECT_EQ(plain.Lossy, 0.0f);

  // The top quality still turns on the film palette, drift and optimizing, but allows no distance
  // from the exact picture.
  const auto exact = ParseCliOptions({"f.avi", "--quality", "100"});
  EXPECT_EQ(exact.Palette, PaletteKind::Film);
  EXPECT_TRUE(exact.FollowDrift);
  EXPECT_FALSE(plain.FollowDrift);
  EXPECT_TRUE(exact.Optimize);
  EXPECT_EQ(exact.Stillness, 0.0f);
  EXPECT_EQ(exact.Lossy, 0.0f);

  // Lower quality, larger distances: each step down lets at least as much through.
  float stillness = 0, lossy = 0;
  // Each pass compares with the values of the quality one higher, starting from zero. Equal
  // neighbours pass, so an option that never moved would too; the two checks after the loop rule
  // that out.
  for (int q = 100; q >= 1; --q) {
    const auto o = ParseCliOptions({"f.avi", "--quality=" + std::to_string(q)});
    EXPECT_GE(o.Stillness, stillness) << q;
    EXPECT_GE(o.Lossy, lossy) << q;
    stillness = o.Stillness;
    lossy = o.Lossy;
  }
  EXPECT_GT(stillness, 0.0f);
  EXPECT_GT(lossy, 0.0f);

  // Lossy is asked to be 0, which must count as given and not as unset. Stillness is not named, so
  // it keeps the nonzero value that quality 50 chose. Naming a palette also turns drift off.
  const auto own =
      ParseCliOptions({"f.avi", "--quality", "50", "--palette", "refined", "--lossy", "0"});
  EXPECT_EQ(own.Palette, PaletteKind::Refined);
  EXPECT_FALSE(own.FollowDrift);
  // A film palette asked for is one palette, whatever the film does.
  EXPECT_FALSE(ParseCliOptions({"f.avi", "--quality", "90", "--palette", "film"}).FollowDrift);
  EXPECT_EQ(own.Lossy, 0.0f);
  EXPECT_GT(own.Stillness, 0.0f);
  EXPECT_EQ(ParseCliOptions({"--lossy=7", "f.avi"}).Lossy, 7.0f);

  // 0 and 101 lie just outside the 1 to 100 that the loop above accepts.
  for (const std::vector<std::string>& bad :
       std::vector<std::vector<std::string>>{{"f.avi", "--quality", "0"},
                                             {"f.avi", "--quality", "101"},
                                             {"f.avi", "--quality", "high"},
                                             {"f.avi", "--lossy", "-1"},
                                             {"f.avi", "--lossy", "51"},
                                             {"f.avi", "--lossy"}}) {
    // The last word is printed too, since several rows share the same option.
    EXPECT_THROW(ParseCliOptions(bad), CliUsageError) << bad[1] << " " << bad.back();
  }
  const std::string help = CliHelpText();
  for (const char* word : {"--quality", "--lossy", "Quality:"})
    EXPECT_NE(help.find(word), std::string::npos) << word;
}

TEST(CliQualityOptions, MaxSizeReadsSizesAndRefusesNonsense) {
  // Plain suffixes count in thousands and those with an i in 1024s: 1.5M is 1500000, but 2Mi is 2
  // x 1024 x 1024 = 2097152. The 3GB row does not fit a signed 32-bit number, hence the 64-bit
  // field.
  const struct {
    const char* text;
    std::uint64_t bytes;
  } sizes[] = {{"10M", 10000000}, {"500k", 500000},     {"1.5M", 1500000},   {"2Mi", 2097152},
               {"64KiB", 65536},  {"2000000", 2000000}, {"3GB", 3000000000}, {"1k", 1000}};
  for (const auto& s : sizes) {
    const auto o = ParseCliOptions({"f.avi", "--max-size", s.text});
    EXPECT_EQ(o.MaxSize, s.bytes) << s.text;
    // Zero means that no quality was chosen; it cannot be typed, as --quality 0 is refused.
    EXPECT_EQ(o.Quality, 0);
  }
  EXPECT_EQ(ParseCliOptions({"f.avi", "--max-size=4M"}).MaxSize, 4000000u);
  // A bare number is a count of bytes, so 500 is refused for its amount, not its form, while 1k
  // passes above. The words nan and inf are there because the standard library's number readers
  // accept them.
  for (const char* bad : {"10X", "0", "-5M", "500", "M", "", "1.5.2M", "nan", "inf"})
    EXPECT_THROW(ParseCliOptions({"f.avi", "--max-size", bad}), CliUsageError) << bad;
  // Either option is accepted alone; only the pair is refused.
  EXPECT_THROW(ParseCliOptions({"f.avi", "--max-size", "1M", "--quality", "50"}), CliUsageError);
  EXPECT_NE(CliHelpText().find("--max-size"), std::string::npos);
}
