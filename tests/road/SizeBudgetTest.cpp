// A GIF within a budget of bytes: the quality search in the road, the search for a smaller
// picture when no quality fits, and what the road keeps and says when nothing fits.
#include <gtest/gtest.h>

#include <cmath>

#include "app/road/ConversionRoad.h"
#include "app/road/SizeBudget.h"
#include "road/RoadFixture.h"

using namespace kelvane;
using namespace kelvane::roadtest;

namespace {

// The search over a film of its own: the settings, the road and the film opened.
struct Search {
  ConversionSettings settings;
  TConversionRoad road{settings};
  explicit Search(int frames = 20) { road.OpenFilm(MarkedFilm(frames)); }

  BudgetFit Within(std::uint64_t budget,
                   bool scale = false,
                   TStream* output = nullptr,
                   int threads = 1) {
    TRunOptions run;
    run.MaxBytes = budget;
    run.ScaleToFit = scale;
    run.EncodeWhileCapturing = true;
    // One encoder unless asked: a try past the budget stops a few frames after it passes it,
    // so that the last try may have fewer frames than the one kept.
    run.Threads = threads;
    return road.ConvertWithin(run, output);
  }
  // The bytes of one plain run at a quality, saved.
  std::vector<std::uint8_t> AtQuality(double quality, const std::string& name) {
    TRunOptions run;
    SetQuality(run, quality);
    run.EncodeWhileCapturing = true;
    run.Threads = 2;
    road.Convert(run);
    const auto path = TempDir() / (name + ".gif");
    road.Save(path.string());
    return ReadFile(path);
  }
};

std::vector<std::uint8_t> Saved(TConversionRoad& road, const std::string& name) {
  const auto path = TempDir() / (name + ".gif");
  EXPECT_TRUE(road.Save(path.string()));
  return ReadFile(path);
}

}  // namespace

// The search keeps the highest quality it tried within the budget, as the image Save writes
// and, with an output, as the bytes written there: the same bytes as a plain run at that
// quality, never more than the budget.
TEST(SizeBudget, KeepsTheBestQualityWithinTheBudget) {
  Search top;
  const auto exact = top.AtQuality(100, "q100");
  const auto bottom = top.AtQuality(1, "q1");
  ASSERT_LT(bottom.size(), exact.size());
  for (const std::uint64_t budget :
       {std::uint64_t{exact.size()} * 2, (exact.size() + bottom.size()) / 2,
        std::uint64_t{bottom.size()} * 3 / 2}) {
    SCOPED_TRACE(budget);
    Search s;
    const BudgetFit fit = s.Within(budget);
    ASSERT_TRUE(fit.Fits);
    ASSERT_FALSE(fit.Tries.empty());
    EXPECT_LE(fit.Tries.size(), 3u);
    EXPECT_FALSE(fit.Scaled);
    EXPECT_EQ(fit.Width, 160);
    EXPECT_LE(fit.Bytes, budget);
    ASSERT_TRUE(s.road.GifReady());
    EXPECT_EQ(s.road.GifBytesSoFar(), fit.Bytes);
    EXPECT_EQ(s.road.StatusText(), "Gif : 160 x 120 pixels - 20 frames");
    EXPECT_EQ(s.settings.CapturedCount, 20);
    const auto saved = Saved(s.road, "within");
    EXPECT_EQ(saved.size(), fit.Bytes);
    EXPECT_EQ(giflib::Decode(saved).Frames.size(), 20u);
    // No try within the budget had a higher quality.
    for (const BudgetTry& t : fit.Tries) {
      if (t.Bytes <= budget && !t.Stopped) {
        EXPECT_LE(t.Quality, fit.Quality);
      }
    }
    if (budget > exact.size()) {
      EXPECT_EQ(saved, exact) << "the exact GIF fits: it is the best";
    }

    // A plain run at the chosen quality makes the same bytes, and so does the search
    // writing to an output.
    EXPECT_EQ(s.AtQuality(fit.Quality, "again"), saved);
    Search streamed;
    TMemoryStream out;
    const BudgetFit written = streamed.Within(budget, false, &out);
    EXPECT_EQ(written.Quality, fit.Quality);
    EXPECT_EQ(std::vector<std::uint8_t>(out.Memory(), out.Memory() + out.Size()), saved);
    EXPECT_FALSE(streamed.road.GifReady()) << "written, not kept";
  }
}

