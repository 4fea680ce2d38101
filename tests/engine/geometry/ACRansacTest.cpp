#include "engine/geometry/ACRansac.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace keldra {
namespace {

constexpr double kLogAlpha0 = static_cast<double>(-3.23f);
constexpr float kInf = std::numeric_limits<float>::infinity();
const float kFloatNaN = std::numeric_limits<float>::quiet_NaN();

// log10 C(m, k) summed term by term, as the tables define it.
double literalLogCombi(int k, int m) {
    if (k <= 0 || k >= m) {
        return 0.0;
    }
    double sum = 0.0;
    for (int i = 1; i <= std::min(k, m - k); ++i) {
        sum += std::log10(static_cast<double>(m - i + 1)) - std::log10(static_cast<double>(i));
    }
    return sum;
}

double binomial(int m, int k) {
    double c = 1.0;
    for (int i = 1; i <= k; ++i) {
        c = c * (m - k + i) / i;
    }
    return c;
}

TEST(ACRansacTables, TenPointsSamplesOfFour) {
    const ACRansac scorer(10, 4, 1, 2, kLogAlpha0);
    ASSERT_EQ(scorer.logCombiN.size(), 11u);
    ASSERT_EQ(scorer.logCombiK.size(), 11u);
    EXPECT_DOUBLE_EQ(scorer.logE0, std::log10(6.0));
    EXPECT_TRUE(scorer.residuals.empty());
    for (int k = 0; k <= 10; ++k) {
        // The sums as defined, to the last bit, and the binomials they stand for.
        EXPECT_EQ(scorer.logCombiN[k], literalLogCombi(k, 10)) << "C(10, " << k << ")";
        EXPECT_NEAR(scorer.logCombiN[k], std::log10(binomial(10, k)), 1e-12) << "C(10, " << k << ")";
        const double expectedK = k > 4 ? std::log10(binomial(k, 4)) : 0.0;
        EXPECT_EQ(scorer.logCombiK[k], k > 4 ? literalLogCombi(4, k) : 0.0) << "C(" << k << ", 4)";
        EXPECT_NEAR(scorer.logCombiK[k], expectedK, 1e-12) << "C(" << k << ", 4)";
    }
}

TEST(ACRansacTables, LargerSetsAndSmallSamples) {
    struct Case {
        int n;
        int s;
    };
    for (const Case c : {Case{201, 8}, Case{200, 140}, Case{7, 0}, Case{7, -2}, Case{3, 3}, Case{0, 0}}) {
        const ACRansac scorer(c.n, c.s, 1, 2, kLogAlpha0);
        const std::string what = "n " + std::to_string(c.n) + ", s " + std::to_string(c.s);
        ASSERT_EQ(scorer.logCombiN.size(), static_cast<std::size_t>(c.n) + 1) << what;
        for (int k = 0; k <= c.n; ++k) {
            EXPECT_EQ(scorer.logCombiN[k], literalLogCombi(k, c.n)) << what << ", k " << k;
            // Below a sample of one the second table is all zeros.
            const double expectedK = c.s >= 1 && k > c.s ? literalLogCombi(c.s, k) : 0.0;
            EXPECT_EQ(scorer.logCombiK[k], expectedK) << what << ", k " << k;
        }
    }

    // n = -1: no tables at all until residuals arrive.
    const ACRansac none(-1, 4, 1, 2, kLogAlpha0);
    EXPECT_TRUE(none.logCombiN.empty());
    EXPECT_TRUE(none.logCombiK.empty());
}

TEST(ACRansacTables, ResidualsOfAnotherCountRebuildTheTablesWithOneWarning) {
    ACRansac scorer(10, 4, 1, 2, kLogAlpha0);

    testing::internal::CaptureStdout();
    scorer.setResiduals(std::vector<float>(10, 1.0f));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(scorer.numPoints, 10);
    EXPECT_EQ(scorer.residuals, std::vector<float>(10, 1.0f));

    testing::internal::CaptureStdout();
    scorer.setResiduals(std::vector<float>(12, 2.0f));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Warning: number of residuals given to AC Ransac differ from number of points - LUTs will be "
              "recomputed\n");
    const ACRansac fresh(12, 4, 1, 2, kLogAlpha0);
    EXPECT_EQ(scorer.numPoints, 12);
    EXPECT_EQ(scorer.logE0, fresh.logE0);
    EXPECT_EQ(scorer.logCombiN, fresh.logCombiN);
    EXPECT_EQ(scorer.logCombiK, fresh.logCombiK);
    EXPECT_EQ(scorer.residuals.size(), 12u);

