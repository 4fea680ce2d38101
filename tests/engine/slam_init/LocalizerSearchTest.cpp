// The relocaliser's search: recognising the map, the thresholds of its stages, the prior-pose
// path and relocalisation of synthetic frames.

#include "engine/config/ConfigurationStore.h"
#include "engine/foundation/Layer.h"
#include "engine/foundation/RandomStream.h"
#include "engine/slam_init/Localizer.h"
#include "tests/engine/slam_init/support/LocalizerScene.h"
#include "tests/engine/support/ConfigurationSections.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

namespace keldra {
namespace {

using test::Features;
using test::LocalizerScene;

// Each test runs against an empty configuration store, reset before and after, so a configuration
// one test loads never reaches the next. Members are built in declaration order, so the localizer
// and the mask are made after the random binding is in place.
class LocalizerSearchTest : public ::testing::Test {
protected:
    // Declared first: what the test makes takes its seeds from this stream, and what it draws
    // itself comes from it, whatever drew before.
    RandomStream _random{23};
    // Must stay below _random, because members initialise in declaration order and the binding is
    // built from _random, which must already exist.
    const RandomStream::Binding _binding{_random};

    // A configuration loaded through loadConfigurationText stays in the store, so the reset on
    // both ends keeps each test's values to itself.
    void SetUp() override { ConfigurationStore::reset(); }
    void TearDown() override { ConfigurationStore::reset(); }

    // A configuration loaded inside a test reaches this localizer only through setLowPowerMode, as
    // TheConfigurationIsReadAgainOnALowPowerSwitchOnly shows, so tests that load values call it
    // right after loading.
    Localizer localizer{false};
    // A default, empty sub-image, passed wherever a search should run without a tracking mask.
    const ScaledSubImage<unsigned char> noMask{};
};

// Checks every field of Result3D except mapIndex against its default: not valid, an identity pose
// (compared through its log and its translation), and zero counts, ratios and run time. Callers
// check mapIndex themselves, since it tells -1 (no map reached) from 0 (the map was reached but
// nothing else was written).
void expectUntouched(const Result3D& result) {
    EXPECT_FALSE(result.valid);
    EXPECT_EQ(result.pose.ln(), TooN::SE3<float>().ln());
    EXPECT_EQ(result.pose.get_translation(), TooN::SE3<float>().get_translation());
    EXPECT_EQ(result.matches, 0);
    EXPECT_EQ(result.inlierRatio, 0.0f);
    EXPECT_EQ(result.matchesRatio, 0.0f);
    EXPECT_EQ(result.recoRunTime, 0.0);
}

// Gives the indices of the half-open range [from, to); for example, range(15, 20) gives 15 to 19.
// The subtraction is unsigned, so to must not be below from.
std::vector<std::size_t> range(std::size_t from, std::size_t to) {
    std::vector<std::size_t> indices(to - from);
    std::iota(indices.begin(), indices.end(), from);
    return indices;
}

// Forty points in front of one keyframe; the frame, seen from a pose close by, holds exact
// features of the first `matched` points, then of `misplaced` points moved 80 pixels towards
// the image centre (descriptors right, positions wrong), then 20 features that match nothing.
struct ThresholdScene {
    // The keyframe sits at the identity and the frame at truth, a small step away. Features are
    // ordered good, then misplaced, then the distractors added at the end.
    ThresholdScene(std::size_t matched, std::size_t misplaced) : scene(7) {
        scene.addPoints(test::boxPoints(40, scene.random));
        scene.addKeyFrame(test::poseAt(TooN::makeVector(0.0f, 0.0f, 0.0f), TooN::makeVector(0.0f, 0.0f, 0.0f)));
        scene.finish();
        const std::vector<std::size_t> good = range(0, matched);
        const std::vector<std::size_t> bad = range(matched, matched + misplaced);
        Features features = scene.featuresSeenFrom(truth, 0.0f, &good, 0);
        for (const auto& feature : scene.featuresSeenFrom(truth, 0.0f, &bad, 0)) {
            // Only x moves. A feature at x 100 goes to 180 and one at 500 goes to 420, so its
            // descriptor still matches while its position disagrees with the pose.
            feature->coordsPixel[0] += feature->coordsPixel[0] < 320.0f ? 80.0f : -80.0f;
            features.push_back(feature);
        }
        // The frame holds matched + misplaced + 20 features; for example, ThresholdScene(15, 0)
        // gives 35.
        frame = test::frameWith(test::joined(features, scene.distractors(20)));
    }

