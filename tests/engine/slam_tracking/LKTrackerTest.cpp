#include "engine/slam_tracking/LKTracker.h"

#include "engine/image_tracking/CrossCorrelation.h"
#include "engine/slam_tracking/CameraCentre.h"
#include "tests/engine/slam_tracking/support/KltFrames.h"
#include "tests/engine/slam_tracking/support/SlamPointScene.h"
#include "tests/engine/support/ImageTestSupport.h"
#include "tests/engine/support/SmoothTexture.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace keldra {
namespace {

using PointList = LKTracker::PointList;
using test::kltKeyFrame;
using test::kltPoint;
using Counters = std::array<int, 4>;

// Waves of 24 to 72 pixels: smooth enough on level 3 for the tracking tests.
constexpr float kShortestPeriod = 24.0f;
// Longer ones for the global shift: with shorter waves a shift of 7.5 level-3 pixels meets
// another peak of the correlation within the searched +-12.
constexpr float kShiftPeriod = 40.0f;
// Shorter ones for the verification patches: an 8 x 8 patch of longer waves is a plain ramp,
// which any ramp matches.
constexpr float kPatchPeriod = 6.0f;

// Two frames of a smooth texture, the second moved by (dx, dy) pixels.
struct FramePair {
    FramePair(float dx, float dy, bool gradients = false, float period = kShortestPeriod, std::uint32_t seed = 3)
        : texture(seed, period),
          previous(kltKeyFrame(texture.image(640, 480), gradients)),
          current(kltKeyFrame(texture.image(640, 480, dx, dy))),
          shift(TooN::makeVector(dx, dy)) {}

    test::SmoothTexture texture;
    KeyFrame previous;
    KeyFrame current;
    TooN::Vector<2, float> shift;
};

float distance(const TooN::Vector<2, float>& a, const TooN::Vector<2, float>& b) {
    const TooN::Vector<2, float> d = a - b;
    return std::sqrt(d * d);
}

TEST(LKTracker, TheStartLevelFollowsTheViewingDistanceAndTheDescentStopsAtTheFirstFailure) {
    struct Case {
        const char* name;
        bool predict;
        int referenceLevel;
        float ratio;  // camera distance over the reference distance
        int sceneLevel;
        std::vector<int> flatLevels;  // previous-frame levels with nothing to track
        int level;                    // the level reached; -1 lost
    };
    const std::vector<Case> cases{
        // Ratio 2 from level 2: lowest level 1, start at 2.
        {"ratio 2 from level 2 reaches level 1", true, 2, 2.0f, 0, {3}, 1},
        {"ratio 2 from level 2 starts at level 2", true, 2, 2.0f, 0, {2}, -1},
        // From level 0 the descent runs from 1 to 0.
        {"reference level 0 reaches level 0", true, 0, 2.0f, 0, {2, 3}, 0},
        {"reference level 0 starts at level 1", true, 0, 2.0f, 0, {1}, -1},
        {"same distance from level 2: 3 down to 2", true, 2, 1.0f, 0, {}, 2},
        {"same distance from level 2 starts at 3", true, 2, 1.0f, 0, {3}, -1},
        {"a finer failure keeps the coarser level", true, 0, 1.0f, 0, {0}, 1},
        {"a reference level beyond the start", true, 5, 1.0f, 0, {}, -1},
        {"without prediction the scene level alone", false, 0, 1.0f, 2, {0, 1, 3}, 2},
        {"without prediction a failure on the scene level", false, 0, 1.0f, 2, {2}, -1},
    };
    LKConfiguration config;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FramePair frames(1.3f, -0.7f);
        for (const int level : c.flatLevels) {
            test::flattenLevel(frames.previous, level);
        }
        config.predictLevel = c.predict;
        const auto point = kltPoint(320.3f, 240.6f, c.referenceLevel, 4.0f / c.ratio, c.sceneLevel);
        point->isInlier = true;
        point->usePatchViewpoint = true;
        Counters counters{};
        const TooN::Vector<2, float> start = point->pixFound;
        EXPECT_TRUE(LKTracker().trackPointsByLK(counters.data(), {point}, frames.previous, frames.current,
                                                TooN::SE3<float>(), config));
        Counters expected{};
        if (c.level >= 0) {
            expected[static_cast<std::size_t>(c.level)] = 1;
            EXPECT_TRUE(point->found);
            EXPECT_TRUE(point->isKLTTracked);
            EXPECT_EQ(point->sceneLevel, c.level);
            // Coarser levels are coarser by their scale.
            EXPECT_LT(distance(point->pixFound, start + frames.shift), 0.1f * std::ldexp(1.0f, c.level));
        } else {
            EXPECT_EQ(point->pixFound, TooN::makeVector(-1.0f, -1.0f));
            EXPECT_EQ(point->subPixPos, TooN::makeVector(-1.0f, -1.0f));
            EXPECT_FALSE(point->found);
            EXPECT_FALSE(point->isKLTTracked);
            EXPECT_FALSE(point->isInlier);
            EXPECT_FALSE(point->usePatchViewpoint);
        }
        EXPECT_EQ(counters, expected);
    }
}