    // From no tables (n = -1) the first residuals set the count.
    ACRansac unset(-1, 2, 1, 2, kLogAlpha0);
    testing::internal::CaptureStdout();
    unset.setResiduals({0.5f, 0.25f, 3.0f});
    EXPECT_NE(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(unset.logCombiN, ACRansac(3, 2, 1, 2, kLogAlpha0).logCombiN);

    // Prepared again for another (n, s), the instance is the one the constructor makes.
    scorer.prepare(5, 2, 1, 2, kLogAlpha0);
    const ACRansac five(5, 2, 1, 2, kLogAlpha0);
    EXPECT_TRUE(scorer.residuals.empty());
    EXPECT_EQ(scorer.numPoints, 5);
    EXPECT_EQ(scorer.logE0, five.logE0);
    EXPECT_EQ(scorer.logCombiN, five.logCombiN);
    EXPECT_EQ(scorer.logCombiK, five.logCombiK);
}

// The scoring written out step by step: sort (NaN last), every count from max(s, 1), the
// strictly smallest NFA, acceptance when meaningful (below 0), better than the incoming best
// (below it, or equal with a smaller threshold) and under 70.
struct Scored {
    bool accepted = false;
    double nfa = 0.0;
    float threshold = 0.0f;
    std::vector<bool> inliers;
};

Scored literalScore(const std::vector<float>& r, int s, float incoming, float incomingThreshold) {
    const int n = static_cast<int>(r.size());
    std::vector<int> order(r.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        if (std::isnan(r[a])) {
            return false;
        }
        return std::isnan(r[b]) || r[a] < r[b];
    });
    Scored result;
    if (s > n) {
        return result;
    }
    double best = std::numeric_limits<double>::infinity();
    int bestK = 0;
    for (int k = std::max(s, 1); k <= n; ++k) {
        const double rk = r[order[k - 1]];
        double nfa = std::log10(1.0 * (n - s));
        if (k != s) {
            // Residuals below a thousandth of a pixel count as one.
            nfa += (k - s) * (kLogAlpha0 + 2.0 * std::log10(std::max(rk, 1e-3) + DBL_EPSILON));
        }
        nfa += literalLogCombi(k, n);
        nfa += s >= 1 && k > s ? literalLogCombi(s, k) : 0.0;
        if (nfa < best) {
            best = nfa;
            bestK = k;
        }
    }
    if (bestK == 0 || !(r[order[bestK - 1]] < 70.0f) || !(best < 0.0)) {
        return result;
    }
    if (!(best < incoming) && !(best == incoming && r[order[bestK - 1]] < incomingThreshold)) {
        return result;
    }
    result.accepted = true;
    result.nfa = best;
    result.threshold = r[order[bestK - 1]];
    result.inliers.assign(r.size(), false);
    for (int i = 0; i < bestK; ++i) {
        result.inliers[order[i]] = true;
    }
    return result;
}

