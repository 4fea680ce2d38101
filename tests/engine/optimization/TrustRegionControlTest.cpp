#include "engine/optimization/TrustRegionControl.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

namespace keldra {
namespace {

// The trust region's rules, by hand: the quality against the current and the reference cost,
// acceptance, the radius after an accepted step and the nonmonotonic bookkeeping.
TEST(TrustRegionControl, QualityAcceptanceAndRadius) {
    TrustRegionControl control;
    EXPECT_EQ(control.currentCost, FLT_MAX);
    EXPECT_EQ(control.trustRegion.maxRadius, 1e15f);
    EXPECT_EQ(control.trustRegion.maxNonmonotonicSteps, 0);
    control.start(10.0f);
    control.referenceCost = 12.0f;
    control.referenceModelChange = 1.0f;
    // Current: (10 - 8) / 4; reference: (12 - 8) / (1 + 4).
    EXPECT_FLOAT_EQ(control.quality(8.0f, 4.0f), 0.8f);
    control.trustRegion.useReferenceQuality = false;
    EXPECT_FLOAT_EQ(control.quality(8.0f, 4.0f), 0.5f);

    EXPECT_TRUE(control.accepts(0.0011f, 11.0f));
    EXPECT_FALSE(control.accepts(0.001f, 9.0f));
    EXPECT_FALSE(control.accepts(std::nanf(""), 9.0f));
    control.trustRegion.acceptByStepQuality = false;
    EXPECT_TRUE(control.accepts(-5.0f, 9.0f));
    EXPECT_FALSE(control.accepts(5.0f, 10.0f));
    EXPECT_FALSE(control.accepts(std::nanf(""), 9.0f));

    struct Case {
        float quality;
        bool smooth;
        float maxRadius;
        float radius;
    };
    const std::vector<Case> cases = {
        {1.0f, true, 1e15f, 300.0f},   // divided by 1/3
        {0.5f, true, 1e15f, 100.0f},   // by 1
        {0.0f, true, 1e15f, 50.0f},    // by 2
        {0.9f, false, 1e15f, 50.0f},   // halved without the smooth update
        {1.0f, true, 120.0f, 120.0f},  // capped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.quality << " " << c.smooth);
        TrustRegionControl step;
        step.trustRegion.smoothRadiusUpdate = c.smooth;
        step.trustRegion.maxRadius = c.maxRadius;
        step.decreaseFactor = 8.0f;
        EXPECT_FLOAT_EQ(step.accept(1.0f, 0.5f, c.quality, 100.0f), c.radius);
        EXPECT_EQ(step.decreaseFactor, 2.0f);
        EXPECT_FLOAT_EQ(step.reject(100.0f), 50.0f);
        EXPECT_FLOAT_EQ(step.reject(100.0f), 25.0f);
    }

    // A lower cost renews minimum, candidate and (with no nonmonotonic steps allowed) the
    // reference; a higher accepted cost counts as nonmonotonic and raises the candidate.
    TrustRegionControl bookkeeping;
    bookkeeping.trustRegion.maxNonmonotonicSteps = 1;
    bookkeeping.start(10.0f);
    bookkeeping.accept(8.0f, 3.0f, 0.7f, 1.0f);
    EXPECT_EQ(bookkeeping.minimumCost, 8.0f);
    EXPECT_EQ(bookkeeping.candidateCost, 8.0f);
    EXPECT_EQ(bookkeeping.referenceCost, 10.0f);
    EXPECT_EQ(bookkeeping.referenceModelChange, 3.0f);
    EXPECT_EQ(bookkeeping.candidateModelChange, 0.0f);
    bookkeeping.accept(9.0f, 2.0f, 0.7f, 1.0f);
    EXPECT_EQ(bookkeeping.nonmonotonicSteps, 1);
    EXPECT_EQ(bookkeeping.minimumCost, 8.0f);
    EXPECT_EQ(bookkeeping.candidateCost, 9.0f);
    EXPECT_EQ(bookkeeping.referenceCost, 9.0f);
    EXPECT_EQ(bookkeeping.referenceModelChange, 0.0f);
    EXPECT_EQ(bookkeeping.currentCost, 9.0f);

    bookkeeping.restart();
    EXPECT_EQ(bookkeeping.referenceCost, FLT_MAX);
    EXPECT_EQ(bookkeeping.candidateModelChange, 0.0f);
    EXPECT_EQ(bookkeeping.nonmonotonicSteps, 0);
    EXPECT_EQ(bookkeeping.decreaseFactor, 2.0f);
}

}  // namespace
}  // namespace keldra
