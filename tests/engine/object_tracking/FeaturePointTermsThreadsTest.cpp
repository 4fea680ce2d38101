/*
 * Checks that recalculateInliersAndCost can rewrite the atomic isInlier flags of shared points
 * while another thread loads them. The main thread alternates errors 1 and 9 against scale 2
 * (squared 4), so each round marks all 64 points inliers or none, and the count is checked every
 * time. A final all-inlier round before the reader stops lets the end state be checked after join.
 */
#include "engine/object_tracking/FeaturePointTerms.h"

#include "engine/map/MapPoint.h"
#include "engine/map/SDTrackingPoint.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace keldra {
namespace {

// The inlier count writes `isInlier` of points that a mapper reads meanwhile on its own thread.
TEST(FeaturePointTermsThreads, InlierFlagsAreWrittenWhileAnotherThreadReadsThem) {
    FeaturePointTerms::PointList points;
    for (int i = 0; i < 64; ++i) {
        auto point = std::make_shared<SDTrackingPoint>(MapPoint());
        point->found = true;
        points.push_back(point);
    }
    FeaturePointTerms terms;
    terms.setCurrentFrame(points);
    const FeatureStateOptions select(false, true);
    terms.updateState(TooN::SE3<float>(), &select);

    std::vector<float> lowErrors(points.size(), 1.0f);
    std::vector<float> highErrors(points.size(), 9.0f);
    std::atomic<bool> writing{true};
    std::atomic<long> inliersSeen{0};
    // The do-while makes the reader scan at least once, even if writing has already stopped.
    std::thread reader([&] {
        do {
            for (const auto& point : points) {
                inliersSeen.fetch_add(point->isInlier.load() ? 1 : 0, std::memory_order_relaxed);
            }
        } while (writing.load());
    });
    for (int round = 0; round < 500; ++round) {
        terms.recalculateInliersAndCost(round % 2 == 0 ? lowErrors : highErrors, 2.0f);
        EXPECT_EQ(terms.getInlierCount(), round % 2 == 0 ? 64 : 0);
    }
    terms.recalculateInliersAndCost(lowErrors, 2.0f);
    writing.store(false);
    reader.join();
    for (const auto& point : points) {
        EXPECT_TRUE(point->isInlier.load());
    }
}

}  // namespace
}  // namespace keldra
