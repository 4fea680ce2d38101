#include "engine/geometry/ProsacSchedule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace keldra {
namespace {

TEST(ProsacSchedule, TheSamplingPoolGrowsAtThePaceOfTheBudget) {
    // Ten matches and 20 samples: samples 1 to 19 and the first ranks they are drawn from, and
    // which of them hold the pool's newest match with three from the smaller pool.
    const std::vector<int> pools = {4, 5, 6, 7, 7, 8, 8, 8, 8, 9, 9, 9, 9, 9, 9, 10, 10, 10, 10};
    const std::vector<int> withNewest = {4, 6, 7, 8, 10, 11, 12, 13, 14, 16, 17, 18, 19};
    ProsacSchedule schedule(10, 20);
    for (int t = 1; t <= 19; ++t) {
        schedule.nextSample();
        EXPECT_EQ(schedule.sample(), t);
        EXPECT_EQ(schedule.poolSize(), pools[static_cast<std::size_t>(t - 1)]) << "sample " << t;
        const bool expected = std::find(withNewest.begin(), withNewest.end(), t) != withNewest.end();
        EXPECT_EQ(schedule.includesNewest(), expected) << "sample " << t;
    }

    // With 100 matches the same budget spreads thinly: the pool grows by one per sample, and each
    // sample is four from it.
    ProsacSchedule wide(100, 20);
    for (int t = 1; t <= 40; ++t) {
        wide.nextSample();
        EXPECT_EQ(wide.poolSize(), 3 + t) << "sample " << t;
        EXPECT_FALSE(wide.includesNewest()) << "sample " << t;
    }
}

TEST(ProsacSchedule, SampleLimitFallsBelowTheBudgetWhenFewerSamplesMeetTheConfidence) {
    struct Case {
        int budget;
        double inlierRatio;
        int limit;
    };
    const Case cases[] = {
        {300, 25.0 / 50, 107},  // ln(0.001) / ln(1 - 0.5^4) = 107.03
        {300, 40.0 / 50, 13},   // 13.11
        {20, 25.0 / 50, 20},    // 107 is beyond the budget
        {20, 40.0 / 50, 13},    // 13 is within it
        {20, 4.0 / 50, 20},     // the starting ratio of PROSAC's evaluation set
        {300, 1.0, 0},          // every match an inlier: no further sample
        {0, 0.5, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ProsacSchedule::sampleLimit(c.budget, c.inlierRatio), c.limit)
            << "budget " << c.budget << ", ratio " << c.inlierRatio;
    }
    // Halfway cases round to even.
    EXPECT_EQ(ProsacSchedule::roundSampleCount(2.5), 2);
    EXPECT_EQ(ProsacSchedule::roundSampleCount(3.5), 4);
    EXPECT_EQ(ProsacSchedule::roundSampleCount(13.108), 13);
    EXPECT_EQ(ProsacSchedule::roundSampleCount(12.6), 13);
}

}  // namespace
}  // namespace keldra