TEST(ACRansacScoring, AgreesWithTheCriterionAsWrittenOnRandomResiduals) {
    std::mt19937 random(5);
    std::uniform_real_distribution<float> small(0.0f, 2.0f);
    std::uniform_real_distribution<float> large(5.0f, 300.0f);
    std::uniform_real_distribution<float> share(0.0f, 1.0f);
    int accepted = 0;
    for (int trial = 0; trial < 200; ++trial) {
        const int n = 5 + static_cast<int>(random() % 120);
        const int s = static_cast<int>(random() % 10) - 1;
        const float inlierShare = share(random);
        std::vector<float> residuals(static_cast<std::size_t>(n));
        for (float& r : residuals) {
            r = share(random) < inlierShare ? small(random) : large(random);
        }
        if (trial % 10 == 0) {
            residuals[random() % residuals.size()] = kFloatNaN;
        }
        if (trial % 7 == 0) {
            residuals[random() % residuals.size()] = kInf;
        }
        const float incoming = trial % 3 == 0 ? kInf : -20.0f * share(random);
        const float incomingThreshold = 123.0f;

        ACRansac scorer(n, s, 1, 2, kLogAlpha0);
        scorer.setResiduals(residuals);
        std::vector<bool> inliers = {true};
        std::pair<float, float> best(incoming, incomingThreshold);
        const bool result = scorer.computeInliersAndNumFalseAlarms(inliers, best);
        const Scored expected = literalScore(residuals, s, incoming, incomingThreshold);
        const std::string what = "trial " + std::to_string(trial);
        ASSERT_EQ(result, expected.accepted) << what;
        if (!result) {
            EXPECT_EQ(best, std::make_pair(incoming, 123.0f)) << what;
            EXPECT_EQ(inliers, std::vector<bool>{true}) << what;
            continue;
        }
        ++accepted;
        EXPECT_EQ(best.first, static_cast<float>(expected.nfa)) << what;
        EXPECT_EQ(best.second, expected.threshold) << what;
        // Ties in the residuals may swap which index is marked; these residuals have none.
        EXPECT_EQ(inliers, expected.inliers) << what;
        EXPECT_EQ(inliers.size(), static_cast<std::size_t>(n)) << what;
    }
    EXPECT_GT(accepted, 50);
    EXPECT_LT(accepted, 200);
}

TEST(ACRansacScoring, RunsOfEqualResidualsAreTakenWholeOrNotAtAll) {
    // Residuals on a coarse grid (long runs of equal values, below the resolution too, negative
    // and infinite ones among them) against the criterion as written, whose stable ordering
    // marks the lowest indices of a run first: a best count inside a run would show as
    // different inlier flags. Each list is also scored shuffled.
    std::mt19937 random(11);
    std::uniform_real_distribution<float> share(0.0f, 1.0f);
    const std::vector<float> grids = {1e-4f, 0.25f, 1.0f, 7.0f};
    int accepted = 0;
    for (int trial = 0; trial < 400; ++trial) {
        const int n = 6 + static_cast<int>(random() % 150);
        const int s = static_cast<int>(random() % 9);
        const float grid = grids[static_cast<std::size_t>(trial) % grids.size()];
        const float inlierShare = share(random);
        std::vector<float> residuals(static_cast<std::size_t>(n));
        for (float& r : residuals) {
            const float steps = share(random) < inlierShare ? static_cast<float>(random() % 4)
                                                            : static_cast<float>(random() % 60);
            r = grid * steps;
        }
        if (trial % 5 == 0) {
            residuals[random() % residuals.size()] = -grid;
        }
        if (trial % 9 == 0) {
            residuals[random() % residuals.size()] = kInf;
        }
        for (int order = 0; order < 2; ++order) {
            if (order == 1) {
                std::shuffle(residuals.begin(), residuals.end(), random);
            }
            const float incoming = trial % 2 == 0 ? kInf : -30.0f * share(random);
            ACRansac scorer(n, s, 1, 2, kLogAlpha0);
            scorer.setResiduals(residuals);
            std::vector<bool> inliers;
            std::pair<float, float> best(incoming, kInf);
            const bool result = scorer.computeInliersAndNumFalseAlarms(inliers, best);
            const Scored expected = literalScore(residuals, s, incoming, kInf);
            const std::string what = "trial " + std::to_string(trial) + ", order " + std::to_string(order);
            ASSERT_EQ(result, expected.accepted) << what;
            if (result) {
                ++accepted;
                EXPECT_EQ(best.first, static_cast<float>(expected.nfa)) << what;
                EXPECT_EQ(best.second, expected.threshold) << what;
                EXPECT_EQ(inliers, expected.inliers) << what;
            }
        }
    }
    EXPECT_GT(accepted, 200);
}

