/*
 * Exercises BaseClassification::verifySpatiallyH, which matches a target's keypoint descriptors
 * against a frame's and, given enough matches, fits a pose and counts inliers, writing counts and
 * pose into the candidate. Scenes come from VerificationScene, which plants descriptor rows of a
 * chosen byte width at chosen bit distances; Call wraps one verification against a 320 x 240
 * target and records what it returned. The cases fix when ill-fitting lists are rejected
 * unchanged, the distance, ratio, orientation and mask filters, the configured thresholds, crops,
 * grouping of several targets, the outline check and concurrent calls. The fixture resets the
 * configuration store and seeds the random generator around every test, so settings never leak and
 * random scenes repeat.
 */
#include "engine/recognition/BaseClassification.h"

#include "engine/config/ConfigurationStore.h"
#include "engine/foundation/OXRandGen.h"
#include "engine/recognition/ImageRecognitionConfiguration.h"
#include "tests/engine/recognition/support/VerificationScene.h"
#include "tests/engine/support/DrawnVector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace keldra {
namespace {

using test::poseDifference;
using test::Vec2;
using test::VerificationScene;
using Recognition = ConfigurationStore::Defaults<ImageRecognitionConfiguration>;

// Short form for a 2-vector of pixel coordinates.
Vec2 at(float x, float y) { return TooN::makeVector(x, y); }

// One verification call and what it returned.
struct Call {
    // The defaults describe a full 640 x 480 frame with no crop, one target and no marked mask
    // pixels; a case changes only what it needs.
    Size imageSize{640, 480};
    int cropX = 0;
    int cropY = 0;
    int maxTargets = 1;
    Layer<unsigned char> mask;

    // Filled by run; matchCount starts at -1, and a test may set another value to see whether the
    // call wrote it.
    bool verified = false;
    int matchCount = -1;

