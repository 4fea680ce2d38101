/*
 * Unit tests for SpatialKNNMatcher, grouped by the call they drive: getCandidatesForPoint's search
 * circle, tracking through matchSpatially and matchSpatiallyWithOutlierRemoval, the orientation
 * check that only the latter applies, calcKNearestNeighbours, both candidateMatch forms, and
 * steady state. Most tracking tests loop over kVariants, so both entry points must agree wherever
 * orientation does not matter. Scenes are built with keyFrameWith and trackingPointAt, and
 * descriptors with withBits(length, count, first bit) and flipped. The last tests expect warm
 * calls to allocate nothing and concurrent threads to reproduce single-threaded reference runs.
 */
#include "engine/matching/SpatialKNNMatcher.h"

#include "engine/foundation/ScaledSubImage.h"
#include "tests/engine/matching/support/TrackingScene.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/RunOnOwnThread.h"

#include <gtest/gtest.h>

#include <TooN/so3.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace keldra {
namespace {

using test::Descriptor;
using test::FeaturePlacement;
using test::flipped;
using test::keyFrameWith;
using test::measurement;
using test::trackingPointAt;
using test::withBits;
using Points = SpatialKNNMatcher::TrackingPoints;
using Position = std::pair<float, float>;
using Mask = ScaledSubImage<unsigned char>;

// Used only to turn roll angles from degrees into radians.
constexpr float kPi = 3.14159265f;

// ---------------------------------------------------------------------------------------------
// The search circle

std::vector<int> candidatesOf(const KeyFrame& frame, const TrackingPoint& point, int radius, bool additive,
                              bool skipMatched = false) {
    // Starts from an empty list and uses the frame's full feature list and its own table, so the
    // result holds just this call's candidates.
    std::vector<int> out;
    SpatialKNNMatcher().getCandidatesForPoint(frame, frame->featurePoints, frame->lut, &point, radius, out, additive,
                                              skipMatched);
    return out;
}

// A set of positions lets tests compare where candidates are, independent of the order
// keyFrameWith gives the features.
std::set<Position> positionsOf(const KeyFrame& frame, const std::vector<int>& indices) {
    std::set<Position> positions;
    for (const int i : indices) {
        const FeaturePoint& point = *frame->featurePoints[static_cast<std::size_t>(i)];
        positions.emplace(point.coordsPixel[0], point.coordsPixel[1]);
    }
    return positions;
}

std::vector<FeaturePlacement> featuresAt(const std::vector<Position>& positions) {
    std::vector<FeaturePlacement> features;
    for (const Position& p : positions) {
        // Level 0, angle 0 and one shared descriptor: only the positions matter to the circle
        // tests.
        features.push_back(FeaturePlacement{p.first, p.second, 0, 0.0, withBits(32, 0)});
    }
    return features;
}

TEST(SpatialKNNMatcherCandidates, TheRadiusFollowsTheScaleOfTheSearchLevel) {
    struct Case {
        const char* name;
        float scaleX;
        float scaleY;
        bool additive;
        int r;  // for a radius of 5
    };
    // The expected r values fit radius + scale when additive (5 + 2 = 7, 5 + 1.5 = 6.5 → 6) and
    // radius × scale otherwise (10, 7.5 → 7), truncated; the last case gives 5 × (1 + 3) / 2 = 10.
    const Case cases[] = {
        {"scale 2, additive", 2.0f, 2.0f, true, 7},   {"scale 2, scaled", 2.0f, 2.0f, false, 10},
        {"scale 1.5, additive", 1.5f, 1.5f, true, 6}, {"scale 1.5, scaled", 1.5f, 1.5f, false, 7},
        {"scales 1 and 3, scaled", 1.0f, 3.0f, false, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Around the truncated prediction (50, 40): r off along each axis is inside, r + 1 and
        // (r, 1) are not, (r - 1, 1) is.
        const auto r = static_cast<float>(c.r);
        // The circle is a closed disc: (r − 1, 1) has squared distance (r − 1)² + 1 ≤ r², and (r,
        // 1) has r² + 1 > r², so the first is in and the second out. The centre is truncated, not
        // rounded: rounding 50.9, 40.7 would give (51, 41).
        const std::vector<Position> inside{{50 + r, 40}, {50 - r, 40}, {50, 40 + r}, {50, 40 - r}, {50 + r - 1, 41}};
        const std::vector<Position> outside{{51 + r, 40}, {49 - r, 40}, {50, 41 + r}, {50, 39 - r}, {50 + r, 41}};
        std::vector<Position> all = inside;
        all.insert(all.end(), outside.begin(), outside.end());
        const KeyFrame frame = keyFrameWith(100, 80, featuresAt(all));
        // Level 1 is the level the point is predicted on, so its scale factors set the radius.
        frame.getLevel(1).scaleFactors = TooN::makeVector(c.scaleX, c.scaleY);
        const auto point = trackingPointAt(50.9f, 40.7f, 1);
        EXPECT_EQ(positionsOf(frame, candidatesOf(frame, *point, 5, c.additive)),
                  std::set<Position>(inside.begin(), inside.end()));
    }
}

// Rows are clipped to the image: at y = −3 with r = 7 the band is −10..4, so rows 0 to 4 are still
// searched, while at y = −40 it is −47..−33 and nothing is.
TEST(SpatialKNNMatcherCandidates, TheRowBandStaysInsideTheImage) {
    const KeyFrame frame = keyFrameWith(60, 40, featuresAt({{20, 0}, {25, 0}, {20, 5}, {20, 39}, {24, 37}, {20, 20}}));
    struct Case {
        const char* name;
        float y;
        std::set<Position> expected;
    };
    const Case cases[] = {
        {"near the top", 2.0f, {{20, 0}, {25, 0}, {20, 5}}},
        {"above the image", -3.0f, {{20, 0}, {25, 0}}},
        {"near the bottom", 38.0f, {{20, 39}, {24, 37}}},
        {"far above", -40.0f, {}},
        {"far below", 90.0f, {}},
    };
    for (const Case& c : cases) {
        // Scale 1 on level 0: r = 7.
        EXPECT_EQ(positionsOf(frame, candidatesOf(frame, *trackingPointAt(20.0f, c.y), 7, false)), c.expected)
            << c.name;
    }
}

TEST(SpatialKNNMatcherCandidates, AppendsPositionsInOrderAndSkipsExcludedPointsWhenAsked) {
    const KeyFrame frame = keyFrameWith(60, 40, featuresAt({{10, 10}, {12, 9}, {8, 11}, {30, 30}}));
    frame->featurePoints[1]->isExcluded = true;  // (8, 11) after sorting by row
    const auto point = trackingPointAt(10.0f, 10.0f);
    const SpatialKNNMatcher matcher;
    for (const bool skip : {false, true}) {
        // The 99 already present survives: the call appends rather than replaces.
        std::vector<int> out{99};
        matcher.getCandidatesForPoint(frame, frame->featurePoints, frame->lut, point.get(), 4, out, false, skip);
        // With skipMatched set, only the feature marked excluded is dropped; without it, excluded
        // features are candidates too.
        EXPECT_EQ(out, skip ? (std::vector<int>{99, 0, 2}) : (std::vector<int>{99, 0, 1, 2})) << skip;
    }

    // A filtered list with its own table gives positions in that list.
    const std::vector<std::shared_ptr<FeaturePoint>> kept{frame->featurePoints[1], frame->featurePoints[3]};
    std::vector<int> out;
    // Indices are positions in kept, so the feature at frame index 1 is reported as 0, and the one
    // at (30, 30) lies outside radius 4.
    matcher.getCandidatesForPoint(frame, kept, frame.getLookUpTableForFilteredPoints(kept), point.get(), 4, out, false,
                                  false);
    EXPECT_EQ(out, std::vector<int>{0});
}

TEST(SpatialKNNMatcherCandidates, PredictionsLevelsAndTablesOutsideTheirRangeFindNothing) {
    const KeyFrame frame = keyFrameWith(60, 40, featuresAt({{0, 0}, {10, 10}, {59, 39}}));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        float x;
        float y;
        int level;
    };
    // Even radius 1000 finds nothing when the prediction is NaN, infinite or beyond the int range,
    // or when the level lies outside 0 to 3.
    for (const Case& c : {Case{"x not a number", nan, 10, 0}, Case{"y not a number", 10, nan, 0},
                          Case{"infinite", inf, 10, 0}, Case{"below the int range", 10, -3e9f, 0},
                          Case{"above the int range", 3e9f, 10, 0}, Case{"level 4", 10, 10, 4},
                          Case{"level -1", 10, 10, -1}}) {
        EXPECT_TRUE(candidatesOf(frame, *trackingPointAt(c.x, c.y, c.level), 1000, false).empty()) << c.name;
    }
    EXPECT_TRUE(candidatesOf(frame, *trackingPointAt(10, 10), -3, false).empty()) << "negative radius";

    // A radius past the int range covers the whole image.
    EXPECT_EQ(candidatesOf(frame, *trackingPointAt(10, 10, 1), 2147483647, false).size(), 3u);

    // No table, or one that does not belong to the list: nothing read outside either.
    const SpatialKNNMatcher matcher;
    const auto point = trackingPointAt(10, 10);
    // out is never cleared, so each later empty check also shows that the earlier calls appended
    // nothing.
    std::vector<int> out;
    matcher.getCandidatesForPoint(frame, frame->featurePoints, {}, point.get(), 20, out, false, false);
    EXPECT_TRUE(out.empty());
    // A 40-entry table whose every entry points past the 3-entry feature list.
    matcher.getCandidatesForPoint(frame, frame->featurePoints, std::vector<std::int32_t>(40, 7), point.get(), 20, out,
                                  false, false);
    EXPECT_TRUE(out.empty());
    matcher.getCandidatesForPoint(frame, {}, frame->lut, point.get(), 20, out, false, false);
    EXPECT_TRUE(out.empty());
}

TEST(SpatialKNNMatcherCandidates, WithoutALevelZeroImageTheCameraHeightBoundedByTheTableGivesTheRows) {
    KeyFrame frame = keyFrameWith(60, 40, featuresAt({{10, 36}, {10, 39}, {10, 42}}));
    // With no level-0 image the row range comes from cameraHeight; at 480 the band is not cut, and
    // even the feature on row 42, past the table's 40 rows, is found.
    frame.getLevel(0).image = Image<unsigned char>();
    frame->cameraModel.cameraHeight = 480;  // the table has 40 rows
    EXPECT_EQ(positionsOf(frame, candidatesOf(frame, *trackingPointAt(10, 38), 5, false)),
              (std::set<Position>{{10, 36}, {10, 39}, {10, 42}}));
    frame->cameraModel.cameraHeight = 0;
    // Height 0 leaves no rows to search.
    EXPECT_TRUE(candidatesOf(frame, *trackingPointAt(10, 38), 5, false).empty());
}

// ---------------------------------------------------------------------------------------------
// Matching tracking points

enum class Variant { Plain, OutlierRemoval };
// Every tracking test that loops over this runs both entry points on fresh scenes.
const Variant kVariants[] = {Variant::Plain, Variant::OutlierRemoval};

const char* nameOf(Variant v) {
    return v == Variant::Plain ? "matchSpatially" : "matchSpatiallyWithOutlierRemoval";
}

// Defaults used by match() unless a test overrides a field; a null mask means no mask.
struct Settings {
    bool useAllDescriptors = true;
    int radius = 5;
    int maxDistance = 50;
    float maxRatio = 0.8f;
    bool exclusive = true;
    const Mask* mask = nullptr;
};

// Matches with scale-1 radii; returns the level counts.
std::vector<int> match(Variant variant, const KeyFrame& frame, const Points& points, const Settings& s = {}) {
    // One count per level 0 to 3, returned for tests to compare whole.
    std::vector<int> counts(4, 0);
    const SpatialKNNMatcher matcher;
    if (variant == Variant::Plain) {
        matcher.matchSpatially(counts.data(), frame, points, s.useAllDescriptors, s.radius, s.maxDistance, s.maxRatio,
                               false, s.exclusive, s.mask);
    } else {
        matcher.matchSpatiallyWithOutlierRemoval(counts.data(), frame, points, s.useAllDescriptors, s.radius,
                                                 s.maxDistance, s.maxRatio, false, s.exclusive, s.mask);
    }
    return counts;
}

// Each descriptor becomes one measurement, in the given order.
std::shared_ptr<SDTrackingPoint> pointWith(float x, float y, const std::vector<Descriptor>& queries) {
    auto point = trackingPointAt(x, y);
    for (const Descriptor& d : queries) {
        point->addMeasDescriptor(measurement(d));
    }
    return point;
}

Position foundAt(const SDTrackingPoint& point) {
    return {point.pixFound[0], point.pixFound[1]};
}

TEST(SpatialKNNMatcherTracking, AnAcceptedMatchWritesTheFeatureAndTheWinningQueryIntoThePoint) {
    const Descriptor feature = withBits(32, 40, 0);
    for (const Variant variant : kVariants) {
        SCOPED_TRACE(nameOf(variant));
        const KeyFrame frame = keyFrameWith(
            60, 40, {{30, 20, 2, 45.0, feature}, {33, 20, 1, 45.0, withBits(32, 40, 100)}});
        auto point = trackingPointAt(31, 21);
        point->addMeasDescriptor(measurement(withBits(32, 40, 200)));
        DescriptorWithWorldPos winner = measurement(flipped(feature, 5), 1, 45.0f);
        winner.cameraCentre = TooN::makeVector(1.0f, 2.0f, 3.0f);
        point->addMeasDescriptor(winner);
        point->addMeasDescriptor(measurement(withBits(32, 40, 200)));
        point->isInlier = true;
        point->isKLTTracked = true;

        const std::vector<int> counts = match(variant, frame, {point});
        EXPECT_TRUE(point->found);
        EXPECT_TRUE(point->isInlier);
        // A descriptor match clears the KLT flag while isInlier stays set.
        EXPECT_FALSE(point->isKLTTracked);
        EXPECT_EQ(foundAt(*point), Position(30, 20));
        EXPECT_EQ(point->sceneLevel, 2);
        EXPECT_EQ(point->interestPoint.angle, 45.0);
        EXPECT_EQ(point->ownDescriptor()->descriptor, feature);
        EXPECT_EQ(point->ownDescriptor()->level, 2);
        EXPECT_EQ(point->referenceCameraCentre, TooN::makeVector(1.0f, 2.0f, 3.0f));
        EXPECT_EQ(point->referenceLevel, 1);
        // The count goes to the matched feature's level 2, not to the measurement's level 1.
        EXPECT_EQ(counts, (std::vector<int>{0, 0, 1, 0}));
        // Exclusive matching, the Settings default, marks only the taken feature.
        EXPECT_TRUE(frame->featurePoints[0]->isExcluded);
        EXPECT_FALSE(frame->featurePoints[1]->isExcluded);
    }
}

TEST(SpatialKNNMatcherTracking, TheDistanceLimitAndTheRatioTestAreStrict) {
    struct Case {
        const char* name;
        int maxDistance;
        float maxRatio;
        bool withSecond;  // a second candidate at 50 beside the nearest at 40
        bool found;
    };
    // The zero query is 40 bits from the first feature and 50 from the second, ratio 40 / 50 =
    // 0.8, so each limit is tested exactly at its edge; a lone candidate passes even maxRatio 0.
    const Case cases[] = {
        {"best equal to the limit", 40, 0.9f, true, false},
        {"best below the limit", 41, 0.9f, true, true},
        {"ratio equal to the limit", 41, 0.8f, true, false},
        {"ratio below the limit", 41, 0.81f, true, true},
        {"a single candidate passes any ratio", 41, 0.0f, false, true},
    };
    for (const Variant variant : kVariants) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(nameOf(variant)) + ", " + c.name);
            std::vector<FeaturePlacement> features{{30, 20, 0, 0.0, withBits(32, 40, 0)}};
            if (c.withSecond) {
                features.push_back({32, 20, 0, 0.0, withBits(32, 50, 100)});
            }
            const KeyFrame frame = keyFrameWith(60, 40, features);
            const auto point = pointWith(31, 20, {withBits(32, 0)});
            Settings settings;
            settings.maxDistance = c.maxDistance;
            settings.maxRatio = c.maxRatio;
            match(variant, frame, {point}, settings);
            EXPECT_EQ(point->found, c.found);
            if (c.found) {
                EXPECT_EQ(foundAt(*point), Position(30, 20));
            }
        }
    }
}