TEST(ACRansacScoring, AgreesWithTheCriterionWhateverTheResidualsSpread) {
    // The residuals are ordered by their upper bits first and then within each group of equal
    // upper bits (by insertion, or by a comparison sort when a group is crowded: 1500 close
    // values): lists whose values crowd into few such groups (many close values, beside a far
    // one or not), cross signs and zero, or span the whole range from subnormal to the largest,
    // against the criterion as written. A misordered pair within a group would change the NFA
    // or the flags.
    struct Shape {
        const char* name;
        float (*value)(int i, std::mt19937& random);
    };
    const Shape shapes[] = {
        {"close values", [](int i, std::mt19937&) { return 1.0f + 1e-7f * static_cast<float>((i * 37) % 101); }},
        {"close values beside a far one",
         [](int i, std::mt19937&) { return i == 3 ? 60.0f : 0.5f + 1e-6f * static_cast<float>((i * 53) % 89); }},
        {"around zero", [](int i, std::mt19937& random) {
             return (i % 2 == 0 ? 1.0f : -1.0f) * 1e-3f * static_cast<float>(random() % 1000) / 999.0f;
         }},
        {"every magnitude", [](int i, std::mt19937& random) {
             const float mantissa = 1.0f + static_cast<float>(random() % 1024) / 1024.0f;
             const float magnitude = std::ldexp(mantissa, static_cast<int>(random() % 250) - 140);
             return i % 5 == 0 ? -magnitude : magnitude;
         }},
        {"inliers and outliers", [](int i, std::mt19937& random) {
             const float unit = static_cast<float>(random() % 100000) / 100000.0f;
             return i % 10 == 0 ? 40.0f + 35.0f * unit : 1e-4f + 2.0f * unit;
         }},
    };
    std::mt19937 random(23);
    for (const Shape& shape : shapes) {
        for (const int n : {2, 17, 300, 1500}) {
            std::vector<float> residuals(static_cast<std::size_t>(n));
            for (int i = 0; i < n; ++i) {
                residuals[static_cast<std::size_t>(i)] = shape.value(i, random);
            }
            std::shuffle(residuals.begin(), residuals.end(), random);
            const int s = n > 4 ? 4 : 1;
            ACRansac scorer(n, s, 1, 2, kLogAlpha0);
            scorer.setResiduals(residuals);
            std::vector<bool> inliers;
            std::pair<float, float> best(kInf, kInf);
            const bool result = scorer.computeInliersAndNumFalseAlarms(inliers, best);
            const Scored expected = literalScore(residuals, s, kInf, kInf);
            const std::string what = std::string(shape.name) + ", n = " + std::to_string(n);
            ASSERT_EQ(result, expected.accepted) << what;
            if (result) {
                EXPECT_EQ(best.first, static_cast<float>(expected.nfa)) << what;
                EXPECT_EQ(best.second, expected.threshold) << what;
                EXPECT_EQ(inliers, expected.inliers) << what;
            }
        }
    }
}

TEST(ACRansacScoring, WithEveryPointInTheSampleTheTighterModelWins) {
    // n = s: no point is left outside the sample, every NFA is -inf, and the count is n.
    ACRansac scorer(100, 100, 1, 2, kLogAlpha0);
    EXPECT_EQ(scorer.logE0, -std::numeric_limits<double>::infinity());
    scorer.setResiduals(std::vector<float>(100, 50.0f));
    std::vector<bool> inliers;
    std::pair<float, float> best(kInf, kInf);
    ASSERT_TRUE(scorer.computeInliersAndNumFalseAlarms(inliers, best));
    EXPECT_EQ(best, std::make_pair(-kInf, 50.0f));
    EXPECT_EQ(inliers, std::vector<bool>(100, true));

    // A later model of the same -inf is accepted when its threshold is tighter, and only then.
    struct Case {
        float residual;
        bool accepted;
    };
    const Case cases[] = {{60.0f, false}, {50.0f, false}, {1.0f, true}, {2.0f, false}, {0.5f, true}};
    for (const Case c : cases) {
        scorer.setResiduals(std::vector<float>(100, c.residual));
        const std::pair<float, float> before = best;
        EXPECT_EQ(scorer.computeInliersAndNumFalseAlarms(inliers, best), c.accepted) << c.residual;
        EXPECT_EQ(best, c.accepted ? std::make_pair(-kInf, c.residual) : before) << c.residual;
    }
}

