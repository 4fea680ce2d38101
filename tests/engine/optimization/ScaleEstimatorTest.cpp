#include "engine/optimization/ScaleEstimator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace keldra {
namespace {

using SE3 = TooN::SE3<float>;
using SO3 = TooN::SO3<float>;
using Position = ScaleEstimator::Position;

// The trackers' per-frame thresholds.
constexpr double kMaxResidual = 1e-4;
constexpr double kMinSpread = 1e-5;
constexpr double kMinCross = 1e-4;

// Frame i of a widening spiral (about half a metre across after 30 frames) with a turning camera.
Position firstPosition(int i) {
    return TooN::makeVector(0.02f * i * std::cos(0.7f * i), 0.015f * i * std::sin(0.7f * i), 0.004f * i);
}

SO3 firstRotation(int i) { return SO3(TooN::makeVector(0.1f * std::sin(0.3f * i), 0.05f * i, -0.02f * i)); }

// A pair whose second position, rotated into the first pose's frame as the estimator does, is
// `factor` times the first plus a fixed offset (the two tracks' origins differ).
void addPair(ScaleEstimator& estimator, const Position& first, const SO3& rotation, float factor) {
    const Position offset = TooN::makeVector(0.3f, -1.2f, 0.7f);
    const Position second = rotation.inverse() * (factor * first + offset);
    estimator.addPosition(SE3(rotation, first), SE3(SO3(TooN::makeVector(0.4f, 0.0f, 0.1f)), second));
}

struct Tracking {
    double scale = 0;
    bool observable = false;
    int passes = 0;
};

// The trackers' frame: add, ask for the scale, check it.
Tracking track(ScaleEstimator& estimator, float factor, int frames) {
    Tracking run;
    for (int i = 1; i <= frames; ++i) {
        addPair(estimator, firstPosition(i), firstRotation(i), factor);
        run.scale = estimator.calcScale();
        run.observable = estimator.checkObservability(kMaxResidual, kMinSpread, kMinCross);
        run.passes += run.observable ? 1 : 0;
    }
    return run;
}

TEST(ScaleEstimator, OppositeMotionGivesItsScaleAndIsObservable) {
    struct Case {
        float factor;
        double scale;
        bool observable;
    };
    const Case cases[] = {
        {-0.4f, 2.5, true},
        {-2.0f, 0.5, true},
        // Motion in the same direction is not what the trackers pass: the fit fails.
        {0.4f, 2.5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("factor " + std::to_string(c.factor));
        ScaleEstimator estimator(200);
        const Tracking run = track(estimator, c.factor, 30);
        EXPECT_NEAR(run.scale, c.scale, 1e-4 * c.scale);
        EXPECT_EQ(run.observable, c.observable);
        EXPECT_EQ(run.passes > 0, c.observable);
        // Failing by its residual, not by a reset: the history is still there.
        EXPECT_GE(estimator.firstPositions.size(), 10u);
        EXPECT_EQ(estimator.scale, run.scale);
    }
}

// S = I, C = diag(0, 0, -1), scale 1: the residual |S + C|^2 is exactly 2.
void setResidualOfTwo(ScaleEstimator& estimator) {
    estimator.covariance = TooN::Identity;
    estimator.crossCovariance = TooN::Zeros;
    estimator.crossCovariance(2, 2) = -1.0f;
    estimator.scale = 1.0;
}

TEST(ScaleEstimator, OnlyAFitResidualAboveTwoResetsTheHistory) {
    ScaleEstimator estimator(200);
    track(estimator, -0.4f, 5);
    const std::size_t pairs = estimator.firstPositions.size();
    ASSERT_GE(pairs, 2u);

    setResidualOfTwo(estimator);
    EXPECT_FALSE(estimator.checkObservability(kMaxResidual, 0.0, 0.0));
    EXPECT_EQ(estimator.firstPositions.size(), pairs);
    EXPECT_EQ(estimator.secondPositions.size(), pairs);
    EXPECT_EQ(estimator.covariance(0, 0), 1.0f);
    EXPECT_EQ(estimator.scale, 1.0);
    // A residual of 2 is not above the limit: with a looser bound it is accepted.
    EXPECT_TRUE(estimator.checkObservability(2.0, 0.0, 0.0));
    EXPECT_EQ(estimator.minSpread, 3.0);
    EXPECT_EQ(estimator.minCross, 1.0);

    // |S + s C|^2 = 2 + (s - 1)^2: just above 2.
    estimator.scale = 1.0 + std::ldexp(1.0, -10);
    EXPECT_FALSE(estimator.checkObservability(kMaxResidual, 0.0, 0.0));
    EXPECT_TRUE(estimator.firstPositions.empty());
    EXPECT_TRUE(estimator.secondPositions.empty());
    EXPECT_EQ(estimator.scale, 1.0);
    EXPECT_EQ(estimator.minSpread, -1.0);
    EXPECT_EQ(estimator.minCross, -1.0);
    EXPECT_EQ(estimator.covariance(0, 0), 0.0f);
    EXPECT_EQ(estimator.crossCovariance(2, 2), 0.0f);
}

// A check that discards the history does not pass, however loose its bound: the scale it would
// accept (1.0 after the reset) was never observed.
TEST(ScaleEstimator, ACheckThatResetsDoesNotPass) {
    ScaleEstimator estimator(200);
    track(estimator, -0.4f, 5);
    setResidualOfTwo(estimator);
    estimator.scale = 2.0;  // residual 3
    EXPECT_FALSE(estimator.checkObservability(10.0, 0.0, 0.0));
    EXPECT_TRUE(estimator.firstPositions.empty());
    EXPECT_EQ(estimator.minSpread, -1.0);
}

// Without motion there is nothing to scale: no 0/0, no accepted scale.
TEST(ScaleEstimator, WithoutMotionThereIsNoScale) {
    struct Case {
        const char* name;
        bool firstMoves;
    };
    for (const Case c : {Case{"nothing moves", false}, Case{"only the first track moves", true}}) {
        SCOPED_TRACE(c.name);
        ScaleEstimator estimator(200);
        for (int i = 1; i <= 10; ++i) {
            const Position first = c.firstMoves ? firstPosition(i) : TooN::makeVector(0.5f, 0.5f, 0.5f);
            estimator.addPosition(SE3(SO3(), first), SE3(SO3(), TooN::makeVector(1.0f, 2.0f, 3.0f)));
            const double scale = estimator.calcScale();
            EXPECT_EQ(scale, 1.0);
            EXPECT_EQ(estimator.scale, 1.0);
            EXPECT_FALSE(estimator.checkObservability(1e9, 0.0, 0.0));
        }
        // Identical positions never widen the spread: each new pair is dropped again.
        EXPECT_EQ(estimator.firstPositions.size(), c.firstMoves ? 10u : 1u);
    }
}

TEST(ScaleEstimator, AskingAgainWithoutANewPairKeepsTheHistory) {
    ScaleEstimator estimator(200);
    track(estimator, -0.4f, 12);
    const std::size_t pairs = estimator.firstPositions.size();
    const double scale = estimator.scale;
    const ScaleEstimator::Matrix3 covariance = estimator.covariance;
    for (int again = 0; again < 3; ++again) {
        EXPECT_EQ(estimator.calcScale(), scale);
        EXPECT_EQ(estimator.firstPositions.size(), pairs);
        EXPECT_EQ(estimator.secondPositions.size(), pairs);
        EXPECT_EQ(estimator.covariance(1, 1), covariance(1, 1));
    }
}

// A new pair is kept only when it widens the spread of the first positions; otherwise it is
// dropped and the matrices stay those of the pairs before it.
TEST(ScaleEstimator, APairThatDoesNotWidenTheSpreadIsDropped) {
    ScaleEstimator estimator(200);
    track(estimator, -0.4f, 8);
    const std::vector<Position> before = estimator.firstPositions;
    const ScaleEstimator::Matrix3 covariance = estimator.covariance;
    const ScaleEstimator::Matrix3 cross = estimator.crossCovariance;

    // The mean of the first positions adds nothing to their spread and divides it by one more.
    Position mean = TooN::Zeros;
    for (const Position& p : before) {
        mean += p;
    }
    mean /= static_cast<float>(before.size());
    addPair(estimator, mean, SO3(), -0.4f);
    ASSERT_EQ(estimator.firstPositions.size(), before.size() + 1);
    estimator.calcScale();
    ASSERT_EQ(estimator.firstPositions.size(), before.size());
    EXPECT_EQ(estimator.secondPositions.size(), before.size());
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(estimator.covariance(r, c), covariance(r, c));
            EXPECT_EQ(estimator.crossCovariance(r, c), cross(r, c));
        }
    }