TEST(LKTracker, TemplateWindowsMustKeepFromTheBorders) {
    struct Case {
        float x;
        float y;
        bool tracked;
    };
    // Window 12: origin x - 5.5, at least 1, and origin + 12 + 3 below the width (640) and the
    // height (480).
    // A position that is not a number fails like one outside the image.
    const std::vector<Case> cases{{6.4f, 240.0f, false},   {6.6f, 240.0f, true},   {630.4f, 240.0f, true},
                                  {630.6f, 240.0f, false}, {320.0f, 6.4f, false},  {320.0f, 470.4f, true},
                                  {320.0f, 470.6f, false}, {NAN, 240.0f, false},   {320.0f, INFINITY, false},
                                  {1e30f, 240.0f, false}};
    FramePair frames(1.3f, -0.7f);
    LKConfiguration config;
    config.predictLevel = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "(" << c.x << ", " << c.y << ")");
        const auto point = kltPoint(c.x, c.y);
        point->isInlier = true;
        LKTracker().trackPointsByLK(nullptr, {point}, frames.previous, frames.current, TooN::SE3<float>(), config);
        EXPECT_EQ(point->found, c.tracked);
        EXPECT_EQ(point->isInlier, c.tracked);
        if (!c.tracked) {
            EXPECT_EQ(point->pixFound, TooN::makeVector(-1.0f, -1.0f));
        }
    }
}

TEST(LKTracker, TheSearchAreaMustHoldTheWindow) {
    FramePair frames(1.3f, -0.7f);
    LKConfiguration config;
    config.predictLevel = false;
    struct Case {
        int radius;
        bool tracked;
    };
    // Window 12: a square of 2 x 5 pixels cannot hold it, one of 2 x 20 can.
    for (const Case c : {Case{-1, true}, Case{20, true}, Case{5, false}}) {
        SCOPED_TRACE(c.radius);
        config.radius = c.radius;
        const auto point = kltPoint(300.0f, 200.0f);
        LKTracker().trackPointsByLK(nullptr, {point}, frames.previous, frames.current, TooN::SE3<float>(), config);
        EXPECT_EQ(point->found, c.tracked);
        if (c.tracked) {
            EXPECT_LT(distance(point->pixFound, TooN::makeVector(301.3f, 199.3f)), 0.1f);
        }
    }
}

TEST(LKTracker, APointThatWasNotFoundKeepsEveryField) {
    FramePair frames(1.3f, -0.7f);
    const auto point = kltPoint(320.0f, 240.0f, 1, 4.0f, 2);
    point->found = false;
    point->isInlier = true;
    point->usePatchViewpoint = true;
    point->subPixPos = TooN::makeVector(5.0f, 6.0f);
    // A scene level outside the pyramid is left alone as well.
    const auto beyond = kltPoint(320.0f, 240.0f, 0, 4.0f, 4);
    Counters counters{};
    LKConfiguration config;
    LKTracker().trackPointsByLK(counters.data(), {point}, frames.previous, frames.current, TooN::SE3<float>(), config);
    config.predictLevel = false;
    LKTracker().trackPointsByLK(counters.data(), {beyond}, frames.previous, frames.current, TooN::SE3<float>(), config);
    EXPECT_EQ(point->pixFound, TooN::makeVector(320.0f, 240.0f));
    EXPECT_EQ(point->subPixPos, TooN::makeVector(5.0f, 6.0f));
    EXPECT_EQ(point->sceneLevel, 2);
    EXPECT_TRUE(point->isInlier);
    EXPECT_TRUE(point->usePatchViewpoint);
    EXPECT_FALSE(point->isKLTTracked);
    EXPECT_TRUE(beyond->found);
    EXPECT_EQ(beyond->pixFound, TooN::makeVector(320.0f, 240.0f));
    EXPECT_EQ(beyond->sceneLevel, 4);
    EXPECT_EQ(counters, Counters{});
}

