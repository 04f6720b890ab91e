// The quality knob and the search for a size: lower qualities let more through, and the
// search never picks a GIF over the budget, takes at most three encodes, and lands within the
// last twentieth under the budget where the film's sizes behave as films' do.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "color/QualityTable.h"

using namespace kelvane;

TEST(QualityTable, LowerQualitiesLetMoreThrough) {
  const QualitySettings exact = QualityChoice(100);
  EXPECT_EQ(exact.Stillness, 0.0f);
  EXPECT_EQ(exact.Lossy, 0.0f);
  QualitySettings before = exact;
  for (double q = 99.5; q >= 0; q -= 0.5) {
    const QualitySettings c = QualityChoice(q);
    EXPECT_GE(c.Stillness, before.Stillness) << q;
    EXPECT_GE(c.Lossy, before.Lossy) << q;
    before = c;
  }
  EXPECT_GT(before.Stillness, 0.0f);
  EXPECT_EQ(QualityChoice(-5).Lossy, QualityChoice(1).Lossy);
}

TEST(QualityTable, FitsTheBudgetInThreeEncodes) {
  // Films whose size falls exponentially with the quality, some faster than others, and one
  // that bends: fast at the top, flat at the bottom.
  struct Film {
    std::string Name;
    double (*Bytes)(double q);
  };
  const Film films[] = {
      {"steady", [](double q) { return 2e6 * std::exp(0.018 * (q - 90)); }},
      {"steep", [](double q) { return 5e7 * std::exp(0.035 * (q - 90)); }},
      {"flat", [](double q) { return 3e5 * std::exp(0.008 * (q - 90)); }},
      {"bent", [](double q) { return 1e6 + 1.5e6 * std::exp(0.04 * (q - 90)); }},
  };
  for (const Film& f : films) {
    for (const double share : {0.5, 0.8, 1.0, 1.3, 1.05}) {
      const auto budget = static_cast<std::uint64_t>(f.Bytes(90) * share);
      SCOPED_TRACE(f.Name + " at " + std::to_string(share));
      int encodes = 0;
      const SizeFit fit = FitQuality(budget, [&](double q) {
        ++encodes;
        EXPECT_GE(q, 1.0);
        EXPECT_LE(q, 100.0);
        return static_cast<std::uint64_t>(f.Bytes(q));
      });
      EXPECT_LE(encodes, 3);
      EXPECT_EQ(fit.Tries.size(), static_cast<std::size_t>(encodes));
      if (f.Bytes(1) > budget) {
        EXPECT_EQ(fit.Chosen, -1);
        continue;
      }
      // Where the budget lies a little under the bottom of a film that flattens there, the
      // last try is the bottom, the smallest GIF there is, for the run to report.
      if (f.Name == "bent" && f.Bytes(1) <= budget) {
        const auto under = static_cast<std::uint64_t>(f.Bytes(1) * 0.93);
        const SizeFit none =
            FitQuality(under, [&](double q) { return static_cast<std::uint64_t>(f.Bytes(q)); });
        EXPECT_EQ(none.Chosen, -1);
        EXPECT_EQ(none.Tries.back().Quality, 1.0);
      }
      ASSERT_GE(fit.Chosen, 0);
      const SizeTry& chosen = fit.Tries[static_cast<std::size_t>(fit.Chosen)];
      EXPECT_LE(chosen.Bytes, budget);
      if (f.Bytes(100) > budget) {
        EXPECT_GE(static_cast<double>(chosen.Bytes), 0.95 * static_cast<double>(budget));
      }
      // The best of the tries that fit.
      for (const SizeTry& t : fit.Tries) {
        if (t.Bytes <= budget) {
          EXPECT_LE(t.Quality, chosen.Quality);
        }
      }
    }
  }
}