TEST(SpatialKNNMatcherTracking, TheNearestQueryThatPassesTheRatioTestWins) {
    // Query A (zeros) meets F1 at 18 and F2 at 20 (ratio 0.9); query B (bits 200 to 255) meets
    // F3 at 25 and F4 at 50 (ratio 0.5). Every other pair is farther apart.
    const Descriptor a = withBits(32, 0);
    const Descriptor b = withBits(32, 56, 200);
    const std::vector<FeaturePlacement> features{{28, 20, 0, 0.0, withBits(32, 18)},
                                            {29, 20, 0, 0.0, withBits(32, 20)},
                                            {30, 20, 0, 0.0, flipped(b, 25)},
                                            {31, 20, 0, 0.0, flipped(b, 50)}};
    struct Case {
        float maxRatio;
        Position expected;
    };
    for (const Variant variant : kVariants) {
        // At 0.8, query A's ratio 0.9 fails and B's 25-bit match wins; at 0.95 both pass and A's
        // 18 is nearer, so the winner moves to (28, 20).
        for (const Case& c : {Case{0.8f, {30, 20}}, Case{0.95f, {28, 20}}}) {
            SCOPED_TRACE(std::string(nameOf(variant)) + ", max ratio " + std::to_string(c.maxRatio));
            const KeyFrame frame = keyFrameWith(60, 40, features);
            const auto point = pointWith(30, 20, {a, b});
            Settings settings;
            // 30 lets B's 25 pass; a lower limit would leave only A's candidate.
            settings.maxDistance = 30;
            settings.maxRatio = c.maxRatio;
            match(variant, frame, {point}, settings);
            EXPECT_TRUE(point->found);
            EXPECT_EQ(foundAt(*point), c.expected);
        }
    }
}