    // The candidate is taken by value and returned after the call has updated it, so each run
    // starts from untouchedCandidate unless a test passes another.
    ClassifyResult run(const VerificationScene& scene, ClassifyResult candidate = test::untouchedCandidate()) {
        verified = BaseClassification::verifySpatiallyH(
            candidate, scene.targetKeypoints, scene.targetDescriptors(), scene.frameKeypoints,
            scene.frameDescriptors(), Size{320, 240}, imageSize, matchCount, cropX, cropY, mask,
            test::twoViewCameraMetadata(), maxTargets);
        return candidate;
    }
};

class VerifySpatiallyH : public ::testing::Test {
protected:
    // Resetting and reseeding put every test on default thresholds and a fixed random sequence.
    void SetUp() override {
        ConfigurationStore::reset();
        OXRandGen::seed(7);
    }
    void TearDown() override { ConfigurationStore::reset(); }
};

TEST_F(VerifySpatiallyH, ListsThatDoNotFitChangeNothing) {
    const struct {
        const char* name;
        std::function<void(VerificationScene&)> spoil;
    } cases[] = {
        {"a target row short", [](VerificationScene& s) { s.targetRows.resize(s.targetRows.size() - 32); }},
        {"a frame row short", [](VerificationScene& s) { s.frameRows.resize(s.frameRows.size() - 32); }},
        {"no target points",
         [](VerificationScene& s) {
             s.targetKeypoints.clear();
             s.targetRows.clear();
         }},
        {"no frame points",
         [](VerificationScene& s) {
             s.frameKeypoints.clear();
             s.frameRows.clear();
         }},
    };
    // Each spoiled scene makes keypoint and descriptor counts disagree or leaves one side empty;
    // the call must return false and leave the candidate and matchCount as they were, with 99 as
    // the sentinel.
    for (const auto& c : cases) {
        VerificationScene scene(32, 1);
        scene.addSeenAtRandom(test::verificationPose(), 20, 10);
        c.spoil(scene);
        Call call;
        call.matchCount = 99;
        const ClassifyResult after = call.run(scene);
        const ClassifyResult before = test::untouchedCandidate();
        EXPECT_FALSE(call.verified) << c.name;
        EXPECT_EQ(call.matchCount, 99) << c.name;
        EXPECT_EQ(after.numFrameKeypoints, before.numFrameKeypoints) << c.name;
        EXPECT_EQ(after.numMatches, before.numMatches) << c.name;
        EXPECT_EQ(after.numInliers, before.numInliers) << c.name;
        EXPECT_EQ(poseDifference(after.pose, before.pose), 0.0f) << c.name;
    }
}

TEST_F(VerifySpatiallyH, RowsOfOtherWidthsMatchNothing) {
    // Target and frame rows of different widths, or of a width no distance covers.
    const struct {
        int targetBytes;
        int frameBytes;
    } cases[] = {{32, 64}, {64, 32}, {16, 16}};
    for (const auto& c : cases) {
        VerificationScene target(c.targetBytes, 31);
        target.addSeenAtRandom(test::verificationPose(), 12, 0);
        VerificationScene frame(c.frameBytes, 31);
        frame.addSeenAtRandom(test::verificationPose(), 12, 0);
        // mixed keeps the target scene's keypoints and takes the other scene's frame rows,
        // c.frameBytes wide.
        VerificationScene mixed = target;
        mixed.rowBytes = c.frameBytes;
        mixed.frameRows = frame.frameRows;
        ClassifyResult candidate = test::untouchedCandidate();
        int matchCount = -1;
        EXPECT_FALSE(BaseClassification::verifySpatiallyH(
            candidate, mixed.targetKeypoints, target.targetDescriptors(), mixed.frameKeypoints,
            mixed.frameDescriptors(), Size{320, 240}, Size{640, 480}, matchCount, 0, 0, Layer<unsigned char>(),
            test::twoViewCameraMetadata(), 1))
            << c.targetBytes << " / " << c.frameBytes;
        // Unlike ill-fitting lists, these calls do write results: zero matches over all 12 frame
        // keypoints. 16-byte rows on both sides match nothing either.
        EXPECT_EQ(matchCount, 0);
        EXPECT_EQ(candidate.numMatches, 0U);
        EXPECT_EQ(candidate.numFrameKeypoints, 12U);
    }
}

TEST_F(VerifySpatiallyH, FiltersByDistanceRatioAndOrientation) {
    // Ten matches of 10 bits, then what a case adds; the count is read off numMatches.
    const struct {
        const char* name;
        int rowBytes;
        std::function<void(VerificationScene&)> add;
        unsigned matches;
        unsigned frameKeypoints;
    } cases[] = {
        {"69 bits of 256 kept", 32, [](VerificationScene& s) { s.addSeen(test::verificationPose(), at(5, 5), 69); },
         11, 11},
        {"70 bits of 256 dropped", 32,
         [](VerificationScene& s) { s.addSeen(test::verificationPose(), at(5, 5), 70); }, 10, 11},
        {"99 bits of 512 kept", 64, [](VerificationScene& s) { s.addSeen(test::verificationPose(), at(5, 5), 99); },
         11, 11},
        {"100 bits of 512 dropped", 64,
         [](VerificationScene& s) { s.addSeen(test::verificationPose(), at(5, 5), 100); }, 10, 11},
        {"70 bits of 512 kept", 64, [](VerificationScene& s) { s.addSeen(test::verificationPose(), at(5, 5), 70); },
         11, 11},
        {"a duplicated target row: ratio 1",
         32,
         [](VerificationScene& s) {
             // Copying the matched row into a second target point makes its best and second-best
             // distances equal, a ratio of 1, so the match is dropped while its frame point still
             // counts.
             const int row = s.addSeen(test::verificationPose(), at(5, 5), 3);
             const int copy = s.addTarget(at(300, 200));
             std::copy_n(s.targetRows.begin() + row * 32, 32, s.targetRows.begin() + copy * 32);
         },
         10, 11},
        {"two of ten turned 90 degrees",
         32,
         [](VerificationScene& s) {
             // Frame points turned 90 degrees from their targets lose their matches; the frame
             // count stays 10.
             s.frameKeypoints[2].angle = 90.0;
             s.frameKeypoints[7].angle = 90.0;
         },
         8, 10},
        {"distractors",
         32,
         [](VerificationScene& s) {
             // Five frame points with no counterpart raise only the frame count.
             for (int i = 0; i < 5; ++i) {
                 s.addDistractor(at(100.0f + 10.0f * static_cast<float>(i), 50.0f));
             }
         },
         10, 15},
    };
    // Defaults keep a match within 69 bits of 256 and drop one at 70; at 512 bits the limit lies
    // between 99 and 100, so 70 bits pass there. numFrameKeypoints counts every frame point,
    // matched or not.
    for (const auto& c : cases) {
        VerificationScene scene(c.rowBytes, 3);
        scene.addSeenAtRandom(test::verificationPose(), 10, 10);
        c.add(scene);
        Call call;
        const ClassifyResult after = call.run(scene);
        EXPECT_EQ(after.numMatches, c.matches) << c.name;
        EXPECT_EQ(call.matchCount, static_cast<int>(c.matches)) << c.name;
        EXPECT_EQ(after.numFrameKeypoints, c.frameKeypoints) << c.name;
    }
}

TEST_F(VerifySpatiallyH, MaskDropsMatchesOnlyWhenEnoughRemain) {
    const Vec2 moved = TooN::makeVector(99.9f, 50.0f);
    const struct {
        const char* name;
        int matches;
        int maskWidth, maskHeight;
        std::function<void(VerificationScene&, Layer<unsigned char>&)> prepare;
        unsigned expected;
    } cases[] = {
        {"224 masks", 20, 640, 480,
         [](VerificationScene& s, Layer<unsigned char>& m) {
             const Vec2& p = s.frameKeypoints[0].coordsPixel;
             *m.ptr(static_cast<int>(p[0]), static_cast<int>(p[1])) = 224;
         },
         19},
        {"223 does not", 20, 640, 480,
         [](VerificationScene& s, Layer<unsigned char>& m) {
             const Vec2& p = s.frameKeypoints[0].coordsPixel;
             *m.ptr(static_cast<int>(p[0]), static_cast<int>(p[1])) = 223;
         },
         20},
        {"x 99.9 reads column 99", 20, 640, 480,
         [moved](VerificationScene& s, Layer<unsigned char>& m) {
             s.frameKeypoints[0].coordsPixel = moved;
             *m.ptr(99, 50) = 255;
         },
         19},
        {"x 99.9 does not read column 100", 20, 640, 480,
         [moved](VerificationScene& s, Layer<unsigned char>& m) {
             s.frameKeypoints[0].coordsPixel = moved;
             *m.ptr(100, 50) = 255;
         },
         20},
        {"x -0.5 reads column 0", 20, 640, 480,
         [](VerificationScene& s, Layer<unsigned char>& m) {
             s.frameKeypoints[0].coordsPixel = TooN::makeVector(-0.5f, 50.0f);
             *m.ptr(0, 50) = 255;
         },
         19},
        {"outside or not finite: unmasked", 20, 640, 480,
         [](VerificationScene& s, Layer<unsigned char>& m) {
             const float nan = std::numeric_limits<float>::quiet_NaN();
             s.frameKeypoints[0].coordsPixel = TooN::makeVector(-1.0f, 50.0f);
             s.frameKeypoints[1].coordsPixel = TooN::makeVector(640.0f, 50.0f);
             s.frameKeypoints[2].coordsPixel = TooN::makeVector(10.0f, 480.0f);
             s.frameKeypoints[3].coordsPixel = TooN::makeVector(nan, 50.0f);
             s.frameKeypoints[4].coordsPixel = TooN::makeVector(10.0f, -1e30f);
             std::fill_n(m.data, 640 * 480, 255);
         },
         5},
        {"seven of ten masked: ignored", 10, 640, 480,
         [](VerificationScene& s, Layer<unsigned char>& m) {
             for (int i = 0; i < 7; ++i) {
                 const Vec2& p = s.frameKeypoints[static_cast<std::size_t>(i)].coordsPixel;
                 *m.ptr(static_cast<int>(p[0]), static_cast<int>(p[1])) = 255;
             }
         },
         10},
        {"six of ten masked: four remain", 10, 640, 480,
         [](VerificationScene& s, Layer<unsigned char>& m) {
             for (int i = 0; i < 6; ++i) {
                 const Vec2& p = s.frameKeypoints[static_cast<std::size_t>(i)].coordsPixel;
                 *m.ptr(static_cast<int>(p[0]), static_cast<int>(p[1])) = 255;
             }
         },
         4},
    };
    // With defaults, mask values from 224 up drop a match and 223 does not. Positions are cut
    // toward zero, so 99.9 reads column 99 and -0.5 reads column 0, while points outside the mask
    // or not finite are never masked. Masking is skipped when too few matches would remain: three
    // of ten is too few, four is enough.
    for (const auto& c : cases) {
        VerificationScene scene(32, 5);
        scene.addSeenAtRandom(test::verificationPose(), c.matches, 10);
        Call call;
        call.mask = Layer<unsigned char>(c.maskWidth, c.maskHeight, nullptr, FrameColorSpace::Grey);
        c.prepare(scene, call.mask);
        EXPECT_EQ(call.run(scene).numMatches, c.expected) << c.name;
    }
}

TEST_F(VerifySpatiallyH, MaskSmallerThanTheFrameAndCropsReadFramePositions) {
    VerificationScene scene(32, 9);
    scene.addSeenAtRandom(test::verificationPose(), 30, 10);

    // A fully masked 320 x 240 mask covers the frame's top-left quarter only.
    Call small;
    small.mask = Layer<unsigned char>(320, 240, nullptr, FrameColorSpace::Grey);
    std::fill_n(small.mask.data, 320 * 240, 255);
    // Counts the frame points beyond the small mask; only their matches should survive.
    unsigned outside = 0;
    for (const InterestPoint& point : scene.frameKeypoints) {
        outside += point.coordsPixel[0] >= 320.0f || point.coordsPixel[1] >= 240.0f ? 1U : 0U;
    }
    // At least four must survive for the mask to be applied at all, and at least one must be
    // masked for the check to mean anything.
    ASSERT_GT(outside, 3U);
    ASSERT_LT(outside, 30U);
    EXPECT_EQ(small.run(scene).numMatches, outside);

    // The same frame through its centre crop: the mask is read at frame positions, not at the
    // crop's.
    VerificationScene cropped = scene;
    const Vec2 origin = TooN::makeVector(160.0f, 120.0f);
    for (InterestPoint& point : cropped.frameKeypoints) {
        // Shifts every frame point into the 320 x 240 crop whose corner is (160, 120).
        point.coordsPixel -= origin;
    }
    const Vec2 atFrame = scene.frameKeypoints[0].coordsPixel;
    const Vec2 atCrop = cropped.frameKeypoints[0].coordsPixel;
    for (const bool maskFramePosition : {true, false}) {
        Call call;
        call.imageSize = Size{320, 240};
        call.cropX = 160;
        call.cropY = 120;
        call.mask = Layer<unsigned char>(640, 480, nullptr, FrameColorSpace::Grey);
        // Marking the point's full-frame position drops its match (29 of 30) while marking its
        // crop position drops nothing, so the mask is read at crop position plus (cropX, cropY).
        const Vec2& p = maskFramePosition ? atFrame : atCrop;
        *call.mask.ptr(static_cast<int>(p[0]), static_cast<int>(p[1])) = 255;
        EXPECT_EQ(call.run(cropped).numMatches, maskFramePosition ? 29U : 30U) << maskFramePosition;
    }
}

TEST_F(VerifySpatiallyH, EnoughMatchesAndInliersFollowTheConfiguration) {
    const struct {
        const char* name;
        int numInliers;
        float inlierFactor;
        int matches;
        bool verified;
        bool poseTried;
    } cases[] = {
        {"defaults, 5 matches", 6, 1.0f, 5, false, false},
        {"defaults, 6 matches", 6, 1.0f, 6, true, true},
        {"4 x 1.5, 5 matches", 4, 1.5f, 5, false, false},
        {"4 x 1.5, 6 matches", 4, 1.5f, 6, true, true},
        {"4 x 1.0, 5 matches", 4, 1.0f, 5, true, true},
    };
    // The minimum number of matches is NUM_INLIERS times INLIER_FACTOR: 6 x 1.0 and 4 x 1.5 both
    // need 6, so 5 fails, while 4 x 1.0 needs 4, so 5 passes. Below the minimum no pose is tried
    // and inliers and pose stay untouched.
    for (const auto& c : cases) {
        Recognition::NUM_INLIERS.set(c.numInliers);
        Recognition::INLIER_FACTOR.set(c.inlierFactor);
        VerificationScene scene(32, 11);
        // Six positions spread over the 320 x 240 target; a case uses the first c.matches of them.
        const Vec2 corners[6] = {at(20, 20), at(300, 30), at(290, 220), at(30, 210), at(160, 100), at(100, 170)};
        for (int i = 0; i < c.matches; ++i) {
            scene.addSeen(test::verificationPose(), corners[i], 10);
        }
        Call call;
        const ClassifyResult after = call.run(scene);
        EXPECT_EQ(call.verified, c.verified) << c.name;
        EXPECT_EQ(after.numMatches, static_cast<unsigned>(c.matches)) << c.name;
        if (c.poseTried) {
            // Planted at the exact pose, every match is an inlier.
            EXPECT_EQ(after.numInliers, static_cast<unsigned>(c.matches)) << c.name;
            EXPECT_LT(poseDifference(after.pose, test::verificationPose()), 2e-3f) << c.name;
        } else {
            EXPECT_EQ(after.numInliers, test::untouchedCandidate().numInliers) << c.name;
            EXPECT_EQ(poseDifference(after.pose, test::untouchedCandidate().pose), 0.0f) << c.name;
        }
    }
}

TEST_F(VerifySpatiallyH, ThresholdsSetBetweenCallsTakeEffect) {
    // One scene per row width: ten rows of 10 bits, one of 40 and one of 69. The 69-bit row's
    // ratio to the next row is above 0.5 among 256 bits, about 0.27 among 512.
    for (const int rowBytes : {32, 64}) {
        VerificationScene scene(rowBytes, 13);
        scene.addSeenAtRandom(test::verificationPose(), 10, 10);
        scene.addSeen(test::verificationPose(), at(10, 200), 40);
        scene.addSeen(test::verificationPose(), at(300, 10), 69);
        const bool wide = rowBytes == 64;
        const struct {
            const char* name;
            std::function<void()> set;
            unsigned matches;
        } steps[] = {
            {"defaults", [] {}, 12},
            {"MATCHING_RATIO 0.5", [] { Recognition::MATCHING_RATIO.set(0.5f); }, wide ? 12U : 11U},
            {"ZIP_RECO_THRES 30", [] { Recognition::ZIP_RECO_THRES.set(30); }, wide ? 12U : 10U},
            {"OXC_RECO_THRES 30", [] { Recognition::OXC_RECO_THRES.set(30); }, 10},
        };
        // Reset once per width because the steps build on each other and every setting stays for
        // the later steps. ZIP_RECO_THRES governs 256-bit rows and OXC_RECO_THRES 512-bit rows: at
        // 30 each drops the 40-bit and 69-bit rows of its width, leaving 10.
        ConfigurationStore::reset();
        for (const auto& step : steps) {
            step.set();
            Call call;
            EXPECT_EQ(call.run(scene).numMatches, step.matches) << rowBytes << " bytes, " << step.name;
        }
    }
}

TEST_F(VerifySpatiallyH, OnlyWideImagesWantingSeveralTargetsAreGrouped) {
    // 12 matches of a copy at scale 1 (top left) and 8 of a copy at scale 2 (bottom right).
    VerificationScene scene(32, 17);
    // The first copy appears shifted by (20, 20); the second is doubled and shifted by (50, 150).
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 4; ++col) {
            const Vec2 t = TooN::makeVector(10.0f + 30.0f * static_cast<float>(col), 10.0f + 30.0f * row);
            scene.addFrame(scene.addTarget(t), t + TooN::makeVector(20.0f, 20.0f), 10);
        }
    }
    for (int row = 0; row < 2; ++row) {
        for (int col = 0; col < 4; ++col) {
            const Vec2 t = TooN::makeVector(150.0f + 30.0f * static_cast<float>(col), 100.0f + 30.0f * row);
            scene.addFrame(scene.addTarget(t), 2.0f * t + TooN::makeVector(50.0f, 150.0f), 10);
        }
    }
    const struct {
        int width;
        int maxTargets;
        unsigned matches;
    } cases[] = {
        {321, 2, 12}, {640, 2, 12}, {640, 3, 12}, {320, 2, 20}, {640, 1, 20}, {321, 1, 20},
    };
    // Grouping happens only when the image is wider than 320 and maxTargets is above 1; then only
    // the 12 matches of the larger copy count, otherwise all 20 do.
    for (const auto& c : cases) {
        Call call;
        call.imageSize = Size{c.width, 480};
        call.maxTargets = c.maxTargets;
        EXPECT_EQ(call.run(scene).numMatches, c.matches) << "width " << c.width << ", maxTargets " << c.maxTargets;
    }
}