// The first try is always at quality 90: a budget of exactly its bytes keeps it, one byte
// less does not, and what is kept then, if anything, is smaller still.
TEST(SizeBudget, ATryOneByteOverTheBudgetIsNotKept) {
  Search probe;
  const std::uint64_t at90 = probe.AtQuality(90, "q90").size();
  Search exact;
  const BudgetFit fit = exact.Within(at90);
  ASSERT_TRUE(fit.Fits);
  EXPECT_EQ(fit.Quality, 90.0);
  EXPECT_EQ(fit.Bytes, at90);
  EXPECT_EQ(fit.Tries.size(), 1u) << "within a twentieth under the budget: done";

  Search under;
  const BudgetFit less = under.Within(at90 - 1);
  ASSERT_FALSE(less.Tries.empty());
  EXPECT_EQ(less.Tries.front().Quality, 90.0);
  EXPECT_GT(less.Tries.front().Bytes, at90 - 1);
  // This film's size hardly moves near the top: the next tries may not fit either.
  if (less.Fits) {
    EXPECT_LT(less.Quality, 90.0);
    EXPECT_LE(less.Bytes, at90 - 1);
    EXPECT_EQ(Saved(under.road, "under").size(), less.Bytes);
  } else {
    EXPECT_FALSE(under.road.GifReady());
  }
}

// The bytes do not hang on the number of encoders: a try stops on the frame whose bytes pass
// the budget, however many frames the other encoders have in hand, so every try, and the GIF
// kept, is the same at one encoder and at four.
TEST(SizeBudget, TheSameTriesWhateverTheNumberOfEncoders) {
  Search probe;
  const std::uint64_t budget = probe.AtQuality(90, "q90").size() * 4 / 5;
  Search one, four;
  TMemoryStream outOne, outFour;
  const BudgetFit a = one.Within(budget, false, &outOne, 1);
  const BudgetFit b = four.Within(budget, false, &outFour, 4);
  ASSERT_FALSE(a.Tries.empty());
  ASSERT_TRUE(a.Tries.front().Stopped) << "the first try, at quality 90, passes the budget";
  ASSERT_EQ(a.Tries.size(), b.Tries.size());
  for (std::size_t i = 0; i < a.Tries.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(a.Tries[i].Quality, b.Tries[i].Quality);
    EXPECT_EQ(a.Tries[i].Bytes, b.Tries[i].Bytes);
    EXPECT_EQ(a.Tries[i].Stopped, b.Tries[i].Stopped);
  }
  EXPECT_EQ(a.Fits, b.Fits);
  EXPECT_EQ(outOne.Size(), outFour.Size());
}

// A budget no quality meets: no GIF, nothing written, and the try that came out smallest as
// a whole to say what would fit; the settings' size stays as it was.
TEST(SizeBudget, NothingFitsLeavesNoGifAndSaysWhatCameOutSmallest) {
  Search s;
  TMemoryStream out;
  const BudgetFit fit = s.Within(1000, false, &out);
  EXPECT_TRUE(fit.Ran);
  EXPECT_FALSE(fit.Fits);
  EXPECT_EQ(out.Size(), 0);
  EXPECT_FALSE(s.road.GifReady());
  EXPECT_EQ(s.road.GifImage(), nullptr);
  ASSERT_FALSE(fit.Tries.empty());
  EXPECT_LE(fit.Tries.size(), 3u);
  std::uint64_t smallest = UINT64_MAX;
  for (const BudgetTry& t : fit.Tries) {
    EXPECT_GT(t.Bytes, 1000u);
    smallest = std::min(smallest, t.Bytes);
  }
  EXPECT_EQ(fit.SmallestQuality, 1.0) << "the lowest quality comes out smallest";
  EXPECT_EQ(fit.SmallestWidth, 160);
  EXPECT_GT(fit.SmallestBytes, 1000u);
  EXPECT_LE(fit.SmallestBytes, smallest);
  // On one thread a frame is written while the third is captured: each try stops long
  // before its end, at the share of the frames its bytes so far are of.
  for (const BudgetTry& t : fit.Tries)
    EXPECT_TRUE(t.Stopped) << t.Quality;
  ASSERT_TRUE(fit.SmallestStopped);
  const BudgetTry& last = fit.Tries.back();
  ASSERT_EQ(last.Quality, 1.0);
  EXPECT_GT(fit.SmallestPercent, 0);
  EXPECT_LT(fit.SmallestPercent, 50);
  EXPECT_NEAR(fit.SmallestPercent,
              100.0 * static_cast<double>(fit.SmallestBytes) / static_cast<double>(last.Bytes), 3);
  EXPECT_EQ(s.settings.GifWidth, 160);
  EXPECT_EQ(s.settings.GifHeight, 120);
  EXPECT_FALSE(s.road.Save((TempDir() / "none.gif").string()));

  // Just under the lowest quality's GIF the first try stops having written less than the
  // whole of the last ones: the smallest is the smallest whole, which ran to its end.
  Search probe;
  const std::uint64_t at1 = probe.AtQuality(1, "q1").size();
  Search near;
  const BudgetFit under = near.Within(at1 - 1);
  ASSERT_FALSE(under.Fits);
  const auto least =
      std::min_element(under.Tries.begin(), under.Tries.end(),
                       [](const BudgetTry& a, const BudgetTry& b) { return a.Bytes < b.Bytes; });
  EXPECT_FALSE(least->Stopped);
  EXPECT_EQ(under.SmallestQuality, least->Quality);
  EXPECT_EQ(under.SmallestBytes, least->Bytes);
  EXPECT_FALSE(under.SmallestStopped);
}