TEST(SpatialKNNMatcherTracking, ExclusiveMatchingTakesAFeatureOnce) {
    const Descriptor d = withBits(32, 30, 0);
    for (const Variant variant : kVariants) {
        for (const bool exclusive : {true, false}) {
            SCOPED_TRACE(std::string(nameOf(variant)) + (exclusive ? ", exclusive" : ", shared"));
            // The twin is 20 bits from d; both features lie within radius 5 of both points.
            const KeyFrame frame = keyFrameWith(60, 40, {{30, 20, 0, 0.0, d}, {33, 20, 0, 0.0, flipped(d, 20, 100)}});
            const auto first = pointWith(30, 20, {d});
            const auto second = pointWith(31, 20, {d});
            Settings settings;
            settings.exclusive = exclusive;
            // Points are matched in list order: first takes (30, 20) at distance 0, and under
            // exclusive matching second is left with only the twin, which as a single candidate
            // passes the ratio test.
            match(variant, frame, {first, second}, settings);
            ASSERT_TRUE(first->found && second->found);
            EXPECT_EQ(foundAt(*first), Position(30, 20));
            EXPECT_EQ(foundAt(*second), exclusive ? Position(33, 20) : Position(30, 20));
            EXPECT_EQ(frame->featurePoints[0]->isExcluded, exclusive);
        }
    }
}

TEST(SpatialKNNMatcherTracking, APointWithoutCandidatesIsLost) {
    const Descriptor d = withBits(32, 30, 0);
    for (const Variant variant : kVariants) {
        SCOPED_TRACE(nameOf(variant));
        const KeyFrame frame = keyFrameWith(60, 40, {{5, 5, 0, 0.0, d}});
        // No feature lies within radius 5 of (40, 30), so neither attempt has anything to compare.
        const auto point = pointWith(40, 30, {d});
        point->ownDescriptor()->descriptor = d;
        point->found = true;
        point->isInlier = true;
        point->usePatchViewpoint = true;
        const std::vector<int> counts = match(variant, frame, {point});
        EXPECT_FALSE(point->found);
        EXPECT_FALSE(point->isInlier);
        // A lost point has found, isInlier and usePatchViewpoint cleared, whatever they held
        // before.
        EXPECT_FALSE(point->usePatchViewpoint);
        EXPECT_EQ(counts, (std::vector<int>{0, 0, 0, 0}));
    }
}