// 40 matches of which 8 are moved 40 to 80 pixels.
VerificationScene sceneWithOutliers() {
    VerificationScene scene(32, 19);
    scene.addSeenAtRandom(test::verificationPose(), 40, 10);
    // Points 0, 5, ..., 35 move by 40 + 5i in x, alternating in sign, and by the same in y when i
    // is a multiple of 3; for i = 3 that is -55 in x and +55 in y. That leaves 32 of 40 as
    // inliers.
    for (int i = 0; i < 8; ++i) {
        const float by = 40.0f + 5.0f * static_cast<float>(i);
        scene.frameKeypoints[static_cast<std::size_t>(5 * i)].coordsPixel +=
            TooN::makeVector(i % 2 == 0 ? by : -by, i % 3 == 0 ? by : 0.0f);
    }
    return scene;
}

TEST_F(VerifySpatiallyH, PoseInFullFramePixelsWhetherCroppedOrNot) {
    const VerificationScene scene = sceneWithOutliers();
    VerificationScene cropped = scene;
    for (InterestPoint& point : cropped.frameKeypoints) {
        point.coordsPixel -= TooN::makeVector(160.0f, 120.0f);
        // Confirms every shifted point lies inside the crop, so both calls see the same 40 points.
        ASSERT_GE(point.coordsPixel[0], 0.0f);
        ASSERT_GE(point.coordsPixel[1], 0.0f);
        ASSERT_LT(point.coordsPixel[0], 320.0f);
        ASSERT_LT(point.coordsPixel[1], 240.0f);
    }

    Call full;
    const ClassifyResult fullResult = full.run(scene);
    Call crop;
    crop.imageSize = Size{320, 240};
    crop.cropX = 160;
    crop.cropY = 120;
    const ClassifyResult cropResult = crop.run(cropped);

    // Full frame and crop must give the same counts and a pose near the planted one, so the crop's
    // pose is expressed in full-frame pixels.
    for (const auto& [name, call, result] :
         {std::tuple{"full frame", full, fullResult}, std::tuple{"centre crop", crop, cropResult}}) {
        EXPECT_TRUE(call.verified) << name;
        EXPECT_EQ(call.matchCount, 40) << name;
        EXPECT_EQ(result.numMatches, 40U) << name;
        EXPECT_EQ(result.numInliers, 32U) << name;
        EXPECT_EQ(result.numFrameKeypoints, 40U) << name;
        EXPECT_LT(poseDifference(result.pose, test::verificationPose()), 2e-3f) << name;
    }
}