TEST(LKTracker, StoredGradientsAndTheScratchGiveTheSameResults) {
    for (const float shift : {1.3f, 6.2f}) {
        SCOPED_TRACE(shift);
        const FramePair scratch(shift, -0.5f * shift, false);
        const FramePair stored(shift, -0.5f * shift, true);
        ASSERT_EQ(stored.previous->gradientLevels.size(), 4u);
        PointList a;
        PointList b;
        for (int i = 0; i < 60; ++i) {
            const float x = 30.0f + 9.7f * static_cast<float>(i);
            const float y = 30.0f + 6.9f * static_cast<float>(i);
            a.push_back(kltPoint(x, y));
            b.push_back(kltPoint(x, y));
        }
        Counters countersA{};
        Counters countersB{};
        const LKConfiguration config;
        LKTracker().trackPointsByLK(countersA.data(), a, scratch.previous, scratch.current, TooN::SE3<float>(), config);
        LKTracker().trackPointsByLK(countersB.data(), b, stored.previous, stored.current, TooN::SE3<float>(), config);
        EXPECT_EQ(countersA, countersB);
        EXPECT_GT(countersA[0], 50);
        for (std::size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(a[i]->pixFound, b[i]->pixFound) << i;
            EXPECT_EQ(a[i]->sceneLevel, b[i]->sceneLevel) << i;
        }
    }
}

// 50 points on a grid whose level-3 positions lie inside the sampled area, after `first`.
PointList shiftPoints(const PointList& first = {}) {
    PointList points = first;
    for (int j = 0; j < 5; ++j) {
        for (int i = 0; i < 10; ++i) {
            points.push_back(kltPoint(110.0f + 45.0f * static_cast<float>(i), 110.0f + 60.0f * static_cast<float>(j)));
        }
    }
    return points;
}

// The shift search as the tracker runs it: the level-3 samples of the points, the last first,
// against the current frame's level 3; the shift (level-3 pixels, not a number when none) and
// its score.
struct ShiftSearch {
    TooN::Vector<2, float> shift;
    double score = 0.0;
};

ShiftSearch searchShift(const PointList& points, const KeyFrame& previous, const KeyFrame& current) {
    std::vector<CorrelationSample> samples;
    const Image<unsigned char>& from = previous.getLevel(3).image;
    const Image<unsigned char>& to = current.getLevel(3).image;
    for (auto point = points.rbegin(); point != points.rend() && samples.size() < 50; ++point) {
        const int x = static_cast<int>((*point)->pixFound[0] / 8.0f);
        const int y = static_cast<int>((*point)->pixFound[1] / 8.0f);
        if (x >= 12 && x + 12 < to.width && y >= 12 && y + 12 < to.height) {
            samples.push_back({*from.ptr(x, y), x, y});
        }
    }
    ShiftSearch search;
    search.shift = xcorr_cnp(samples, to.data, to.stride, to.width, to.height, &search.score, 0.0, 25);
    return search;
}