TEST(SpatialKNNMatcherTracking, AnInlierOfTheLastPoseGetsASecondAttemptWithItsOwnDescriptor) {
    struct Case {
        const char* name;
        int ownDistance;
        bool usePatchViewpoint;
        bool found;
    };
    // The own-descriptor limit is strict at 60: 59 passes, 60 fails; and the attempt runs only
    // when usePatchViewpoint is set.
    const Case cases[] = {
        {"59 accepted", 59, true, true},
        {"60 rejected", 60, true, false},
        {"only for inliers of the last pose", 59, false, false},
    };
    for (const Variant variant : kVariants) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(nameOf(variant)) + ", " + c.name);
            // The feature has bits 0 to ownDistance − 1 set, so it lies ownDistance bits from the
            // zero own descriptor.
            const KeyFrame frame = keyFrameWith(60, 40, {{30, 20, 3, 90.0, withBits(32, c.ownDistance)}});
            // The measurement is 100 bits off the feature, past the limit of 50.
            const auto point = pointWith(30, 20, {withBits(32, 100 + c.ownDistance, 0)});
            point->ownDescriptor()->descriptor = withBits(32, 0);
            point->ownDescriptor()->level = 1;
            point->referenceLevel = 7;
            point->isInlier = true;
            point->isKLTTracked = true;
            point->usePatchViewpoint = c.usePatchViewpoint;
            const std::vector<int> counts = match(variant, frame, {point});
            EXPECT_EQ(point->found, c.found);
            EXPECT_EQ(point->isInlier, c.found);
            EXPECT_EQ(point->usePatchViewpoint, c.found);
            // The second attempt leaves the feature unexcluded and the own descriptor, its level
            // and referenceLevel unchanged, unlike a measurement match.
            EXPECT_FALSE(frame->featurePoints[0]->isExcluded);
            EXPECT_EQ(point->ownDescriptor()->descriptor, withBits(32, 0));
            EXPECT_EQ(point->ownDescriptor()->level, 1);
            EXPECT_EQ(point->referenceLevel, 7);
            if (c.found) {
                EXPECT_FALSE(point->isKLTTracked);
                EXPECT_EQ(foundAt(*point), Position(30, 20));
                EXPECT_EQ(point->sceneLevel, 3);
                EXPECT_EQ(point->interestPoint.angle, 90.0);
                EXPECT_EQ(counts, (std::vector<int>{0, 0, 0, 1}));
            } else {
                EXPECT_EQ(counts, (std::vector<int>{0, 0, 0, 0}));
            }
        }
    }
}

TEST(SpatialKNNMatcherTracking, WithoutAllDescriptorsTheOwnDescriptorIsTheQuery) {
    const Descriptor own = withBits(32, 30, 0);
    const Descriptor measured = withBits(32, 30, 100);
    for (const Variant variant : kVariants) {
        for (const bool useAll : {true, false}) {
            SCOPED_TRACE(std::string(nameOf(variant)) + (useAll ? ", all descriptors" : ", own descriptor"));
            // own and measured are 60 bits apart, so each query matches its own feature at
            // distance 0 with ratio 0.
            const KeyFrame frame = keyFrameWith(60, 40, {{29, 20, 0, 0.0, own}, {31, 20, 0, 0.0, measured}});
            const auto point = pointWith(30, 20, {measured});
            point->ownDescriptor()->descriptor = own;
            Settings settings;
            settings.useAllDescriptors = useAll;
            match(variant, frame, {point}, settings);
            EXPECT_TRUE(point->found);
            EXPECT_EQ(foundAt(*point), useAll ? Position(31, 20) : Position(29, 20));
        }
    }
}

// Features 20 pixels apart lie outside each other's radius 5, and their descriptors are 60 bits
// apart.
TEST(SpatialKNNMatcherTracking, WithAMaskOnlyFeaturesOnItsMiddleValuesAreCandidates) {
    // Four features 20 pixels apart, each the only match of its own point; the mask holds 31,
    // 32, 223 and 224 under them.
    const unsigned char values[] = {31, 32, 223, 224};
    std::vector<FeaturePlacement> features;
    Layer<unsigned char> maskPixels(100, 40, nullptr, FrameColorSpace::Grey);
    for (int i = 0; i < 4; ++i) {
        features.push_back({10.0f + 20.0f * static_cast<float>(i), 20, 0, 0.0, withBits(32, 30, 50 * i)});
        *maskPixels.ptr(10 + 20 * i, 20) = values[i];
    }
    Layer<unsigned char> otherSize(50, 20, nullptr, FrameColorSpace::Grey);
    const Mask mask(maskPixels, 1.0f, 0, 0, 100, 40);
    const Mask wrongSize(otherSize, 1.0f, 0, 0, 50, 20);
    struct Case {
        const char* name;
        const Mask* mask;
        std::vector<bool> found;
    };
    for (const Variant variant : kVariants) {
        for (const Case& c : {Case{"mask", &mask, {false, true, true, false}},
                              Case{"mask of another size", &wrongSize, {true, true, true, true}}}) {
            SCOPED_TRACE(std::string(nameOf(variant)) + ", " + c.name);
            const KeyFrame frame = keyFrameWith(100, 40, features);
            Points points;
            for (const FeaturePlacement& f : features) {
                points.push_back(pointWith(f.x, f.y, {f.descriptor}));
            }
            Settings settings;
            settings.mask = c.mask;
            match(variant, frame, points, settings);
            for (std::size_t i = 0; i < points.size(); ++i) {
                EXPECT_EQ(points[i]->found, c.found[i]) << i;
                if (points[i]->found) {
                    EXPECT_EQ(foundAt(*points[i]), Position(features[i].x, features[i].y)) << i;
                }
            }
        }
    }
}

TEST(SpatialKNNMatcherTracking, DescriptorsOfAnotherLengthFindNothing) {
    struct Case {
        const char* name;
        int featureLength;
        int queryLength;
        bool found;
    };
    for (const Variant variant : kVariants) {
        // Only 32- and 64-byte descriptors are compared: 16 bytes fail even against 16, and a
        // length mismatch or an empty query finds nothing.
        for (const Case& c : {Case{"64 against 64", 64, 64, true}, Case{"32 against 64", 64, 32, false},
                              Case{"64 against 32", 32, 64, false}, Case{"16 bytes", 16, 16, false},
                              Case{"empty query", 32, 0, false}}) {
            SCOPED_TRACE(std::string(nameOf(variant)) + ", " + c.name);
            const KeyFrame frame = keyFrameWith(60, 40, {{30, 20, 0, 0.0, withBits(c.featureLength, 3)}});
            const auto point = pointWith(30, 20, {withBits(c.queryLength, 0)});
            match(variant, frame, {point});
            EXPECT_EQ(point->found, c.found);
        }
    }
}

