// Classification of key frames against the targets of a dataset built on the device: one wanted
// target verified by forest vote, several verified cluster by cluster with outline checks and
// refined on a crop of the frame.
#include "engine/config/ConfigurationStore.h"
#include "engine/foundation/RandomStream.h"
#include "engine/recognition/BaseClassification.h"
#include "engine/recognition/ImageRecognitionConfiguration.h"
#include "tests/engine/recognition/support/CollectionScene.h"
#include "tests/engine/recognition/support/OnDeviceScene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace keldra {
namespace {

using test::OnDeviceScene;
using test::poseDifference;
using test::Vec2;

class OnDeviceClassification : public ::testing::Test {
protected:
    // Declared first: what the test makes takes its seeds from this stream, and what it draws
    // itself comes from it, whatever drew before.
    RandomStream _random{19};
    const RandomStream::Binding _binding{_random};

    void SetUp() override { ConfigurationStore::reset(); }
    void TearDown() override { ConfigurationStore::reset(); }

    static std::vector<ClassifyResult> classify(const OnDeviceScene& scene, int maxTargets,
                                                FramePreProcessing preProcessing = SCALED_FULL_FRAME,
                                                const Image<unsigned char>& image = Image<unsigned char>()) {
        std::vector<ClassifyResult> candidates;
        const Layer<unsigned char> noMask;
        BaseClassification::classifyOrb(scene.dataset(), scene.keyFrame(image), noMask, maxTargets, candidates,
                                        test::twoViewCameraMetadata(), preProcessing);
        return candidates;
    }
};

// A cylinder target of 40 keypoints as a dataset entry, the first `seen` of them shown under the
// cylinder test pose.
OXCEntry shownCylinder(OnDeviceScene& scene, int seen) {
    test::CylinderScene cylinder(23);
    cylinder.addSeenAtRandom(test::cylinderPose(), 40);
    OXCEntry entry = cylinder.entry();
    const int k = scene.add(entry);
    for (int i = 0; i < seen; ++i) {
        scene.show(k, i, cylinder.frameKeypoints()[static_cast<std::size_t>(i)].coordsPixel);
    }
    return entry;
}

// Two planar targets, the second shown by 30 keypoints under the verification pose beside 10
// keypoints of random rows.
OnDeviceScene secondOfTwoShown() {
    OnDeviceScene scene(3);
    scene.addPlanar(60);
    const int shown = scene.addPlanar(60);
    scene.train();
    scene.showPlanar(shown, 0, 30, test::verificationPose());
    for (int i = 0; i < 10; ++i) {
        scene.addDistractor(TooN::makeVector(20.0f + 60.0f * static_cast<float>(i), 450.0f));
    }
    return scene;
}

TEST_F(OnDeviceClassification, OneWantedTargetIsTheBestVotedThatVerifies) {
    const OnDeviceScene scene = secondOfTwoShown();
    const int shown = 1;
    const std::vector<ClassifyResult> candidates = classify(scene, 1);
    // The shown target is voted first, verifies, and the other is never tried.
    ASSERT_EQ(candidates.size(), 1U);
    const ClassifyResult& record = candidates[0];
    EXPECT_TRUE(record.verified);
    EXPECT_EQ(&*record.model, &*scene.entries[static_cast<std::size_t>(shown)].model);
    EXPECT_EQ(record.numMatches, 30U);
    EXPECT_EQ(record.numInliers, 30U);
    EXPECT_EQ(record.numFrameKeypoints, 40U);
    EXPECT_LT(poseDifference(record.pose, test::verificationPose()), 2e-3f);
}

TEST_F(OnDeviceClassification, OneWantedTargetLeavesARecordPerTry) {
    {
        SCOPED_TRACE("nothing shown");
        OnDeviceScene scene(5);
        scene.addPlanar(60);
        scene.addPlanar(60);
        scene.train();
        for (int i = 0; i < 40; ++i) {
            scene.addDistractor(TooN::makeVector(15.0f * static_cast<float>(i), 200.0f));
        }
        const std::vector<ClassifyResult> candidates = classify(scene, 1);
        ASSERT_EQ(candidates.size(), 2U);
        EXPECT_FALSE(candidates[0].verified);
        EXPECT_FALSE(candidates[1].verified);
    }
    {
        SCOPED_TRACE("a cylinder voted first");
        OnDeviceScene scene(7);
        scene.addPlanar(60);
        const OXCEntry cylinder = shownCylinder(scene, 40);
        scene.train();
        const std::vector<ClassifyResult> candidates = classify(scene, 1);
        // The try's own record stays unverified; the cylinder verification appends its own.
        ASSERT_EQ(candidates.size(), 2U);
        EXPECT_FALSE(candidates[0].verified);
        EXPECT_TRUE(candidates[1].verified);
        EXPECT_EQ(&*candidates[1].model, &*cylinder.model);
        EXPECT_EQ(candidates[1].numMatches, 40U);
        EXPECT_LT(poseDifference(candidates[1].pose, test::cylinderPose()), 2e-3f);
    }
}

// Camera from target for copies seen side by side: a smaller one on the left, a larger one on
// the right, apart by more than their keypoints' spacing.
TooN::SE3<float> leftCopy() {
    return TooN::SE3<float>(TooN::SO3<float>(TooN::makeVector(0.1f, -0.08f, 0.02f)),
                            TooN::makeVector(-0.78f, -0.05f, 2.6f));
}
TooN::SE3<float> rightCopy() {
    return TooN::SE3<float>(TooN::SO3<float>(TooN::makeVector(-0.05f, 0.1f, 0.05f)),
                            TooN::makeVector(0.5f, 0.05f, 1.8f));
}

// One planar target shown twice: 20 keypoints of the left copy, 30 others of the right.
OnDeviceScene twoCopiesShown() {
    OnDeviceScene scene(11);
    const int target = scene.addPlanar(80);
    scene.train();
    scene.showPlanar(target, 0, 20, leftCopy());
    scene.showPlanar(target, 20, 30, rightCopy());
    return scene;
}

TEST_F(OnDeviceClassification, SeveralWantedFindEveryCopyOfATarget) {
    const OnDeviceScene scene = twoCopiesShown();
    const int target = 0;
    const std::vector<ClassifyResult> candidates = classify(scene, 2);
    ASSERT_EQ(candidates.size(), 2U);
    const std::uint32_t inliers[] = {30, 20};
    const TooN::SE3<float> poses[] = {rightCopy(), leftCopy()};
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(candidates[i].verified);
        EXPECT_EQ(&*candidates[i].model, &*scene.entries[static_cast<std::size_t>(target)].model);
        EXPECT_EQ(candidates[i].numInliers, inliers[i]);
        EXPECT_EQ(candidates[i].numMatches, 0U);
        EXPECT_EQ(candidates[i].numFrameKeypoints, 0U);
        EXPECT_TRUE(candidates[i].targetName.empty());
        EXPECT_LT(poseDifference(candidates[i].pose, poses[i]), 2e-3f);
    }
}