TEST(LKTracker, TheGlobalShiftNeedsEnoughSamplesAndEnoughCorrelation) {
    const FramePair forty(40.0f, 0.0f, false, kShiftPeriod);
    const TooN::Vector<2, float> none = TooN::makeVector(0.0f, 0.0f);
    // 24 points; 25 points all within 12 level-3 pixels of the border.
    PointList few = shiftPoints();
    few.resize(24);
    EXPECT_EQ(LKTracker().calculateTargetOffset(few, forty.previous, forty.current), none);
    PointList atTheBorder;
    for (int i = 0; i < 25; ++i) {
        atTheBorder.push_back(kltPoint(20.0f + 2.0f * static_cast<float>(i), 100.0f + 10.0f * static_cast<float>(i)));
    }
    EXPECT_EQ(LKTracker().calculateTargetOffset(atTheBorder, forty.previous, forty.current), none);

    const PointList points = shiftPoints();
    const TooN::Vector<2, float> found = LKTracker().calculateTargetOffset(points, forty.previous, forty.current);
    EXPECT_LT(distance(found, forty.shift), 2.0f) << found;
    // Five pixels are one level-3 pixel at most: ignored.
    const FramePair five(5.0f, 0.0f, false, kShiftPeriod);
    EXPECT_EQ(LKTracker().calculateTargetOffset(points, five.previous, five.current), none);

    // Forty pixels (5 at level 3) need a score of 0.85: blend the moved texture with another one
    // until the score falls into each band (where the search finds the shift at all).
    const std::vector<unsigned char> noise = test::noise(640 * 480, 31);
    const Image<unsigned char> noisy(640, 480, noise.data(), FrameColorSpace::Grey);
    bool refused = false;
    bool accepted = false;
    for (float weight = 1.0f; weight > 0.05f; weight -= 0.01f) {
        const KeyFrame blended = kltKeyFrame(test::blend(forty.texture.image(640, 480, 40.0f, 0.0f), noisy, weight));
        const ShiftSearch search = searchShift(points, forty.previous, blended);
        if (std::isnan(search.shift[0]) || std::isnan(search.shift[1]) || distance(search.shift, forty.shift / 8.0f) > 0.5f) {
            continue;
        }
        const TooN::Vector<2, float> offset = LKTracker().calculateTargetOffset(points, forty.previous, blended);
        if (search.score >= 0.85 && search.score < 0.9) {
            EXPECT_EQ(offset, search.shift * 8.0f) << search.score;
            accepted = true;
        } else if (search.score >= 0.8 && search.score < 0.85) {
            EXPECT_EQ(offset, none) << search.score;
            refused = true;
        }
    }
    EXPECT_TRUE(accepted);
    EXPECT_TRUE(refused);
}

TEST(LKTracker, AFarShiftStartsOneLevelHigher) {
    // Probe: from reference level 1 at the same distance the descent starts at level 2, after a
    // shift beyond 50 pixels at level 3, where x = 50 leaves too little border.
    LKConfiguration config;
    config.calcTargetOffset = true;
    struct Case {
        float shift;
        bool probeTracked;
    };
    for (const Case c : {Case{40.0f, true}, Case{60.0f, false}}) {
        SCOPED_TRACE(c.shift);
        const FramePair frames(c.shift, 0.0f, false, kShiftPeriod);
        const auto probe = kltPoint(50.0f, 240.0f, 1);
        const PointList points = shiftPoints({probe});
        Counters counters{};
        LKTracker().trackPointsByLK(counters.data(), points, frames.previous, frames.current, TooN::SE3<float>(), config);
        EXPECT_EQ(probe->found, c.probeTracked);
        int close = 0;
        for (std::size_t i = 1; i < points.size(); ++i) {
            close += points[i]->found && distance(points[i]->pixFound, shiftPoints()[i - 1]->pixFound + frames.shift) < 0.1f
                         ? 1
                         : 0;
        }
        EXPECT_GE(close, 45);
    }
    // Without the global shift a jump of 60 pixels is beyond the Lucas-Kanade search.
    config.calcTargetOffset = false;
    const FramePair far(60.0f, 0.0f, false, kShiftPeriod);
    const PointList points = shiftPoints();
    LKTracker().trackPointsByLK(nullptr, points, far.previous, far.current, TooN::SE3<float>(), config);
    int close = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        close += points[i]->found && distance(points[i]->pixFound, shiftPoints()[i]->pixFound + far.shift) < 0.1f ? 1 : 0;
    }
    EXPECT_LT(close, 10);
}