TEST(ACRansacScoring, OnlyMeaningfulModelsAreAccepted) {
    // 70 residuals of 1 pixel and 30 of 300. Scored with samples of 4, the 70 are inliers
    // with an NFA of about -179.8; the same residuals counted as a sample of all 70 leave no
    // point to confirm them: NFA about +27.0, not meaningful.
    std::vector<float> residuals(100, 300.0f);
    std::fill(residuals.begin(), residuals.begin() + 70, 1.0f);
    struct Case {
        int sampleSize;
        double nfa;
        bool accepted;
    };
    for (const Case c : {Case{4, -179.8, true}, Case{70, 27.0, false}}) {
        ACRansac scorer(100, c.sampleSize, 1, 2, kLogAlpha0);
        scorer.setResiduals(residuals);
        const Scored expected = literalScore(residuals, c.sampleSize, kInf, kInf);
        std::vector<bool> inliers;
        std::pair<float, float> best(kInf, kInf);
        EXPECT_EQ(scorer.computeInliersAndNumFalseAlarms(inliers, best), c.accepted) << c.sampleSize;
        EXPECT_EQ(expected.accepted, c.accepted) << c.sampleSize;
        if (c.accepted) {
            EXPECT_NEAR(best.first, c.nfa, 0.05) << c.sampleSize;
            EXPECT_EQ(best.second, 1.0f) << c.sampleSize;
            EXPECT_EQ(std::count(inliers.begin(), inliers.end(), true), 70) << c.sampleSize;
        } else {
            EXPECT_EQ(best, std::make_pair(kInf, kInf)) << c.sampleSize;
        }
    }

    // A tighter fit of the same 70, as a refit on them gives, is scored as a sample of 4 too
    // and beats the model that found them.
    ACRansac scorer(100, 4, 1, 2, kLogAlpha0);
    scorer.setResiduals(residuals);
    std::vector<bool> inliers;
    std::pair<float, float> best(kInf, kInf);
    ASSERT_TRUE(scorer.computeInliersAndNumFalseAlarms(inliers, best));
    std::fill(residuals.begin(), residuals.begin() + 70, 0.5f);
    scorer.setResiduals(residuals);
    const float found = best.first;
    ASSERT_TRUE(scorer.computeInliersAndNumFalseAlarms(inliers, best));
    EXPECT_LT(best.first, found);
    EXPECT_EQ(best.second, 0.5f);

    // Residuals of nothing but outliers, spread over a 70-pixel disc as far as a random point
    // falls from a wrong model: no count is meaningful, and no model is accepted.
    std::mt19937 random(23);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int trial = 0; trial < 20; ++trial) {
        std::vector<float> outliers(200);
        for (float& r : outliers) {
            r = 69.0f * std::sqrt(unit(random));
        }
        ACRansac noise(200, 4, 1, 2, kLogAlpha0);
        noise.setResiduals(outliers);
        std::pair<float, float> none(kInf, kInf);
        EXPECT_FALSE(noise.computeInliersAndNumFalseAlarms(inliers, none)) << "trial " << trial;
        EXPECT_EQ(none, std::make_pair(kInf, kInf)) << "trial " << trial;
    }
}

TEST(ACRansacScoring, ResidualsWithinRoundingCountAlike) {
    // A model true to 225 of 250 points, in single precision: the distances of the true points
    // are rounding, 0 or one or two units in the last place of a pixel coordinate near 300; the
    // other 25 lie 50 pixels off. Counted as the distances they are, the exact zeros alone
    // outscored all 225, and a third of the true points were reported.
    constexpr float kUlp = 3.0517578e-5f;
    struct Case {
        const char* name;
        int zeros;
        float threshold;
    };
    const Case cases[] = {
        {"a third exact", 85, 2.0f * kUlp},
        {"half exact", 113, 2.0f * kUlp},
        {"none exact", 0, 2.0f * kUlp},
        {"all exact", 225, 0.0f},
    };
    for (const Case& c : cases) {
        std::vector<float> residuals(250, 50.0f);
        for (int i = 0; i < 225; ++i) {
            residuals[static_cast<std::size_t>(i)] = i < c.zeros ? 0.0f : static_cast<float>(1 + i % 2) * kUlp;
        }
        ACRansac scorer(250, 8, 1, 2, kLogAlpha0);
        scorer.setResiduals(residuals);
        std::vector<bool> inliers;
        std::pair<float, float> best(kInf, kInf);
        ASSERT_TRUE(scorer.computeInliersAndNumFalseAlarms(inliers, best)) << c.name;
        EXPECT_EQ(std::count(inliers.begin(), inliers.end(), true), 225) << c.name;
        EXPECT_EQ(best.second, c.threshold) << c.name;
    }
}