TEST_F(VerifySpatiallyH, FoldedOutlineIsRejectedAfterTheInliersAreCounted) {
    // Target pixel (u, v) is seen at A P (u, v), P a perspective whose horizon crosses the target
    // at u = 200: the points (all left of it) are seen, while the right corners land behind the
    // camera and the outline folds into a bow-tie.
    VerificationScene scene(32, 23);
    std::mt19937 random(29);
    std::uniform_real_distribution<float> u(0.0f, 100.0f);
    std::uniform_real_distribution<float> v(0.0f, 240.0f);
    for (int i = 0; i < 30; ++i) {
        const Vec2 t = test::drawnVector({u(random), v(random)});
        // w falls from 1 at u = 0 to 0.5 at u = 100, so points stretch up to twice: u = 100 lands
        // at x = 300. The target's right edge, u = 320 by the size Call passes, gets w = -0.6,
        // behind the camera.
        const float w = 1.0f - t[0] / 200.0f;
        const Vec2 seen = TooN::makeVector(t[0] / w + 100.0f, 0.5f * t[1] / w + 100.0f);
        scene.addFrame(scene.addTarget(t), seen, 10);
    }
    Call call;
    const ClassifyResult after = call.run(scene);
    // All 30 matches are inliers of the fitted mapping, yet the folded outline makes the call
    // fail.
    EXPECT_FALSE(call.verified);
    EXPECT_EQ(after.numMatches, 30U);
    EXPECT_EQ(after.numInliers, 30U);
}