    // One further out is kept.
    addPair(estimator, 3.0f * firstPosition(8), SO3(), -0.4f);
    estimator.calcScale();
    EXPECT_EQ(estimator.firstPositions.size(), before.size() + 1);
}

TEST(ScaleEstimator, TheHistoryKeepsItsCapacity) {
    ScaleEstimator estimator(3);
    for (int i = 1; i <= 5; ++i) {
        addPair(estimator, firstPosition(i), SO3(), -0.4f);
    }
    ASSERT_EQ(estimator.firstPositions.size(), 3u);
    ASSERT_EQ(estimator.secondPositions.size(), 3u);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(estimator.firstPositions[static_cast<std::size_t>(k)][0], firstPosition(3 + k)[0]);
    }
}

TEST(ScaleEstimator, FewerThanTwoPairsGiveNothing) {
    ScaleEstimator estimator(200);
    EXPECT_EQ(estimator.calcScale(), 1.0);
    EXPECT_FALSE(estimator.checkObservability(kMaxResidual, kMinSpread, kMinCross));
    addPair(estimator, firstPosition(1), SO3(), -0.4f);
    EXPECT_EQ(estimator.calcScale(), 1.0);
    EXPECT_FALSE(estimator.checkObservability(kMaxResidual, kMinSpread, kMinCross));
    EXPECT_EQ(estimator.minSpread, -1.0);  // not latched by a check that could not run
}

// The thresholds latch on the first check after construction or reset, then only rise to what
// a passed check saw.
TEST(ScaleEstimator, ThresholdsLatchOnceAndRiseWithEveryPassedCheck) {
    ScaleEstimator estimator(200);
    track(estimator, -0.4f, 20);
    const double spread = estimator.minSpread;
    ASSERT_GT(spread, kMinSpread);  // raised by the passed checks
    EXPECT_GT(estimator.minCross, kMinCross);

    // Later arguments are ignored while latched.
    EXPECT_TRUE(estimator.checkObservability(kMaxResidual, 1e9, 1e9));
    EXPECT_EQ(estimator.minSpread, spread);

    estimator.reset();
    EXPECT_EQ(estimator.scale, 1.0);
    EXPECT_TRUE(estimator.firstPositions.empty());
    for (int i = 1; i <= 3; ++i) {
        addPair(estimator, firstPosition(i), firstRotation(i), -0.4f);
        estimator.calcScale();
    }
    EXPECT_FALSE(estimator.checkObservability(kMaxResidual, 1e9, 1e9));
    EXPECT_EQ(estimator.minSpread, 1e9);
    EXPECT_EQ(estimator.minCross, 1e9);
}

}  // namespace
}  // namespace keldra