    LocalizerScene scene;
    TooN::SE3<float> truth =
        test::poseAt(TooN::makeVector(0.05f, 0.02f, 0.03f), TooN::makeVector(0.01f, 0.02f, 0.0f));
    KeyFrame frame;
};

TEST_F(LocalizerSearchTest, ACollectionThatHoldsNoMapRecognisesNothing) {
    ThresholdScene source(30, 0);
    struct Case {
        const char* name;
        std::shared_ptr<MapCollection> collection;
    };
    // A null pointer and an empty collection must both end the search before any map is tried.
    const Case cases[] = {{"no collection", nullptr}, {"a collection without maps", std::make_shared<MapCollection>()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result3D result = localizer.localize(source.frame, c.collection, noMask, true, std::nullopt);
        EXPECT_EQ(result.mapIndex, -1);
        expectUntouched(result);
    }
}

// A map flagged not good is still reached, so mapIndex reports 0, but the search leaves every
// other field at its default.
TEST_F(LocalizerSearchTest, AMapThatIsNotGoodIsNotSearched) {
    ThresholdScene source(30, 0);
    source.scene.map().setGood(false);
    const Result3D result = localizer.localize(source.frame, source.scene.collection, noMask, true, std::nullopt);
    EXPECT_EQ(result.mapIndex, 0);
    expectUntouched(result);
}

// With no misplaced features every forest match is an inlier, so the count alone decides. Fourteen
// matches leave the result untouched; fifteen give a valid pose with an inlier ratio of 1.
TEST_F(LocalizerSearchTest, FifteenForestMatchesGoOnAndFourteenStop) {
    {
        SCOPED_TRACE("14");
        ThresholdScene source(14, 0);
        const Result3D result = localizer.localize(source.frame, source.scene.collection, noMask, false, std::nullopt);
        EXPECT_EQ(result.mapIndex, 0);
        expectUntouched(result);
    }
    {
        SCOPED_TRACE("15");
        ThresholdScene source(15, 0);
        const Result3D result = localizer.localize(source.frame, source.scene.collection, noMask, false, std::nullopt);
        EXPECT_TRUE(result.valid);
        EXPECT_EQ(result.matches, 15);
        // Over the features the crop kept: the matched ones and distractors near them.
        EXPECT_GT(result.matchesRatio, 0.5f);
        EXPECT_LE(result.matchesRatio, 1.0f);
        EXPECT_FLOAT_EQ(result.inlierRatio, 1.0f);
        EXPECT_LT(test::rotationDistance(result.pose, source.truth), 1e-3f);
    }
}

TEST_F(LocalizerSearchTest, ACascadePoseNeedsMoreThanFifteenInliersAndIsThenValidWhateverTheSecondPass) {
    // With the fallback out of reach, only a cascade can make the result valid.
    ASSERT_TRUE(test::loadConfigurationText(
        R"({"Version": 1, "LocalizerConfiguration": {"MIN_INLIERS_POSE_SECOND_PASS": 100}})"));
    // The switch makes the localizer read the configuration just loaded. Without it, the limit of
    // 100 would not apply.
    localizer.setLowPowerMode(false);
    struct Case {
        std::size_t matched;
        bool valid;
    };
    // All matches are exact, so inliers equal matched. Fifteen inliers stay invalid and sixteen
    // are valid, while matches, inlier ratio and pose come out the same in both cases.
    for (const Case& c : {Case{15, false}, Case{16, true}}) {
        SCOPED_TRACE(c.matched);
        ThresholdScene source(c.matched, 0);
        const Result3D result = localizer.localize(source.frame, source.scene.collection, noMask, false, std::nullopt);
        EXPECT_EQ(result.valid, c.valid);
        EXPECT_EQ(result.matches, static_cast<int>(c.matched));
        EXPECT_FLOAT_EQ(result.inlierRatio, 1.0f);
        EXPECT_LT(test::rotationDistance(result.pose, source.truth), 1e-3f) << "the pose is written either way";
    }
}

// Five misplaced features add five matches that cannot be inliers. This keeps the inliers at 10 or
// 11, below the more than fifteen a cascade needs, so the fallback alone decides validity.
TEST_F(LocalizerSearchTest, TheFallbackIsValidWithMoreThanTenInliersAndWritesItsPoseEitherWay) {
    struct Case {
        std::size_t matched;
        bool valid;
    };
    for (const Case& c : {Case{10, false}, Case{11, true}}) {
        SCOPED_TRACE(c.matched);
        ThresholdScene source(c.matched, 5);
        const Result3D result = localizer.localize(source.frame, source.scene.collection, noMask, false, std::nullopt);
        EXPECT_EQ(result.valid, c.valid);
        EXPECT_EQ(result.matches, static_cast<int>(c.matched + 5));
        // For example, 11 matched gives 11 / 16 = 0.6875, and 10 matched gives 10 / 15.
        EXPECT_FLOAT_EQ(result.inlierRatio, static_cast<float>(c.matched) / static_cast<float>(c.matched + 5));
        EXPECT_LT(test::rotationDistance(result.pose, source.truth), 1e-3f);
        EXPECT_LT(test::centreDistance(result.pose, source.truth), 1e-2f);
    }
}

// With the fourth argument true and 30 forest matches, the result is valid while matchesRatio
// stays 0. The zero is the sign that matching against observations never ran.
TEST_F(LocalizerSearchTest, AForestPoseIsAcceptedBeforeAnyMatchingAgainstObservations) {
    ThresholdScene source(30, 0);
    const Result3D result = localizer.localize(source.frame, source.scene.collection, noMask, true, std::nullopt);
    EXPECT_TRUE(result.valid);
    EXPECT_EQ(result.matches, 30) << "the forest matches";
    EXPECT_EQ(result.matchesRatio, 0.0f) << "no matching against observations ran";
    EXPECT_LT(test::rotationDistance(result.pose, source.truth), 1e-3f);
}

// A 640 x 480 mask of 128 covers every feature, so the search fails. A mask of zeros removes none.
// A 320 x 240 mask of 128 is ignored because its size differs from the frame's, so that search
// succeeds. The map is reached in every case.
TEST_F(LocalizerSearchTest, TheTrackingMaskRemovesCoveredFeaturesUnlessItHasAnotherSize) {
    struct Case {
        const char* name;
        int width, height;
        unsigned char value;
        bool valid;
    };
    const Case cases[] = {
        {"covering the frame", 640, 480, 128, false},
        {"covering nothing", 640, 480, 0, true},
        {"of another size", 320, 240, 128, true},
    };
    // Twenty-two exact matches are enough for a valid result when nothing is masked, as the
    // "covering nothing" case shows.
    ThresholdScene source(22, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Layer<unsigned char> covered(c.width, c.height, nullptr, FrameColorSpace::Grey);
        // Fills exactly width * height bytes, one per pixel of the grey layer.
        std::fill(covered.data, covered.data + c.width * c.height, c.value);
        const ScaledSubImage<unsigned char> mask(covered, 1.0f, 0, 0, c.width, c.height);
        const Result3D result = localizer.localize(source.frame, source.scene.collection, mask, false, std::nullopt);
        EXPECT_EQ(result.valid, c.valid);
        EXPECT_EQ(result.mapIndex, 0);
    }
}

// The store's limit of 1000 matches does not reach the localizer until the switch to low power.
// The search before the switch is valid; the one after is invalid with no matches.
TEST_F(LocalizerSearchTest, TheConfigurationIsReadAgainOnALowPowerSwitchOnly) {
    ThresholdScene source(22, 0);
    ASSERT_TRUE(test::loadConfigurationText(R"({"Version": 1, "LocalizerConfiguration": {"MIN_MATCHES_POSE": 1000}})"));
    EXPECT_TRUE(localizer.localize(source.frame, source.scene.collection, noMask, false, std::nullopt).valid);
    localizer.setLowPowerMode(true);
    const Result3D result = localizer.localize(source.frame, source.scene.collection, noMask, false, std::nullopt);
    EXPECT_FALSE(result.valid);
    EXPECT_EQ(result.matches, 0);
}

TEST_F(LocalizerSearchTest, NegativeCountsAndWindowsInTheConfigurationSearchNothingAndBreakNothing) {
    ThresholdScene source(22, 0);
    ASSERT_TRUE(test::loadConfigurationText(R"({"Version": 1, "LocalizerConfiguration": {"NUMBER_OF_COVISIBLE_KFS": -3,
        "HALF_WINDOW_SIZE_CROP": -5, "MIN_MATCHES_POSE": -1}})"));
    // The switch makes the localizer read the negative values.
    localizer.setLowPowerMode(false);
    // The vote still picks a keyframe; empty windows keep no feature, so nothing is matched and
    // no refinement has an inlier.
    const Result3D result = localizer.localize(source.frame, source.scene.collection, noMask, false, std::nullopt);
    EXPECT_EQ(result.matches, 0);
    EXPECT_EQ(result.matchesRatio, 0.0f);
    EXPECT_EQ(result.inlierRatio, 0.0f);
    EXPECT_FALSE(result.valid);
}

// Keyframes in a row, 1 cm apart, each the only observer of a point of its own; the frame shows
// the points of keyframes [from, to). A prior pose just before the first keyframe ranks them by
// position, so the matches count the candidates among [from, to).
struct RowOfKeyFrames {
    // Point i lies at x = 0.004 i - 0.5 and keyframe i at 0.01 i along x; for example, keyframe 10
    // is at 0.1 and its point at -0.46. Passing &own makes keyframe i observe point i alone. The
    // frame also holds 10 distractors, so it has to - from + 10 features.
    RowOfKeyFrames(std::size_t count, std::size_t from, std::size_t to) : scene(9) {
        std::vector<test::Point3> positions;
        for (std::size_t i = 0; i < count; ++i) {
            positions.push_back(TooN::makeVector(0.004f * static_cast<float>(i) - 0.5f, 0.1f, 5.0f));
        }
        scene.addPoints(positions);
        for (std::size_t i = 0; i < count; ++i) {
            const std::vector<std::size_t> own{i};
            scene.addKeyFrame(test::poseAt(TooN::makeVector(0.01f * static_cast<float>(i), 0.0f, 0.0f),
                                           TooN::makeVector(0.0f, 0.0f, 0.0f)),
                              &own);
        }
        scene.finish();
        const std::vector<std::size_t> shown = range(from, to);
        frame = test::frameWith(test::joined(scene.featuresSeenFrom(prior, 0.0f, &shown, 0), scene.distractors(10)));
    }