TEST(ACRansacScoring, OnlyAStrictlyLowerNfaIsAccepted) {
    ACRansac scorer(30, 4, 1, 2, kLogAlpha0);
    std::vector<float> residuals(30);
    for (int i = 0; i < 30; ++i) {
        residuals[i] = i < 20 ? static_cast<float>(i + 1) / 100.0f : 40.0f + static_cast<float>(i);
    }
    scorer.setResiduals(residuals);
    std::vector<bool> inliers;
    std::pair<float, float> first(kInf, kInf);
    ASSERT_TRUE(scorer.computeInliersAndNumFalseAlarms(inliers, first));
    EXPECT_EQ(std::count(inliers.begin(), inliers.end(), true), 20);
    EXPECT_EQ(first.second, 0.2f);

    // The stored float is the NFA rounded: one step below it is below the NFA itself, one
    // step above is above.
    std::pair<float, float> below(std::nextafter(first.first, -kInf), 1.0f);
    EXPECT_FALSE(scorer.computeInliersAndNumFalseAlarms(inliers, below));
    EXPECT_EQ(below.second, 1.0f);
    std::pair<float, float> far(first.first - 100.0f, 1.0f);
    EXPECT_FALSE(scorer.computeInliersAndNumFalseAlarms(inliers, far));
    std::pair<float, float> above(std::nextafter(first.first, kInf), 1.0f);
    EXPECT_TRUE(scorer.computeInliersAndNumFalseAlarms(inliers, above));
    EXPECT_EQ(above, first);
}

TEST(ACRansacScoring, AThresholdOfSeventyIsRejected) {
    struct Case {
        float largest;
        bool accepted;
    };
    // n = s: every NFA is -inf, so the count is s and the threshold the largest residual.
    for (const Case c : {Case{70.0f, false}, Case{69.9f, true}, Case{kInf, false}, Case{kFloatNaN, false}}) {
        ACRansac scorer(3, 3, 1, 2, kLogAlpha0);
        scorer.setResiduals({1.0f, c.largest, 2.0f});
        std::vector<bool> inliers;
        std::pair<float, float> best(kInf, kInf);
        EXPECT_EQ(scorer.computeInliersAndNumFalseAlarms(inliers, best), c.accepted) << c.largest;
        EXPECT_EQ(best.second, c.accepted ? c.largest : kInf) << c.largest;
    }
}

TEST(ACRansacScoring, NaNResidualsSortLastAndAreNeverInliers) {
    ACRansac scorer(8, 2, 1, 2, kLogAlpha0);
    scorer.setResiduals({kFloatNaN, 0.1f, 0.2f, kFloatNaN, 0.15f, 0.05f, kInf, 0.12f});
    std::vector<bool> inliers;
    std::pair<float, float> best(kInf, kInf);
    ASSERT_TRUE(scorer.computeInliersAndNumFalseAlarms(inliers, best));
    EXPECT_EQ(inliers, (std::vector<bool>{false, true, true, false, true, true, false, true}));
    EXPECT_EQ(best.second, 0.2f);

    scorer.setResiduals(std::vector<float>(8, kFloatNaN));
    EXPECT_FALSE(scorer.computeInliersAndNumFalseAlarms(inliers, best));
}

TEST(ACRansacScoring, NothingToScore) {
    std::vector<bool> inliers = {true, false};
    std::pair<float, float> best(kInf, kInf);

    // More sample than points.
    ACRansac larger(3, 4, 1, 2, kLogAlpha0);
    larger.setResiduals({0.1f, 0.2f, 0.3f});
    EXPECT_FALSE(larger.computeInliersAndNumFalseAlarms(inliers, best));

    // No residuals yet, or none at all.
    ACRansac unset(6, 2, 1, 2, kLogAlpha0);
    EXPECT_FALSE(unset.computeInliersAndNumFalseAlarms(inliers, best));
    ACRansac empty(0, 0, 1, 2, kLogAlpha0);
    empty.setResiduals({});
    EXPECT_FALSE(empty.computeInliersAndNumFalseAlarms(inliers, best));
    ACRansac none(-1, 0, 1, 2, kLogAlpha0);
    EXPECT_FALSE(none.computeInliersAndNumFalseAlarms(inliers, best));

    EXPECT_EQ(inliers, (std::vector<bool>{true, false}));
    EXPECT_EQ(best, std::make_pair(kInf, kInf));
}

}  // namespace
}  // namespace keldra