// With scaling, a budget below the smallest quality's GIF gets the largest picture that fits
// at that quality, the aspect kept, within a twentieth under the budget where the tries can
// tell; the settings keep the size they had.
TEST(SizeBudget, ScalesDownToTheLargestPictureThatFits) {
  Search probe;
  const std::uint64_t bottom = probe.AtQuality(1, "q1").size();
  for (const double share : {0.7, 0.4}) {
    SCOPED_TRACE(share);
    const auto budget = static_cast<std::uint64_t>(static_cast<double>(bottom) * share);
    Search s;
    const BudgetFit fit = s.Within(budget, true);
    ASSERT_TRUE(fit.Fits);
    EXPECT_TRUE(fit.Scaled);
    EXPECT_EQ(fit.Quality, 1.0);
    EXPECT_LT(fit.Width, 160);
    EXPECT_NEAR(static_cast<double>(fit.Height), fit.Width * 0.75, 0.5);
    EXPECT_LE(fit.Bytes, budget);
    EXPECT_LE(fit.Tries.size(), 6u);
    EXPECT_EQ(s.settings.GifWidth, 160);
    EXPECT_EQ(s.road.StatusText(), "Gif : " + std::to_string(fit.Width) + " x " +
                                       std::to_string(fit.Height) + " pixels - 20 frames");
    const auto gif = giflib::Decode(Saved(s.road, "scaled"));
    EXPECT_EQ(gif.ScreenWidth, fit.Width);
    EXPECT_EQ(gif.ScreenHeight, fit.Height);
    EXPECT_EQ(gif.Frames.size(), 20u);
    // No larger picture tried fits.
    for (const BudgetTry& t : fit.Tries) {
      if (t.Width > fit.Width) {
        EXPECT_GT(t.Bytes, budget) << t.Width;
      }
    }
  }
}

// The side search on sizes that grow as a power of the side: never past the budget, and
// within a twentieth under it in three tries.
// A run past the budget stops and projects what it was coming to, often too much: the first
// frames, written whole, take more than the rest.
TEST(SizeBudget, FitSideAimsJustUnderTheBudget) {
  struct Case {
    double power;
    std::uint64_t budget;
    double projection;  // a stopped run's projection against what the run would have taken
    // Lands within a twentieth under the budget. Bytes that grow slowly with the side (flat
    // colours) and projections twice too large leave three runs short: they still fit.
    bool within = true;
  };
  for (const Case c : {Case{1.3, 400000, 1}, Case{1.8, 400000, 1}, Case{2.3, 400000, 1},
                       Case{1.8, 3000, 1}, Case{2.0, 120000, 1}, Case{1.8, 400000, 2.5},
                       Case{3.5, 400000, 2.5}, Case{1.1, 400000, 2, false}}) {
    SCOPED_TRACE(c.power * 1e7 + static_cast<double>(c.budget) + c.projection / 10);
    // The full picture takes five times the budget.
    const double scale = 5.0 * static_cast<double>(c.budget) / std::pow(1280, c.power);
    const auto bytesAt = [&](std::int32_t side) -> SideTry {
      const auto bytes = static_cast<std::uint64_t>(900 + scale * std::pow(side, c.power));
      if (bytes <= c.budget || c.projection == 1)
        return {side, bytes};
      return {side, static_cast<std::uint64_t>(static_cast<double>(bytes) * c.projection), true};
    };
    std::vector<std::int32_t> asked;
    const SideFit fit = FitSide(c.budget, 900, bytesAt(1280), [&](std::int32_t side) {
      asked.push_back(side);
      return bytesAt(side);
    });
    ASSERT_GE(fit.Chosen, 0);
    const SideTry& kept = fit.Tries[fit.Chosen];
    EXPECT_LE(kept.Bytes, c.budget);
    if (c.within) {
      EXPECT_GE(static_cast<double>(kept.Bytes), 0.95 * static_cast<double>(c.budget));
    }
    EXPECT_LE(asked.size(), 3u);
    for (const std::int32_t side : asked) {
      EXPECT_GE(side, 1);
      EXPECT_LT(side, 1280);
    }
  }
  // A budget below what one pixel takes: no fit, and no side below 1 asked for.
  const SideFit none = FitSide(500, 600, {64, 100000}, [](std::int32_t side) -> SideTry {
    EXPECT_GE(side, 1);
    return {side, std::uint64_t{600} + static_cast<std::uint64_t>(side) * side};
  });
  EXPECT_EQ(none.Chosen, -1);
}