TEST(LKTracker, PatchesAreCutForDescriptorMatchesOnly) {
    const FramePair frames(0.0f, 0.0f);
    const TooN::SE3<float> pose = test::cameraAt(TooN::makeVector(0.3f, -0.2f, 0.1f), TooN::makeVector(0.1f, 0.0f, 0.2f));
    const TooN::Vector<3, float> centre = TooN::makeVector(0.3f, -0.2f, 0.1f);
    const auto matched = kltPoint(200.5f, 100.5f, 0, 4.0f, 1);
    const auto tracked = kltPoint(300.0f, 200.0f);
    const auto outlier = kltPoint(310.0f, 210.0f);
    const auto atTheEdge = kltPoint(636.0f, 200.0f);  // level 0: x = 636 - 4 = width - 8
    const auto beyond = kltPoint(300.0f, 200.0f, 0, 4.0f, 4);
    for (const auto& point : {matched, tracked, atTheEdge, beyond}) {
        point->isInlier = true;
    }
    tracked->isKLTTracked = true;
    std::vector<unsigned char> old(64, 7);
    atTheEdge->verificationPatch = Layer<unsigned char>(8, 8, old.data(), FrameColorSpace::Grey);
    LKTracker().createKLTVerificationPatches({matched, tracked, outlier, atTheEdge, beyond}, frames.previous, pose, 8);

    // The 8 x 8 region at (200.5 / 2 - 4, 100.5 / 2 - 4) of level 1.
    ASSERT_EQ(matched->verificationPatch.width, 8);
    ASSERT_EQ(matched->verificationPatch.height, 8);
    const Image<unsigned char>& level = frames.previous.getLevel(1).image;
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            ASSERT_EQ(*matched->verificationPatch.ptr(x, y), *level.ptr(96 + x, 46 + y)) << x << ", " << y;
        }
    }
    EXPECT_EQ(matched->patchLevel, 1);
    EXPECT_EQ(matched->patchPose.get_translation(), pose.get_translation());
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(matched->ownDescriptor()->cameraCentre[i], centre[i], 1e-5) << i;
    }
    EXPECT_EQ(tracked->verificationPatch.width, 0);
    EXPECT_EQ(outlier->verificationPatch.width, 0);
    EXPECT_EQ(beyond->verificationPatch.width, 0);
    // The point at the edge keeps its old patch (its camera centre is taken all the same).
    EXPECT_EQ(std::vector<unsigned char>(atTheEdge->verificationPatch.data, atTheEdge->verificationPatch.data + 64), old);
    EXPECT_EQ(atTheEdge->patchLevel, 0);
    EXPECT_NEAR(atTheEdge->ownDescriptor()->cameraCentre[0], centre[0], 1e-5);
}

// A point of `frames.previous` with a patch cut there at `pose`, found by KLT since.
std::shared_ptr<SDTrackingPoint> verifiedPoint(const KeyFrame& keyFrame, const TooN::SE3<float>& pose, float x, float y,
                                               float depth = 4.0f) {
    const auto point = kltPoint(x, y);
    point->worldPos = test::pointAtPixel(test::pinholeCamera(), pose, x, y, depth);
    point->isInlier = true;
    LKTracker().createKLTVerificationPatches({point}, keyFrame, pose, 8);
    point->isKLTTracked = true;
    return point;
}

TEST(LKTracker, VerificationAcceptsThePatchItWasCutFromAndRejectsOthers) {
    const FramePair frames(0.0f, 0.0f, false, kPatchPeriod);
    const TooN::SE3<float> pose;
    const LKVerificationConfiguration config;
    struct Case {
        const char* name;
        float x;
        float y;
        bool otherTexture;
        bool accepted;
    };
    const std::vector<Case> cases{
        {"same frame and pose", 200.3f, 150.8f, false, true},
        {"the window reaches -1", 4.0f, 4.0f, false, false},
        {"another texture", 200.3f, 150.8f, true, false},
    };
    const KeyFrame elsewhere = kltKeyFrame(test::SmoothTexture(17, kPatchPeriod).image(640, 480));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto point = verifiedPoint(frames.previous, pose, c.x, c.y);
        ASSERT_EQ(point->verificationPatch.width, 8);
        Counters counters{3, 3, 3, 3};
        LKTracker().verifyKLTPoints(counters.data(), {point}, c.otherTexture ? elsewhere : frames.previous, pose, config);
        EXPECT_EQ(point->found, c.accepted);
        EXPECT_EQ(point->isInlier, c.accepted);
        EXPECT_EQ(point->isKLTTracked, c.accepted);
        EXPECT_EQ(counters, (Counters{c.accepted ? 3 : 2, 3, 3, 3}));
    }
}