TEST_F(VerifySpatiallyH, ThreadsVerifyingAtOnceKeepTheirOwnLists) {
    // Two recognition tasks verify at once over shared, read-only inputs: each keeps its own
    // lists, so both see every match and every inlier of the scene.
    // Owned by the tasks too, so that a task outliving a failed test reads nothing freed.
    const auto scene = std::make_shared<const VerificationScene>(sceneWithOutliers());
    // Each task repeats the call ten times; every call must verify and see 40 matches and 32
    // inliers.
    const auto verifyMany = [scene] {
        bool all = true;
        for (int i = 0; i < 10; ++i) {
            Call call;
            const ClassifyResult result = call.run(*scene);
            all = all && call.verified && result.numMatches == 40U && result.numInliers == 32U;
        }
        return all;
    };
    // Detached, so that a task that hangs fails the test at the deadline instead of blocking it.
    const auto start = [&verifyMany] {
        // packaged_task keeps its own copy of the lambda, so the thread does not depend on start's
        // reference to verifyMany.
        std::packaged_task<bool()> task(verifyMany);
        std::future<bool> result = task.get_future();
        std::thread(std::move(task)).detach();
        return result;
    };
    std::future<bool> first = start();
    std::future<bool> second = start();
    // Waits at most 60 seconds for each task; on a timeout ASSERT ends the test while the detached
    // thread runs on with its own share of the scene.
    ASSERT_EQ(first.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    ASSERT_EQ(second.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());
}

}  // namespace
}  // namespace keldra