TEST(SpatialKNNMatcherTracking, AMeasurementOfAnotherLengthLeavesTheLaterOnesTheirOwn) {
    const Descriptor feature = withBits(32, 40, 0);
    for (const Variant variant : kVariants) {
        SCOPED_TRACE(nameOf(variant));
        const KeyFrame frame = keyFrameWith(60, 40, {{30, 20, 1, 0.0, feature}, {32, 20, 0, 0.0, withBits(32, 40, 100)}});
        // The 5-byte measurement is skipped, not fatal: the 3-bit measurement after it still wins.
        const auto point = pointWith(31, 20, {withBits(5, 0), flipped(feature, 3)});
        match(variant, frame, {point});
        EXPECT_TRUE(point->found);
        EXPECT_EQ(foundAt(*point), Position(30, 20));
        EXPECT_EQ(point->ownDescriptor()->descriptor, feature);
    }
}

TEST(SpatialKNNMatcherTracking, LevelCountsAreOptionalAndOnlyKeptForTheKeyframesLevels) {
    const Descriptor d = withBits(32, 30, 0);
    // The level-5 feature is matched but has no count slot; only the level-1 match is counted.
    const KeyFrame frame = keyFrameWith(60, 40, {{10, 20, 5, 0.0, d}, {40, 20, 1, 0.0, d}});
    const Points points{pointWith(10, 20, {d}), pointWith(40, 20, {d})};
    const std::vector<int> counts = match(Variant::Plain, frame, points);
    EXPECT_TRUE(points[0]->found && points[1]->found);
    EXPECT_EQ(counts, (std::vector<int>{0, 1, 0, 0}));

    // Reset between runs: the first match set found, moved sceneLevel and, being exclusive, marked
    // both features excluded.
    for (const auto& point : points) {
        point->found = false;
        point->sceneLevel = 0;  // the match moved it to the feature's level
    }
    for (auto& feature : frame->featurePoints) {
        feature->isExcluded = false;
    }
    // A null counts pointer still matches every point.
    SpatialKNNMatcher().matchSpatially(nullptr, frame, points, true, 5, 50, 0.8f, false, true, nullptr);
    EXPECT_TRUE(points[0]->found && points[1]->found);
}

// ---------------------------------------------------------------------------------------------
// The orientation check

// A camera rotation about the optical axis by `degrees`.
TooN::Vector<3, float> roll(float degrees) {
    // A rotation vector about z in radians, the form the SO3 constructor below and cameraRotation
    // take.
    return TooN::makeVector(0.0f, 0.0f, degrees * kPi / 180.0f);
}

TEST(SpatialKNNMatcherOrientation, AQueryKeepsCandidatesThatTurnedWithTheCamera) {
    struct Case {
        const char* name;
        float keyframeRoll;  // of camFromWorld
        float queryRoll;     // of the query's recorded rotation
        int level;
        float turn;  // query orientation minus feature angle
        bool kept;
    };
    // A query roll of -10 degrees against an unrotated keyframe is a roll change of 350; a
    // keyframe roll of 20 degrees against an unrotated query one of 20.
    const Case cases[] = {
        {"350: 320 kept", 0, -10, 1, 320, true},   {"350: 0 kept", 0, -10, 1, 0, true},
        {"350: 19 kept", 0, -10, 1, 19, true},     {"350: 319 rejected", 0, -10, 1, 319, false},
        {"350: 20 rejected", 0, -10, 1, 20, false}, {"350: 180 rejected", 0, -10, 0, 180, false},
        {"level 2 keeps 180", 0, -10, 2, 180, true}, {"level 3 keeps 20", 0, -10, 3, 20, true},
        {"20: 10 kept", 20, 0, 1, 10, true},       {"20: 355 kept", 20, 0, 1, 355, true},
        {"20: 60 rejected", 20, 0, 1, 60, false},
    };
    const Descriptor d = withBits(32, 30, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const float orientation = 100.0f;
        // Chooses the feature angle so orientation minus angle equals the turn: turn 320 gives 100
        // − 320 + 360 = 140.
        const double angle = std::fmod(static_cast<double>(orientation - c.turn) + 360.0, 360.0);
        const KeyFrame frame = keyFrameWith(60, 40, {{30, 20, 0, angle, d}});
        frame.setCamFromWorld(
            TooN::SE3<float>(TooN::SO3<float>(roll(c.keyframeRoll)), TooN::makeVector(0.0f, 0.0f, 0.0f)));
        auto point = trackingPointAt(30, 20);
        DescriptorWithWorldPos query = measurement(d, c.level, orientation);
        query.cameraRotation = roll(c.queryRoll);
        point->addMeasDescriptor(query);
        // Only the outlier-removal variant applies the check; the plain rerun below accepts every
        // turn.
        match(Variant::OutlierRemoval, frame, {point});
        EXPECT_EQ(point->found, c.kept);

        // Without the check every turn is accepted.
        point->found = false;
        // The first match may have excluded the feature, which would hide it from the plain rerun.
        frame->featurePoints[0]->isExcluded = false;
        match(Variant::Plain, frame, {point});
        EXPECT_TRUE(point->found);
    }
}

TEST(SpatialKNNMatcherOrientation, APointWithoutQueriesGetsNoSecondAttempt) {
    const Descriptor d = withBits(32, 30, 0);
    for (const Variant variant : kVariants) {
        SCOPED_TRACE(nameOf(variant));
        const KeyFrame frame = keyFrameWith(60, 40, {{30, 20, 0, 0.0, d}});
        const auto point = pointWith(30, 20, {});
        point->ownDescriptor()->descriptor = d;
        point->usePatchViewpoint = true;
        match(variant, frame, {point});
        // With no measurements the plain variant still finds the point through the own-descriptor
        // attempt; the outlier-removal variant gives no second attempt and clears
        // usePatchViewpoint.
        EXPECT_EQ(point->found, variant == Variant::Plain);
        EXPECT_EQ(point->usePatchViewpoint, variant == Variant::Plain);
    }
}

TEST(SpatialKNNMatcherOrientation, TheSecondAttemptIgnoresOrientation) {
    const Descriptor d = withBits(32, 30, 0);
    const KeyFrame frame = keyFrameWith(60, 40, {{30, 20, 0, 180.0, d}});
    const auto point = trackingPointAt(30, 20);
    // Turn 180 at level 0 is outside the kept range, so only the second attempt can match.
    point->addMeasDescriptor(measurement(d, 0, 0.0f));  // turned by 180: rejected
    point->ownDescriptor()->descriptor = d;
    point->usePatchViewpoint = true;
    match(Variant::OutlierRemoval, frame, {point});
    EXPECT_TRUE(point->found);
    EXPECT_EQ(foundAt(*point), Position(30, 20));
}

// ---------------------------------------------------------------------------------------------
// Spatial neighbours