TEST(LKTracker, VerificationComparesWithTheLeastCorrelation) {
    const FramePair frames(0.0f, 0.0f, false, kPatchPeriod);
    const TooN::SE3<float> pose;
    const std::vector<unsigned char> noise = test::noise(640 * 480, 29);
    const Image<unsigned char> noisy(640, 480, noise.data(), FrameColorSpace::Grey);
    const auto probe = verifiedPoint(frames.previous, pose, 300.0f, 200.0f);
    // The score the search finds in the 10 x 10 window around the patch of a blend of the frame
    // with noise; the blend whose score lies between 0.8 and 0.85 is accepted at the first and
    // rejected at the second.
    bool between = false;
    for (float weight = 1.0f; weight > 0.2f && !between; weight -= 0.01f) {
        const KeyFrame blended = kltKeyFrame(test::blend(frames.texture.image(640, 480), noisy, weight));
        std::vector<unsigned char> window(100);
        for (int y = 0; y < 10; ++y) {
            for (int x = 0; x < 10; ++x) {
                window[static_cast<std::size_t>(y * 10 + x)] = *blended.getLevel(0).image.ptr(295 + x, 195 + y);
            }
        }
        double score = 0.0;
        xcorr_cn(probe->verificationPatch.data, window.data(), 10, 10, 10, &score, 0.0, 8, false, nullptr, false);
        if (score <= 0.8 || score >= 0.85) {
            continue;
        }
        between = true;
        for (const double least : {0.8, 0.85}) {
            SCOPED_TRACE(least);
            const auto point = verifiedPoint(frames.previous, pose, 300.0f, 200.0f);
            LKVerificationConfiguration config;
            config.minCorrelation = least;
            LKTracker().verifyKLTPoints(nullptr, {point}, blended, pose, config);
            EXPECT_EQ(point->found, least == 0.8) << score;
        }
    }
    EXPECT_TRUE(between);
}

TEST(LKTracker, VerificationWarpsThroughThePlaneOfThePoint) {
    // A textured plane 2 in front of the patch's camera, seen again from a camera that moved
    // sideways, forwards and turned. The plane through the point along its normal (either
    // sign), or facing the patch's camera (which looks straight at the plane), maps the patch
    // onto the new view.
    const test::SmoothTexture texture(5, 8.0f);
    const TooN::SE3<float> patchPose;
    const TooN::SE3<float> moved =
        test::cameraAt(TooN::makeVector(0.35f, 0.1f, 0.4f), TooN::makeVector(0.04f, -0.12f, 0.05f));
    const KeyFrame patchView = kltKeyFrame(test::renderPlane(patchPose, 2.0f, texture));
    const KeyFrame currentView = kltKeyFrame(test::renderPlane(moved, 2.0f, texture));
    const KeyFrame unrelated = kltKeyFrame(test::renderPlane(moved, 2.0f, test::SmoothTexture(6, 8.0f)));
    struct Case {
        const char* name;
        TooN::Vector<3, float> normal;
        const KeyFrame* view;
        bool accepted;
    };
    const std::vector<Case> cases{
        {"normal towards the camera", TooN::makeVector(0.0f, 0.0f, -1.0f), &currentView, true},
        {"normal away from the camera", TooN::makeVector(0.0f, 0.0f, 2.0f), &currentView, true},
        {"no normal", TooN::makeVector(0.0f, 0.0f, 0.0f), &currentView, true},
        {"another surface", TooN::makeVector(0.0f, 0.0f, -1.0f), &unrelated, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int accepted = 0;
        int points = 0;
        for (int i = 0; i < 12; ++i) {
            const auto point =
                verifiedPoint(patchView, patchPose, 240.0f + 17.3f * static_cast<float>(i), 200.0f + 7.1f * static_cast<float>(i), 2.0f);
            point->normal = c.normal;
            LKTracker().verifyKLTPoints(nullptr, {point}, *c.view, moved, LKVerificationConfiguration());
            accepted += point->found ? 1 : 0;
            ++points;
        }
        if (c.accepted) {
            EXPECT_EQ(accepted, points);
        } else {
            EXPECT_LE(accepted, 1);
        }
    }
}

}  // namespace
}  // namespace keldra