TEST_F(OnDeviceClassification, SeveralWantedNeedAsManyPairsAsInliers) {
    for (const int pairs : {5, 6}) {
        SCOPED_TRACE(pairs);
        OnDeviceScene scene(13);
        const int target = scene.addPlanar(60);
        scene.train();
        scene.showPlanar(target, 0, pairs, test::verificationPose());
        EXPECT_EQ(classify(scene, 2).size(), pairs == 6 ? 1U : 0U);
    }
}

// Target pixel (u, v) drawn at (150, 100) + u e1 + v e2, with e1 = (1, 0) and e2 at `degrees`
// from it (turning the way the target's own corners do), or mirrored left to right.
Vec2 parallelogram(const Vec2& t, double degrees, bool mirrored) {
    const float radians = static_cast<float>(degrees * 3.14159265358979 / 180.0);
    const float u = mirrored ? static_cast<float>(OnDeviceScene::kTargetWidth - 1) - t[0] : t[0];
    return TooN::makeVector(150.0f + u + t[1] * std::cos(radians), 100.0f + t[1] * std::sin(radians));
}

TEST_F(OnDeviceClassification, SeveralWantedNeedAnUpright60To120DegreeOutline) {
    const struct {
        const char* name;
        double degrees;
        bool mirrored;
        std::size_t records;
    } cases[] = {
        {"corners of 59.4 and 120.6 degrees", 59.4, false, 0},
        {"corners of 59.6 and 120.4 degrees", 59.6, false, 1},
        {"a right-angled mirror image", 90.0, true, 0},
    };
    // Nine pairs: the shear changes the scale by direction, which would split more pairs into
    // clusters, but groups below five always merge.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OnDeviceScene scene(17);
        const int target = scene.addPlanar(60);
        scene.train();
        scene.showMapped(target, 0, 9, [&c](const Vec2& t) { return parallelogram(t, c.degrees, c.mirrored); });
        EXPECT_EQ(classify(scene, 2).size(), c.records);
    }
}