using Points2 = SpatialKNNMatcher::Points2;
using Sets = SpatialKNNMatcher::CandidateSets;

TooN::Vector<2, float> at(float x, float y) {
    return TooN::makeVector(x, y);
}

TEST(SpatialKNNMatcherNeighbours, UpToKNearestWithinTheRadiusNearestFirst) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        Points2 points;
        int k;
        float radius;
        TooN::Vector<2, float> offset;
        std::vector<unsigned> expected;  // for a query at (10, 10)
    };
    // (10, 15) at distance 5 is kept and (10, 16) at 6 is not, so the radius is inclusive; four
    // points at distance 2 with k = 3 keep the first three in input order; offset (19, 1) moves
    // the query to (29, 11), reaching only (30, 10); NaN positions are never in reach even without
    // a radius.
    const Case cases[] = {
        {"two of k = 3 in reach", {at(10, 13), at(30, 30), at(11, 10), at(10, 50)}, 3, 5.0f, at(0, 0), {2, 0}},
        {"radius 0 has no limit", {at(10, 13), at(30, 30), at(11, 10), at(10, 50)}, 3, 0.0f, at(0, 0), {2, 0, 1}},
        {"on the radius", {at(10, 15), at(10, 16)}, 3, 5.0f, at(0, 0), {0}},
        {"ties keep the earlier point", {at(12, 10), at(10, 8), at(8, 10), at(10, 12)}, 3, 5.0f, at(0, 0), {0, 1, 2}},
        {"a nearer point pushes the farthest out", {at(14, 10), at(13, 10), at(12, 10), at(11, 10)}, 2, 0.0f,
         at(0, 0), {3, 2}},
        {"the offset moves the query", {at(10, 10), at(30, 10)}, 3, 5.0f, at(19, 1), {1}},
        {"k = 0", {at(10, 10)}, 0, 5.0f, at(0, 0), {}},
        {"k = -1", {at(10, 10)}, -1, 0.0f, at(0, 0), {}},
        {"not a number is never in reach", {at(nan, 10), at(10, 11)}, 3, 0.0f, at(0, 0), {1}},
    };
    const SpatialKNNMatcher matcher;
    for (const Case& c : cases) {
        const Sets sets = matcher.calcKNearestNeighbours({at(10, 10)}, c.points, c.k, c.radius, c.offset);
        ASSERT_EQ(sets.size(), 1u) << c.name;
        EXPECT_EQ(sets[0], c.expected) << c.name;
    }
    // No queries give no sets, not one empty set.
    EXPECT_TRUE(matcher.calcKNearestNeighbours({}, {at(1, 1)}, 3, 5.0f, at(0, 0)).empty());
}

TEST(SpatialKNNMatcherNeighbours, TheFillingFormReplacesWhatTheOutputHeld) {
    const SpatialKNNMatcher matcher;
    const Points2 queries{at(0, 0), at(10, 0)};
    const Points2 points{at(1, 0), at(9, 0), at(5, 0)};
    // The stale three sets are replaced by exactly one set per query.
    Sets out{{7, 7, 7}, {7}, {7}};
    matcher.calcKNearestNeighbours(queries, points, 2, 5.5f, at(0, 0), out);
    // Query (0, 0) reaches (1, 0) at 1 and (5, 0) at 5 within 5.5; query (10, 0) reaches (9, 0) at
    // 1 and (5, 0) at 5; the point at distance 9 is out of reach for both.
    EXPECT_EQ(out, (Sets{{0, 2}, {1, 2}}));
    EXPECT_EQ(out, matcher.calcKNearestNeighbours(queries, points, 2, 5.5f, at(0, 0)));
}

// ---------------------------------------------------------------------------------------------
// Matching within candidate sets

Layer<unsigned char> layerOf(const std::vector<Descriptor>& rows, int width = 32) {
    // Rows are packed end to end, row i at byte offset i × width; with no rows a null pointer is
    // passed.
    Descriptor packed;
    for (const Descriptor& row : rows) {
        packed.insert(packed.end(), row.begin(), row.end());
    }
    return Layer<unsigned char>(width, static_cast<int>(rows.size()), packed.empty() ? nullptr : packed.data(),
                                FrameColorSpace::Grey);
}

std::vector<std::shared_ptr<FeaturePoint>> featurePointsOf(const std::vector<Descriptor>& rows) {
    std::vector<std::shared_ptr<FeaturePoint>> points;
    for (const Descriptor& d : rows) {
        // Each point is sized to its own descriptor, so mixed lengths can be built.
        auto point = std::make_shared<FeaturePoint>(static_cast<int>(d.size()));
        point->descriptor = d;
        points.push_back(point);
    }
    return points;
}

// Unlike the OpenCV comparison, this also compares the ratio field exactly.
void expectMatches(const std::vector<Match>& actual, const std::vector<Match>& expected, const std::string& what) {
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(actual[i].queryIdx, expected[i].queryIdx) << what << ", match " << i;
        EXPECT_EQ(actual[i].trainIdx, expected[i].trainIdx) << what << ", match " << i;
        EXPECT_EQ(actual[i].distance, expected[i].distance) << what << ", match " << i;
        EXPECT_EQ(actual[i].ratio, expected[i].ratio) << what << ", match " << i;
    }
}

// Query rows at 0 and at 1 bit; training rows at 40, 50, 20 and 60 bits from query 0.
const std::vector<Descriptor> kQueries{withBits(32, 0), withBits(32, 1, 255)};
// Query 1 has only bit 255 set, which no training row has, so each of its distances is query 0's
// plus one: 41, 51, 21 and 61.
const std::vector<Descriptor> kTrain{withBits(32, 40), withBits(32, 50, 100), withBits(32, 20, 40), withBits(32, 60)};