    LocalizerScene scene;
    // Placed before keyframe 0, so the distance from the prior grows with the keyframe index.
    TooN::SE3<float> prior = test::poseAt(TooN::makeVector(-0.001f, 0.0f, 0.0f), TooN::makeVector(0.0f, 0.0f, 0.0f));
    KeyFrame frame;
};

// With 250 keyframes a tenth is 25, so of the shown 20 to 29, candidates 20 to 24 match. With 90
// keyframes a tenth is 9, raised to ten, so of 5 to 14, candidates 5 to 9 match. That is five
// matches either way, too few for a valid result.
TEST_F(LocalizerSearchTest, APriorPoseAsksForATenthOfTheKeyFramesAndAtLeastTen) {
    struct Case {
        std::size_t keyFrames;
        std::size_t from, to;  // five of these within the first k, five beyond
    };
    for (const Case& c : {Case{250, 20, 30}, Case{90, 5, 15}}) {
        SCOPED_TRACE(c.keyFrames);
        RowOfKeyFrames row(c.keyFrames, c.from, c.to);
        const Result3D result = localizer.localize(row.frame, row.scene.collection, noMask, true, row.prior);
        EXPECT_FALSE(result.valid);
        EXPECT_EQ(result.matches, 5);
        // The ratio is taken over all 20 features of the frame: 10 shown and 10 distractors.
        EXPECT_FLOAT_EQ(result.matchesRatio, 5.0f / 20.0f) << "no crop on this path";
    }
}

// A map of 400 points seen by five keyframes in a row, and a frame between them: projections
// with half a pixel of noise and two flipped descriptor bits, and 100 features that match nothing.
struct RelocalisationScene {
    // Keyframe k sits at x = -0.6 + 0.3 k (-0.6 to 0.6) and is rotated 0.02 (k - 2) about y (-0.04
    // to 0.04). The planar flag also changes the LocalizerScene argument (13 rather than 12) and
    // is passed on to boxPoints.
    explicit RelocalisationScene(bool planar) : scene(planar ? 13 : 12) {
        scene.addPoints(test::boxPoints(400, scene.random, planar));
        for (int k = 0; k < 5; ++k) {
            scene.addKeyFrame(test::poseAt(TooN::makeVector(-0.6f + 0.3f * static_cast<float>(k), 0.0f, 0.0f),
                                           TooN::makeVector(0.0f, 0.02f * static_cast<float>(k - 2), 0.0f)));
        }
        scene.finish();
        frame = test::frameWith(test::joined(scene.featuresSeenFrom(truth, 0.5f), scene.distractors(100)));
    }