TEST_F(OnDeviceClassification, SeveralWantedVerifyCylindersByTheirPointsAndSortAllByInliers) {
    OnDeviceScene scene(29);
    const int planar = scene.addPlanar(60);
    // Thirty cylinder keypoints in one cluster.
    test::CylinderScene chain(41);
    chain.addHelix(30);
    const OXCEntry cylinder = chain.entry();
    const int k = scene.add(cylinder);
    for (int i = 0; i < 30; ++i) {
        scene.show(k, i, test::projected(test::cylinderPose(), chain.cylinderPoints[static_cast<std::size_t>(i)]));
    }
    scene.train();
    scene.showPlanar(planar, 0, 20, leftCopy());
    const std::vector<ClassifyResult> candidates = classify(scene, 2);
    ASSERT_EQ(candidates.size(), 2U);
    // The planar target comes first in the dataset, yet its record of 20 inliers ends last.
    EXPECT_TRUE(candidates[0].verified);
    EXPECT_EQ(&*candidates[0].model, &*cylinder.model);
    EXPECT_EQ(candidates[0].numMatches, 30U);
    EXPECT_EQ(candidates[0].numInliers, 30U);
    EXPECT_LT(poseDifference(candidates[0].pose, test::cylinderPose()), 2e-3f);
    EXPECT_TRUE(candidates[1].verified);
    EXPECT_EQ(&*candidates[1].model, &*scene.entries[static_cast<std::size_t>(planar)].model);
    EXPECT_EQ(candidates[1].numInliers, 20U);
}

// Where the target's corners lie in the two-view camera's image under `pose`, for a width x
// height target spanning -0.5 to 0.5 along its longer side in the plane z = 1.
std::array<TooN::Vector<2, float>, 4> imageCorners(const TooN::SE3<float>& pose, int width, int height) {
    const float longer = static_cast<float>(std::max(width, height));
    const float x = 0.5f * static_cast<float>(width) / longer;
    const float y = 0.5f * static_cast<float>(height) / longer;
    std::array<TooN::Vector<2, float>, 4> corners;
    const TooN::Vector<3, float> plane[4] = {TooN::makeVector(-x, -y, 1.0f), TooN::makeVector(x, -y, 1.0f),
                                             TooN::makeVector(x, y, 1.0f), TooN::makeVector(-x, y, 1.0f)};
    for (std::size_t i = 0; i < 4; ++i) {
        const Point2d_<float> p = test::projectToPixels(pose * plane[i]);
        corners[i] = TooN::makeVector(p.x, p.y);
    }
    return corners;
}

float cornerDistance(const TooN::SE3<float>& a, const TooN::SE3<float>& b, int width, int height) {
    const auto p = imageCorners(a, width, height);
    const auto q = imageCorners(b, width, height);
    float worst = 0.0f;
    for (std::size_t i = 0; i < 4; ++i) {
        worst = std::max(worst, std::hypot(p[i][0] - q[i][0], p[i][1] - q[i][1]));
    }
    return worst;
}

