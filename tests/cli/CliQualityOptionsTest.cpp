#include <gtest/gtest.h>

#include "app/cli/CliOptions.h"

using namespace kelvane;

TEST(CliQualityOptions, PaletteDitherAndOptimize) {
  const auto plain = ParseCliOptions({"f.avi"});
  EXPECT_EQ(plain.Palette, TPaletteKind::Popularity);
  EXPECT_EQ(plain.Dither, TDitherKind::None);
  EXPECT_FALSE(plain.Optimize);

  const struct {
    std::vector<std::string> args;
    TPaletteKind palette;
    TDitherKind dither;
    bool optimize;
  } cases[] = {
      {{"f.avi", "--palette", "median-cut"}, TPaletteKind::MedianCut, TDitherKind::None, false},
      {{"f.avi", "--palette=refined", "--dither", "ordered"},
       TPaletteKind::Refined,
       TDitherKind::Ordered,
       false},
      {{"--palette", "film", "--dither=diffusion", "--optimize", "f.avi"},
       TPaletteKind::Film,
       TDitherKind::Diffusion,
       true},
      {{"f.avi", "--palette", "popularity", "--dither", "none"},
       TPaletteKind::Popularity,
       TDitherKind::None,
       false},
  };
  for (const auto& c : cases) {
    const auto o = ParseCliOptions(c.args);
    EXPECT_EQ(o.Palette, c.palette);
    EXPECT_EQ(o.Dither, c.dither);
    EXPECT_EQ(o.Optimize, c.optimize);
  }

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
  for (const char* word : {"--palette", "median-cut", "refined", "film", "--dither", "ordered",
                           "diffusion", "--optimize"}) {
    EXPECT_NE(help.find(word), std::string::npos) << word;
  }
}