    LocalizerScene scene;
    TooN::SE3<float> truth =
        test::poseAt(TooN::makeVector(0.15f, 0.1f, 0.2f), TooN::makeVector(0.03f, -0.04f, 0.01f));
    KeyFrame frame;
};

TEST_F(LocalizerSearchTest, AFrameOfASyntheticMapRelocalisesAtItsPose) {
    struct Case {
        const char* name;
        bool planar;
        bool useForestPose;
        bool prior;
    };
    const Case cases[] = {
        {"forest matches, forest pose", false, true, false},
        {"forest matches, keyframe poses", false, false, false},
        {"prior pose", false, false, true},
        {"planar map, forest pose", true, true, false},
        {"planar map, keyframe poses", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RelocalisationScene source(c.planar);
        std::optional<TooN::SE3<float>> prior;
        if (c.prior) {
            // The prior is keyframe 3's pose rather than truth.
            prior = source.scene.keyFrames[3].getCamFromWorld();
        }
        const Result3D result = localizer.localize(source.frame, source.scene.collection, noMask, c.useForestPose, prior);
        EXPECT_TRUE(result.valid);
        EXPECT_EQ(result.mapIndex, 0);
        EXPECT_GT(result.matches, 30);
        EXPECT_GT(result.inlierRatio, 0.5f);
        EXPECT_LE(result.matchesRatio, 1.0f);
        // The run time is expected to stay at zero on every path.
        EXPECT_EQ(result.recoRunTime, 0.0);
        // Within 1e-2 in rotation and 2 % of the scene depth (about 5.5) in position.
        EXPECT_LT(test::rotationDistance(result.pose, source.truth), 1e-2f);
        // 0.02 * 5.5 = 0.11 in position.
        EXPECT_LT(test::centreDistance(result.pose, source.truth), 0.02f * 5.5f);
    }
}

}  // namespace
}  // namespace keldra