TEST(SpatialKNNMatcherCandidateMatch, LayersMatchWithinTheirSetsUnderStrictLimits) {
    struct Case {
        const char* name;
        Sets candidates;
        float maxDistance;
        float maxRatio;
        std::vector<Match> expected;
    };
    const float max = FLT_MAX;
    // Query 1's set {3, 0} yields 41 against 61, ratio about 0.67; the layer form reports FLT_MAX
    // as the ratio; a query beyond the list of sets gets none, and index 9 or 4 past the four
    // training rows is skipped, leaving a lone candidate that passes.
    const Case cases[] = {
        {"within the sets", {{0, 1}, {3, 0}}, 50.0f, 0.9f, {{0, 0, 40.0f, max}, {1, 0, 41.0f, max}}},
        {"best equal to maxDistance", {{0, 1}, {3, 0}}, 40.0f, 0.9f, {}},
        {"ratio equal to maxRatio", {{0, 1}}, 50.0f, 0.8f, {}},
        {"no sets: every row", {}, 50.0f, 0.9f, {{0, 2, 20.0f, max}, {1, 2, 21.0f, max}}},
        {"a missing set matches nothing", {{0}}, 50.0f, 0.9f, {{0, 0, 40.0f, max}}},
        {"an empty set matches nothing", {{}, {0}}, 50.0f, 0.9f, {{1, 0, 41.0f, max}}},
        {"rows past the training layer are skipped", {{9, 1}, {4}}, 60.0f, 0.9f, {{0, 1, 50.0f, max}}},
    };
    const SpatialKNNMatcher matcher;
    const auto query = layerOf(kQueries);
    const auto train = layerOf(kTrain);
    for (const Case& c : cases) {
        // The sentinel in front shows that matches are appended after existing content.
        std::vector<Match> out{Match{7, 7, 7.0f}};
        matcher.candidateMatch(query, train, out, c.maxDistance, c.maxRatio, c.candidates);
        std::vector<Match> expected{Match{7, 7, 7.0f}};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        expectMatches(out, expected, c.name);
    }

    std::vector<Match> out;
    // Layers of different widths produce no matches in either direction.
    matcher.candidateMatch(query, layerOf({withBits(64, 40), withBits(64, 20)}, 64), out, 100.0f, 1.0f, {});
    matcher.candidateMatch(layerOf({withBits(64, 0)}, 64), train, out, 100.0f, 1.0f, {});
    EXPECT_TRUE(out.empty()) << "layers of different widths";
}

TEST(SpatialKNNMatcherCandidateMatch, ListedQueryRowsReportTheirOwnRow) {
    const SpatialKNNMatcher matcher;
    const auto query = layerOf(kQueries);
    const auto train = layerOf(kTrain);
    std::vector<Match> out;
    // Sets pair with list positions, not rows: row 1 uses {2, 3} (21 against 61) and row 0 uses
    // {0, 1}; rows 5 and −1 are not in the two-row layer and are skipped.
    matcher.candidateMatch(query, train, 50.0f, 0.9f, out, {{2, 3}, {0, 1}}, {1, 0, 5, -1});
    expectMatches(out, {{1, 2, 21.0f, FLT_MAX}, {0, 0, 40.0f, FLT_MAX}}, "rows 1 and 0");

    out.clear();
    // An empty row list means every query row, with sets indexed by row.
    matcher.candidateMatch(query, train, 50.0f, 0.9f, out, {{0, 1}, {3, 0}}, {});
    expectMatches(out, {{0, 0, 40.0f, FLT_MAX}, {1, 0, 41.0f, FLT_MAX}}, "no list: every row");
}

TEST(SpatialKNNMatcherCandidateMatch, FeaturePointsAcceptTheLimitsInclusivelyAndKeepTheRatio) {
    struct Case {
        const char* name;
        Sets candidates;
        float maxDistance;
        float maxRatio;
        std::vector<Match> expected;
    };
    // Here 40 at limit 40 with ratio exactly 0.8 is accepted and the ratio is reported; a lone
    // candidate's ratio is its distance over FLT_MAX; position 7 is past the four-point list and
    // skipped.
    const Case cases[] = {
        {"best equal to maxDistance, ratio equal to maxRatio", {{0, 1}}, 40.0f, 0.8f, {{0, 0, 40.0f, 0.8f}}},
        {"best above maxDistance", {{0, 1}}, 39.0f, 0.9f, {}},
        {"ratio above maxRatio", {{0, 1}}, 50.0f, 0.79f, {}},
        {"no sets: every point", {}, 50.0f, 0.9f, {{0, 2, 20.0f, 0.5f}, {1, 2, 21.0f, 21.0f / 41.0f}}},
        {"positions past the list are skipped", {{7, 2}, {}}, 50.0f, 1.0f, {{0, 2, 20.0f, 20.0f / FLT_MAX}}},
    };
    const SpatialKNNMatcher matcher;
    const auto query = layerOf(kQueries);
    const auto train = featurePointsOf(kTrain);
    for (const Case& c : cases) {
        std::vector<Match> out;
        matcher.candidateMatch(query, train, out, c.maxDistance, c.maxRatio, c.candidates);
        expectMatches(out, c.expected, c.name);
    }

    // Points of another descriptor length and empty pointers are not compared.
    auto mixed = featurePointsOf({withBits(64, 0), withBits(32, 30)});
    // Only the 32-byte, 30-bit point is compared: the 64-byte point and the null entry are
    // skipped.
    mixed.push_back(nullptr);
    std::vector<Match> out;
    matcher.candidateMatch(query, mixed, out, 100.0f, 1.0f, {});
    expectMatches(out, {{0, 1, 30.0f, 30.0f / FLT_MAX}, {1, 1, 31.0f, 31.0f / FLT_MAX}}, "mixed lengths");
}

// ---------------------------------------------------------------------------------------------
// Steady state and threads

TEST(SpatialKNNMatcherSteadyState, WarmCallsAllocateNothing) {
    test::TrackingScene scene(640, 480, 300, 300, 3, 5);
    Layer<unsigned char> maskPixels(640, 480, nullptr, FrameColorSpace::Grey);
    // 100 lies inside the mask band found above, so the masked runs take the mask path without
    // rejecting any feature.
    std::fill(maskPixels.data, maskPixels.data + 640 * 480, static_cast<unsigned char>(100));
    const Mask mask(maskPixels, 1.0f, 0, 0, 640, 480);
    for (std::size_t i = 0; i < scene.points.size(); i += 3) {
        scene.points[i]->usePatchViewpoint = true;  // some second attempts
    }
    Points2 queries;
    Points2 points;
    for (const FeaturePlacement& f : scene.placements) {
        // Queries sit 3 pixels right of their points, well inside the 40-pixel reach.
        queries.push_back(at(f.x + 3.0f, f.y));
        points.push_back(at(f.x, f.y));
    }
    const SpatialKNNMatcher matcher;
    Sets sets;
    std::vector<Match> matches;
    std::vector<int> counts(4, 0);
    const auto descriptors = layerOf([&] {
        std::vector<Descriptor> rows;
        for (const FeaturePlacement& f : scene.placements) {
            rows.push_back(f.descriptor);
        }
        return rows;
    }());
    // Each call first restores the state the last one changed: exclusive matching marks features
    // and misses clear usePatchViewpoint, so every call does the same work.
    const auto frame = [&] {
        for (const auto& feature : scene.keyFrame->featurePoints) {
            feature->isExcluded = false;
        }
        for (std::size_t i = 0; i < scene.points.size(); i += 3) {
            scene.points[i]->usePatchViewpoint = true;
        }
        matcher.matchSpatially(counts.data(), scene.keyFrame, scene.points, true, 10, 50, 0.8f, false, true, nullptr);
        matcher.matchSpatially(counts.data(), scene.keyFrame, scene.points, true, 10, 50, 0.8f, false, false, &mask);
        matcher.matchSpatiallyWithOutlierRemoval(counts.data(), scene.keyFrame, scene.points, true, 10, 50, 0.8f,
                                                 false, false, &mask);
        // The filling form reuses sets' storage instead of returning new vectors.
        matcher.calcKNearestNeighbours(queries, points, 20, 40.0f, at(0, 0), sets);
        // clear keeps the vector's capacity, so appending the same number of matches again needs
        // no allocation.
        matches.clear();
        matcher.candidateMatch(descriptors, descriptors, matches, 40.0f, 0.7f, sets);
        matcher.candidateMatch(descriptors, scene.keyFrame->featurePoints, matches, 40.0f, 0.7f, {});
    };
    // Two warm-up calls let every buffer reach its working size before the counted call.
    frame();
    frame();
    long allocations = 0;
    {
        ovrix::test::AllocationCounter counter;
        frame();
        allocations = counter.count();
    }
    EXPECT_EQ(allocations, 0);
    // Guards against a counted call that matched nothing and so exercised little.
    EXPECT_GT(counts[0] + counts[1] + counts[2] + counts[3], 0);
}