// The pose found again from the features detected on the crop lies where the exact pairs put the
// target, within a pixel and a half at its corners (the detectors of the dataset and of the crop
// place corners a fraction of a pixel apart; compared as poses, the rotation of a target facing
// the camera, which the pixels pin down least, differs by up to 0.01). A target whose outline lies
// wholly outside the frame shows no part to be recognised by.
TEST_F(OnDeviceClassification, FullFramesRefineTheFirstPoseOnACrop) {
    Image<unsigned char> image = test::blockTexture(256, 192, 31, 80);
    const OXCEntry entry = test::datasetEntry(image);
    ASSERT_GT(entry.keypoints.size(), 200U);
    const Image<unsigned char> blank;
    const struct {
        const char* name;
        FramePreProcessing preProcessing;
        Vec2 at;  // where the frame shows the target's top-left corner
        bool blank;
        bool refined;
        bool inView;
    } cases[] = {
        {"full frame", FULL_FRAME, TooN::makeVector(100.0f, 100.0f), false, true, true},
        {"past the right edge", FULL_FRAME, TooN::makeVector(500.0f, 100.0f), false, true, true},
        {"right of the frame", FULL_FRAME, TooN::makeVector(700.0f, 100.0f), false, false, false},
        {"blank level 0", FULL_FRAME, TooN::makeVector(100.0f, 100.0f), true, false, true},
        {"centre crop", CENTER_CROP, TooN::makeVector(100.0f, 100.0f), false, false, true},
        {"scaled full frame", SCALED_FULL_FRAME, TooN::makeVector(100.0f, 100.0f), false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OnDeviceScene scene(37);
        const int target = scene.add(entry);
        scene.train();
        // Thirty pairs of level-0 keypoints where the frame shows them.
        int shown = 0;
        for (std::size_t i = 0; i < entry.keypoints.size() && shown < 30; ++i) {
            if (entry.keypoints[i].level == 0) {
                scene.show(target, static_cast<int>(i), entry.keypoints[i].coordsPixel + c.at);
                ++shown;
            }
        }
        ASSERT_EQ(shown, 30);
        const Image<unsigned char> frame = c.blank ? blank : test::framePasting(image, c.at);
        // The pose of the first verification alone.
        const std::vector<ClassifyResult> first = classify(scene, 2, SCALED_FULL_FRAME, frame);
        if (!c.inView) {
            EXPECT_TRUE(first.empty());
            EXPECT_TRUE(classify(scene, 2, c.preProcessing, frame).empty());
            continue;
        }
        ASSERT_EQ(first.size(), 1U);
        EXPECT_EQ(first[0].numInliers, 30U);

        const std::vector<ClassifyResult> candidates = classify(scene, 2, c.preProcessing, frame);
        ASSERT_EQ(candidates.size(), 1U);
        if (c.refined) {
            EXPECT_GT(candidates[0].numInliers, 30U);
            EXPECT_LT(cornerDistance(candidates[0].pose, first[0].pose, 256, 192), 1.5f);
        } else {
            // Each run samples afresh: the same pose up to rounding.
            EXPECT_EQ(candidates[0].numInliers, 30U);
            EXPECT_LT(poseDifference(candidates[0].pose, first[0].pose), 1e-5f);
        }
    }
}

TEST_F(OnDeviceClassification, TheDispatchReportsTheDatasetsOwnModels) {
    const Layer<unsigned char> noMask;
    {
        SCOPED_TRACE("no dataset");
        std::vector<ClassifyResult> candidates;
        BaseClassification::classifyOrb(nullptr, KeyFrame(), noMask, 2, candidates, test::twoViewCameraMetadata(),
                                        FULL_FRAME);
        EXPECT_TRUE(candidates.empty());
    }
    {
        SCOPED_TRACE("one wanted");
        const OnDeviceScene scene = secondOfTwoShown();
        const int shown = 1;
        std::vector<RecognizedTargetResult> results;
        EXPECT_TRUE(BaseClassification().classify(scene.dataset(), scene.keyFrame(), results, noMask, 1,
                                                  test::twoViewCameraMetadata(), FULL_FRAME));
        ASSERT_EQ(results.size(), 1U);
        EXPECT_TRUE(results[0].recognized);
        EXPECT_EQ(&*results[0].model, &*scene.entries[static_cast<std::size_t>(shown)].model);
        EXPECT_EQ(results[0].matches, 30U);
        EXPECT_FLOAT_EQ(results[0].inlierRatio, 1.0f);
        EXPECT_FLOAT_EQ(results[0].matchesRatio, 0.75f);
        EXPECT_LT(poseDifference(results[0].pose, test::verificationPose()), 2e-3f);
    }
    {
        SCOPED_TRACE("several wanted");
        const OnDeviceScene scene = twoCopiesShown();
        const int target = 0;
        for (const int maxTargets : {2, 3}) {
            std::vector<RecognizedTargetResult> results;
            EXPECT_TRUE(BaseClassification().classify(scene.dataset(), scene.keyFrame(), results, noMask, maxTargets,
                                                      test::twoViewCameraMetadata(), SCALED_FULL_FRAME));
            ASSERT_EQ(results.size(), 2U);
            for (const RecognizedTargetResult& result : results) {
                EXPECT_EQ(&*result.model, &*scene.entries[static_cast<std::size_t>(target)].model);
                EXPECT_EQ(result.matches, 0U);
                EXPECT_EQ(result.inlierRatio, 0.0f);
                EXPECT_EQ(result.matchesRatio, 0.0f);
            }
            EXPECT_LT(poseDifference(results[0].pose, rightCopy()), 2e-3f);
        }
    }
}

}  // namespace
}  // namespace keldra