// A map's points gain measurements as keyframes are added, so a warm tracking frame keeps
// meeting points with more of them than any point before; the matcher's lists must already have
// room for them. Its lists are the thread's own: a thread of the test's own starts them empty.
TEST(SpatialKNNMatcherSteadyState, APointWithMoreMeasurementsThanAnyBeforeFindsRoomMade) {
    test::TrackingScene scene(640, 480, 300, 300, 3, 11);
    std::mt19937 random(12);
    // Random 32-byte measurements with levels cycling 0 to 3, almost surely far from every
    // feature.
    const auto grow = [&](SDTrackingPoint& point, int count) {
        for (int m = 0; m < count; ++m) {
            Descriptor d(32);
            for (unsigned char& b : d) {
                b = static_cast<unsigned char>(random());
            }
            point.addMeasDescriptor(measurement(d, m % 4));
        }
    };
    grow(*scene.points[0], 17);  // 20 measurements, beyond the room the lists first make
    const SpatialKNNMatcher matcher;
    std::vector<int> counts(4, 0);
    const auto frame = [&] {
        for (const auto& feature : scene.keyFrame->featurePoints) {
            feature->isExcluded = false;
        }
        matcher.matchSpatially(counts.data(), scene.keyFrame, scene.points, true, 10, 50, 0.8f, false, true, nullptr);
        matcher.matchSpatiallyWithOutlierRemoval(counts.data(), scene.keyFrame, scene.points, true, 10, 50, 0.8f,
                                                 false, false, nullptr);
    };
    long allocations = -1;
    // A new thread starts with empty per-thread lists, so only growth seen during the warm-up
    // counts as room already made.
    ovrix::test::runOnOwnThread([&] {
        frame();
        frame();
        grow(*scene.points[1], 30);  // 33: longer than any the thread met
        // The counter starts after grow, so only the matcher's allocations in the third call are
        // counted.
        ovrix::test::AllocationCounter counter;
        frame();
        allocations = counter.count();
    });
    EXPECT_EQ(allocations, 0);
    EXPECT_GT(counts[0] + counts[1] + counts[2] + counts[3], 0);
}

// Copies of the scene's tracking points: prediction, measurements and own descriptor.
Points copiesOf(const Points& points) {
    Points copies;
    for (const auto& point : points) {
        auto copy = trackingPointAt(point->pixProjected[0], point->pixProjected[1], point->sceneLevel);
        for (const DescriptorWithWorldPos& m : *point->measDescriptors()) {
            copy->addMeasDescriptor(m);
        }
        copy->ownDescriptor()->descriptor = point->ownDescriptor()->descriptor;
        copies.push_back(copy);
    }
    return copies;
}

TEST(SpatialKNNMatcherThreads, ThreadsMatchIntoOneKeyframeWhileAMapperAppendsMeasurements) {
    const test::TrackingScene scene(640, 480, 400, 400, 3, 9);
    Layer<unsigned char> maskPixels(640, 480, nullptr, FrameColorSpace::Grey);
    // Only the first 240 of 480 rows are set to 100.
    std::fill(maskPixels.data, maskPixels.data + 640 * 240, static_cast<unsigned char>(100));  // the upper half
    const Mask mask(maskPixels, 1.0f, 0, 0, 640, 480);
    const SpatialKNNMatcher matcher;
    // Not exclusive, so repeated rounds on the same points find the same features; the counts are
    // discarded.
    const auto run = [&](Variant variant, const Points& points) {
        std::vector<int> counts(4, 0);
        if (variant == Variant::Plain) {
            matcher.matchSpatially(counts.data(), scene.keyFrame, points, true, 10, 50, 0.8f, false, false, &mask);
        } else {
            matcher.matchSpatiallyWithOutlierRemoval(counts.data(), scene.keyFrame, points, true, 10, 50, 0.8f, false,
                                                     false, &mask);
        }
    };
    std::vector<Points> expected;
    std::vector<Points> perThread;
    // Single-threaded reference runs on their own copies, alternating variants by t % 2 exactly as
    // the threads do.
    for (int t = 0; t < 4; ++t) {
        expected.push_back(copiesOf(scene.points));
        run(kVariants[t % 2], expected.back());
        perThread.push_back(copiesOf(scene.points));
    }

    ovrix::test::runOnOwnThread([&] {
        std::atomic<bool> matching{true};
        // All ones: about 128 bits from every feature, never a match.
        std::thread mapper([&] {
            while (matching) {
                for (const Points& points : perThread) {
                    for (const auto& point : points) {
                        // All-ones descriptors are appended to every thread's points while they
                        // are being matched, so these measurements are read concurrently but never
                        // win.
                        point->addMeasDescriptor(measurement(Descriptor(32, 0xff)));
                    }
                }
                std::this_thread::yield();
            }
        });
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            // Each thread matches only its own copies, five rounds in a row.
            threads.emplace_back([&, t] {
                for (int round = 0; round < 5; ++round) {
                    run(kVariants[t % 2], perThread[static_cast<std::size_t>(t)]);
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        // The mapper is stopped only after every matcher has joined, so its appends overlap all
        // rounds.
        matching = false;
        mapper.join();
    });

    int found = 0;
    for (std::size_t t = 0; t < perThread.size(); ++t) {
        for (std::size_t i = 0; i < scene.points.size(); ++i) {
            const SDTrackingPoint& ours = *perThread[t][i];
            const SDTrackingPoint& reference = *expected[t][i];
            // Results must equal the reference despite the concurrent appends and the other
            // threads sharing the keyframe.
            ASSERT_EQ(ours.found, reference.found) << "thread " << t << ", point " << i;
            if (ours.found) {
                ++found;
                EXPECT_EQ(foundAt(ours), foundAt(reference)) << "thread " << t << ", point " << i;
            }
        }
    }
    // Guards against agreement that holds only because little was found.
    EXPECT_GT(found, 400);
}

}  // namespace
}  // namespace keldra
