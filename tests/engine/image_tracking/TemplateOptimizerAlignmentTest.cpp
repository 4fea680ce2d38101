#include "engine/image_tracking/TemplateOptimizer.h"
#include "tests/engine/image_tracking/support/KeyFrameScene.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <TooN/Cholesky.h>
#include <TooN/se3.h>
#include <TooN/so3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace keldra::test {
namespace {

using Image8 = Image<unsigned char>;

void expectSamePose(const TooN::SE3<float>& actual, const TooN::SE3<float>& expected, float tolerance = 1e-6f) {
    const TooN::Matrix<3, 3, float> R = actual.get_rotation().get_matrix();
    const TooN::Matrix<3, 3, float> E = expected.get_rotation().get_matrix();
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(actual.get_translation()[i], expected.get_translation()[i], tolerance) << i;
        for (int j = 0; j < 3; ++j) {
            EXPECT_NEAR(R(i, j), E(i, j), tolerance) << i << ", " << j;
        }
    }
}

void expectIdentical(const TooN::SE3<float>& actual, const TooN::SE3<float>& expected) {
    EXPECT_EQ(actual.get_rotation().get_matrix(), expected.get_rotation().get_matrix());
    EXPECT_EQ(actual.get_translation(), expected.get_translation());
}

// The target tilted by 11 degrees, 1.2 units in front of the camera, in level 1 of the
// keyframe; the start 2 degrees and 0.04 units off, about 12 pixels at the corners.
class Alignment : public ::testing::Test {
protected:
    static TooN::SE3<float> truthPose() {
        return tiltedTargetPose();
    }

    // Rendered once for every test; each scene shows a copy.
    static const Image8& shownAtTruth() {
        static const Image8 shown = TargetScene::render(truthPose(), 1, 90);
        return shown;
    }

    Alignment() : scene(truthPose(), 1, shownAtTruth()) {
        start = twelvePixelsOff(truthPose());
        optimizer.initialize(scene.model, start, false);
    }

    // The target's area in level-0 pixels at the true pose.
    float trueArea() const {
        const std::array<PlanarPoint, 4> c = cornersAt(frameCamera(), scene.truth, kTargetWidth, kTargetHeight);
        // Corners in the order top-left, top-right, bottom-left, bottom-right: the shoelace over
        // top-left, top-right, bottom-right, bottom-left.
        const std::array<PlanarPoint, 4> ring = {c[0], c[1], c[3], c[2]};
        float twice = 0.0f;
        for (std::size_t k = 0; k < 4; ++k) {
            const PlanarPoint& a = ring[k];
            const PlanarPoint& b = ring[(k + 1) % 4];
            twice += a[0] * b[1] - b[0] * a[1];
        }
        return std::abs(twice) / 2.0f;
    }

    TargetScene scene;
    TooN::SE3<float> start;
    TemplateOptimizer optimizer;
};

TEST_F(Alignment, ConvergesFromTwelvePixelsOff) {
    ASSERT_GT(scene.cornerError(start), 10.0f);
    struct Case {
        std::string name;
        TemplateOptimizer::Config config;
        float bound;
    };
    const std::vector<Case> cases = {
        {"patch tracker's settings", trackerConfig(), 0.5f},
        {"defaults", TemplateOptimizer::Config(), 3.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        optimizer.reset();
        optimizer.config = c.config;
        TooN::SE3<float> pose = start;
        EXPECT_TRUE(optimizer.optimize(scene.keyFrame, pose, trueArea(), -1));
        EXPECT_EQ(optimizer.levelWidth, kTargetWidth);
        EXPECT_LT(scene.cornerError(pose), c.bound);
        EXPECT_GT(optimizer.acceptedSteps, 0);
        EXPECT_EQ(optimizer.occludedFraction, 0.0f);
        expectSamePose(optimizer.pose, pose, 1e-5f);
    }
}

// With -1 the level whose pixel count is nearest a quarter of the target area; the coarser of
// two equally near. Levels: 256 x 192 (49152 pixels), 128 x 96 (12288), 64 x 48 (3072).
TEST_F(Alignment, ChoosesTheLevelByTheTargetArea) {
    struct Case {
        float area;
        int level;
        int width;
    };
    const std::vector<Case> cases = {
        {30720.0f, -1, 64},  {30728.0f, -1, 128}, {122880.0f, -1, 128},
        {122884.0f, -1, 256}, {1e9f, -1, 256},    {0.0f, -1, 64},
        {122884.0f, 2, 64},  {30720.0f, 0, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.area << " at level " << c.level);
        TooN::SE3<float> pose = start;
        optimizer.optimize(scene.keyFrame, pose, c.area, c.level);
        EXPECT_EQ(optimizer.levelWidth, c.width);
    }
}

// Without steps the input pose comes back and the verification alone decides; thresholds no
// correlation reaches refuse the refined pose, which is written all the same.
TEST_F(Alignment, TheVerificationDecidesAndThePoseIsWrittenEitherWay) {
    optimizer.config = trackerConfig();
    optimizer.config.maxIterations = 0;
    const TooN::SE3<float> farOff =
        perturbed(scene.truth, TooN::makeVector(0.0f, 1.0f, 0.0f), 4.0f * kDegree, TooN::makeVector(0.08f, 0.0f, 0.0f));
    for (const bool atTruth : {true, false}) {
        SCOPED_TRACE(atTruth);
        optimizer.reset();
        const TooN::SE3<float> from = atTruth ? scene.truth : farOff;
        TooN::SE3<float> pose = from;
        EXPECT_EQ(optimizer.optimize(scene.keyFrame, pose, 0.0f, 1), atTruth);
        expectSamePose(pose, from);
        EXPECT_EQ(optimizer.acceptedSteps, 0);
    }

    optimizer.reset();
    optimizer.config = trackerConfig();
    optimizer.config.minGlobalNcc = 1.1;
    optimizer.config.minCellNcc = 1.1;
    TooN::SE3<float> pose = start;
    EXPECT_FALSE(optimizer.optimize(scene.keyFrame, pose, 0.0f, 0));
    EXPECT_LT(scene.cornerError(pose), 0.5f);
}

// A pose that shows nothing of the target has no system: false, the pose as it was.
TEST_F(Alignment, ATargetOutOfTheFrameLeavesThePose) {
    const TooN::SE3<float> away = targetPose(TooN::makeVector(1.0f, 0.0f, 0.0f), 0.0f, 3.0f, 0.0f, 1.2f);
    TooN::SE3<float> pose = away;
    EXPECT_FALSE(optimizer.optimize(scene.keyFrame, pose, 0.0f, 0));
    expectIdentical(pose, away);
    EXPECT_EQ(optimizer.levelWidth, kTargetWidth);
}

// Runs that cannot start leave the pose and the optimiser as they were.
TEST_F(Alignment, RunsThatCannotStartTouchNothing) {
    struct Case {
        std::string name;
        bool initialized;
        std::function<bool(TemplateOptimizer&, TooN::SE3<float>&)> run;
    };
    KeyFrame empty;
    empty.setCameraModel(frameCamera());
    const std::vector<Case> cases = {
        {"before initialize, automatic level", false,
         [&](TemplateOptimizer& o, TooN::SE3<float>& pose) { return o.optimize(scene.keyFrame, pose, 1e5f, -1); }},
        {"before initialize, level 0", false,
         [&](TemplateOptimizer& o, TooN::SE3<float>& pose) { return o.optimize(scene.keyFrame, pose, 1e5f, 0); }},
        {"template level 3", true,
         [&](TemplateOptimizer& o, TooN::SE3<float>& pose) { return o.optimize(scene.keyFrame, pose, 1e5f, 3); }},
        {"template level -2", true,
         [&](TemplateOptimizer& o, TooN::SE3<float>& pose) { return o.optimize(scene.keyFrame, pose, 1e5f, -2); }},
        {"empty frame image", true,
         [&](TemplateOptimizer& o, TooN::SE3<float>& pose) { return o.optimize(empty, pose, 1e5f, 0); }},
        {"frame level 4", true,
         [&](TemplateOptimizer& o, TooN::SE3<float>& pose) {
             return o.optimizeWithModel(scene.keyFrame, o.templateImage, pose, 0, 4);
         }},
        {"frame level -1", true,
         [&](TemplateOptimizer& o, TooN::SE3<float>& pose) {
             return o.optimizeWithModel(scene.keyFrame, o.templateImage, pose, 0, -1);
         }},
        {"template without levels", true,
         [&](TemplateOptimizer& o, TooN::SE3<float>& pose) {
             SBImage none;
             return o.optimizeWithModel(scene.keyFrame, none, pose, 0, 1);
         }},
    };
    const TooN::SE3<float> held(TooN::makeVector(0.1f, 0.2f, 0.3f, 0.0f, 0.1f, 0.0f));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemplateOptimizer o;
        if (c.initialized) {
            o.initialize(scene.model, held, false);
        }
        o.pose = held;
        o.stepControl.decreaseFactor = 16.0f;
        o.acceptedSteps = 5;
        o.levelWidth = 7;
        o.occlusionMap = Image<int>(3, 2, nullptr, FrameColorSpace::Grey);
        TooN::SE3<float> pose = start;
        EXPECT_FALSE(c.run(o, pose));
        expectIdentical(pose, start);
        expectIdentical(o.pose, held);
        EXPECT_EQ(o.stepControl.decreaseFactor, 16.0f);
        EXPECT_EQ(o.acceptedSteps, 5);
        EXPECT_EQ(o.levelWidth, 7);
        EXPECT_EQ(o.occlusionMap.width, 3);
    }
}

// Steps that are never good enough are all rejected: the decrease factor doubles with each, the
// pose stays. optimizeWithModel carries the factor into its next run; optimize restarts it; an
// accepted step resets it to 2.
TEST_F(Alignment, RejectedStepsDoubleTheDecreaseFactorUntilOneIsAccepted) {
    optimizer.config = trackerConfig();
    optimizer.config.maxIterations = 2;
    optimizer.stepControl.trustRegion.minRelativeDecrease = 1e30f;
    TooN::SE3<float> pose = start;
    optimizer.optimize(scene.keyFrame, pose, 0.0f, 0);
    EXPECT_EQ(optimizer.stepControl.decreaseFactor, 8.0f);
    EXPECT_EQ(optimizer.acceptedSteps, 0);
    expectSamePose(pose, start);

    optimizer.config.maxIterations = 1;
    optimizer.optimizeWithModel(scene.keyFrame, optimizer.templateImage, pose, 0, 1);
    EXPECT_EQ(optimizer.stepControl.decreaseFactor, 16.0f);
    optimizer.optimize(scene.keyFrame, pose, 0.0f, 0);
    EXPECT_EQ(optimizer.stepControl.decreaseFactor, 4.0f);

    optimizer.stepControl.trustRegion.minRelativeDecrease = 1e-3f;
    optimizer.optimizeWithModel(scene.keyFrame, optimizer.templateImage, pose, 0, 1);
    EXPECT_EQ(optimizer.acceptedSteps, 1);
    EXPECT_EQ(optimizer.stepControl.decreaseFactor, 2.0f);
    EXPECT_LT(scene.cornerError(pose), scene.cornerError(start));

    // In a tiny trust region the step is shorter than the loop's least: the first, rejected,
    // ends the run with the pose it started from, however many steps were allowed.
    optimizer.config.maxIterations = 5;
    optimizer.config.initialRadius = 1e-6;
    optimizer.stepControl.trustRegion.minRelativeDecrease = 1e30f;
    pose = start;
    optimizer.optimize(scene.keyFrame, pose, 0.0f, 0);
    EXPECT_EQ(optimizer.stepControl.decreaseFactor, 4.0f);
    EXPECT_EQ(optimizer.acceptedSteps, 0);
    expectSamePose(pose, start);
}

// Two steps of the loop by hand, from the photometric system at the start: the damped step at
// radius r, whose quality a threshold between the two qualities rejects, and the step from the
// same system at radius r / 2, which it accepts. The run must end exactly there.
TEST_F(Alignment, ARejectedStepIsRetriedFromTheSameSystemWithHalfTheRadius) {
    constexpr int kLevel = 1;
    // A radius small enough that halving it raises the quality of the step.
    constexpr float kRadius = 0.004f;
    const SBImage& templ = optimizer.templateImage;
    const Image8& level = templ.imagePyramid.levels[kLevel];
    const CameraModel_<float> camera = levelCamera(scene.keyFrame->cameraModel, 1);
    const Image8& frame = scene.keyFrame.getLevel(1).image;

    TemplateOptimizer oracle;
    oracle.initialize(scene.model, start, false);
    oracle.config = trackerConfig();
    oracle.setUpPlaneGeometry(level.width, level.height, camera);
    RunBuffers buffers(level.width, level.height);
    const auto system = [&](const TooN::SE3<float>& at, float& cost, TemplateOptimizer::Vector6& b,
                            TemplateOptimizer::Matrix6& H) {
        oracle.pose = at;
        return oracle.getSystem(camera, frame, level, templ.gradients[kLevel], templ.maskPyramid.levels[kLevel],
                                templ.inverseVariances[kLevel], buffers.residuals, buffers.jacobians,
                                buffers.weighted, cost, b, H);
    };
    float c0 = 0.0f;
    TemplateOptimizer::Vector6 b;
    TemplateOptimizer::Matrix6 H;
    ASSERT_TRUE(system(start, c0, b, H));
    struct Step {
        TooN::SE3<float> pose;
        float cost;
        float quality;
    };
    const auto step = [&](float radius) {
        TemplateOptimizer::Matrix6 damped = H;
        for (int k = 0; k < 6; ++k) {
            damped(k, k) += std::max(H(k, k), 1e-5f) / radius;
        }
        const TemplateOptimizer::Vector6 delta = TooN::Cholesky<6, float>(damped).backsub(b);
        Step result{start * TooN::SE3<float>(TooN::SO3<float>::exp(delta.slice<3, 3>()), delta.slice<0, 3>()), 0.0f,
                    0.0f};
        TemplateOptimizer::Vector6 unusedB;
        TemplateOptimizer::Matrix6 unusedH;
        EXPECT_TRUE(system(result.pose, result.cost, unusedB, unusedH));
        double predicted = 0.0;
        for (int k = 0; k < 6; ++k) {
            double towards = b[k];
            for (int j = 0; j < 6; ++j) {
                towards -= 0.5 * double(H(k, j)) * delta[j];
            }
            predicted += delta[k] * towards;
        }
        result.quality = (c0 - result.cost) / static_cast<float>(predicted);
        return result;
    };
    const Step first = step(kRadius);
    const Step second = step(kRadius / 2.0f);
    ASSERT_LT(first.quality, second.quality);

    optimizer.config = trackerConfig();
    optimizer.config.maxIterations = 2;
    optimizer.config.initialRadius = kRadius;
    optimizer.stepControl.trustRegion.minRelativeDecrease = (first.quality + second.quality) / 2.0f;
    TooN::SE3<float> pose = start;
    optimizer.optimize(scene.keyFrame, pose, 0.0f, kLevel);
    EXPECT_EQ(optimizer.acceptedSteps, 1);
    EXPECT_EQ(optimizer.stepControl.decreaseFactor, 2.0f);
    EXPECT_FLOAT_EQ(optimizer.finalCost, second.cost);
    expectSamePose(pose, second.pose, 1e-6f);
}

// The keyframe's colour-invariant level replaces its grey level when asked for and present. A
// flat image has no spread and so no system: the run fails on it.
TEST_F(Alignment, ColourInvariantLevelWhenAskedForAndPresent) {
    struct Case {
        std::string name;
        bool useColorInvariantLevel;
        bool flatGrey;
        bool colorInvariant;  // false: none, true: a flat one unless the grey level is flat
        bool aligned;
    };
    const std::vector<Case> cases = {
        {"not asked for", false, false, true, true},
        {"asked for", true, false, true, false},
        {"asked for, absent", true, false, false, true},
        {"asked for, showing the target", true, true, true, true},
    };
    const Image8 shown = scene.keyFrame.getLevel(1).image;
    const Image8 flat(shown.width, shown.height, nullptr, FrameColorSpace::Grey);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scene.keyFrame.getLevel(1).image = c.flatGrey ? flat : shown;
        scene.keyFrame.getColorInvariantLevel(1).image = !c.colorInvariant ? Image8() : c.flatGrey ? shown : flat;
        optimizer.reset();
        optimizer.config = trackerConfig();
        optimizer.config.useColorInvariantLevel = c.useColorInvariantLevel;
        TooN::SE3<float> pose = start;
        EXPECT_EQ(optimizer.optimize(scene.keyFrame, pose, 0.0f, 0), c.aligned);
    }
}

// The template's mask: the model's own mask when it has one; otherwise, with the white
// background switch, the target's white surroundings are left out; else nothing is.
TEST(TemplateOptimizerInitialize, MaskFromTheModelOrTheWhiteBackground) {
    // A 64 x 48 target: white margin of 8 pixels around texture.
    const Image8 target = patternImage(64, 48, [](float x, float y) {
        const bool margin = x < 8 || y < 8 || x >= 56 || y >= 40;
        return margin ? 255.0f : 100.0f + 20.0f * std::sin(x / 3.0f) * std::cos(y / 4.0f);
    });
    Image8 ownMask = patternImage(64, 48, [](float x, float) { return x < 32 ? 0.0f : 255.0f; });
    struct Case {
        std::string name;
        bool hasMask;
        bool whiteBackground;
        // Expected mask at (4, 20) in the margin, (20, 20) left and (40, 20) right inside.
        bool margin;
        bool left;
        bool right;
    };
    const std::vector<Case> cases = {
        {"model mask, switch on", true, true, false, false, true},
        {"model mask, switch off", true, false, false, false, true},
        {"no mask, switch on", false, true, false, true, true},
        {"no mask, switch off", false, false, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Model2d model;
        model->targetImage = target;
        model->alphaMask = c.hasMask ? ownMask : Image8();
        TemplateOptimizer optimizer;
        const TooN::SE3<float> tilted(TooN::makeVector(0.1f, 0.0f, 1.0f, 0.2f, 0.0f, 0.0f));
        optimizer.initialize(model, tilted, c.whiteBackground);
        ASSERT_EQ(optimizer.templateImage.imagePyramid.levels.size(), 3u);
        ASSERT_EQ(optimizer.templateImage.imagePyramid.levels[0].width, 64);
        const Image8& mask = optimizer.templateImage.maskPyramid.levels[0];
        EXPECT_EQ(*mask.ptr(4, 20) != 0, c.margin);
        EXPECT_EQ(*mask.ptr(20, 20) != 0, c.left);
        EXPECT_EQ(*mask.ptr(40, 20) != 0, c.right);
        expectSamePose(optimizer.pose, tilted);
    }
}

// The motion model's settings (camera intrinsics, plain least squares, 6 steps): a one-level
// template made from keyframe level 3 aligned with level 3 of a frame whose camera turned by 1.5
// degrees recovers the turn's homography.
TEST(TemplateOptimizerMotion, RecoversARotationFromSmallLevels) {
    // A textured wall half a unit in front of the camera, wider than the view, seen from the
    // first frame and after the camera turned; the template pixels of level 3 land through
    // K R K^-1.
    const CameraModel_<float> camera = frameCamera();
    const auto wall = [](float x, float y) { return smoothPattern(x / 20.0f, y / 20.0f); };
    const TooN::SE3<float> first = targetPose(TooN::makeVector(0.0f, 0.0f, 1.0f), 0.0f, 0.0f, 0.0f, 0.5f);
    const TooN::SO3<float> turn(TooN::makeVector(0.3f, 1.0f, 0.1f) * (1.5f * kDegree / std::sqrt(1.09f)));
    const TooN::SE3<float> turned = TooN::SE3<float>(turn, TooN::makeVector(0.0f, 0.0f, 0.0f)) * first;
    const auto view = [&](const TooN::SE3<float>& pose) {
        KeyFrame keyFrame;
        keyFrame.setCameraModel(camera);
        const CameraModel_<float> level3 = levelCamera(camera, 3);
        keyFrame.getLevel(3).image =
            renderSupersampled(80, 60, templateToFrame(level3, pose, planeFromTemplateOf(4096, 3072)), 4096, 3072,
                               wall, 0);
        return keyFrame;
    };
    const KeyFrame before = view(first);
    const KeyFrame after = view(turned);

    TemplateOptimizer optimizer;
    optimizer.config.maxIterations = 6;
    optimizer.config.useCameraIntrinsics = true;
    SBImage templ(before.getLevel(3).image, Image8(), 1);
    TooN::SE3<float> rotation;
    EXPECT_TRUE(optimizer.optimizeWithModel(after, templ, rotation, 0, 3));

    // Template pixels are camera rays of the first frame: the found pose against the turn.
    const CameraModel_<float> level3 = levelCamera(camera, 3);
    const TemplateOptimizer::Matrix3 rays = invertMatrix(level3.spaceConversionMatrix);
    const auto land = [&](const TooN::SE3<float>& pose, float x, float y) {
        TemplateOptimizer::Matrix3 plane;
        StereoInitializer().calculateHomographyFromSE3(pose, plane);
        PlanarPoint out;
        transformPoint(level3.spaceConversionMatrix * plane * rays, TooN::makeVector(x, y), out);
        return out;
    };
    const TooN::SE3<float> truth(turn, TooN::makeVector(0.0f, 0.0f, 0.0f));
    for (const auto& [x, y] : std::vector<std::pair<float, float>>{{0, 0}, {79, 0}, {0, 59}, {79, 59}}) {
        const PlanarPoint d = land(rotation, x, y) - land(truth, x, y);
        EXPECT_LT(std::sqrt(d * d), 0.25f) << x << ", " << y;
    }
    const PlanarPoint moved = land(TooN::SE3<float>(), 0, 0) - land(truth, 0, 0);
    EXPECT_GT(std::sqrt(moved * moved), 1.5f);
}

// The occlusion map of one run carries into the next on a level of the same size: a map that
// excludes every pixel leaves nothing to align with; a map of another size is dropped.
TEST_F(Alignment, OcclusionMapCarriesOnlyToTheSameLevelSize) {
    optimizer.config = trackerConfig();
    for (const bool sameSize : {true, false}) {
        SCOPED_TRACE(sameSize);
        const int width = sameSize ? kTargetWidth : kTargetWidth / 2;
        const int height = sameSize ? kTargetHeight : kTargetHeight / 2;
        optimizer.reset();
        optimizer.occlusionMap = Image<int>(width, height, nullptr, FrameColorSpace::Grey);
        std::fill_n(optimizer.occlusionMap.data, width * height, 1);
        TooN::SE3<float> pose = start;
        EXPECT_EQ(optimizer.optimize(scene.keyFrame, pose, 0.0f, 0), !sameSize);
        if (sameSize) {
            expectIdentical(pose, start);
        } else {
            EXPECT_LT(scene.cornerError(pose), 0.5f);
        }
    }
}

// Part of the target hidden behind a block of noise: with the patch tracker's settings while it
// tracks well, the cells over the block are flagged and the rest still verifies. The next run,
// from the start with the wide settings, leaves the flagged pixels out and converges; without
// them it does not. Behind a block over nine tenths of the target the alignment is refused.
TEST_F(Alignment, AlignsAroundAnOccluder) {
    const Image8 clear = scene.keyFrame.getLevel(1).image;
    const auto cover = [&](float share) { return scene.coveredOnTheLeft(clear, share); };
    const auto tracking = [](bool wide) {
        TemplateOptimizer::Config config = trackerConfig();
        config.initialRadius = wide ? 10000.0 : 100.0;
        config.occlusionThreshold = wide ? 1.1f : 0.8f;
        return config;
    };

    scene.keyFrame.getLevel(1).image = cover(1.0f / 3.0f);
    optimizer.config = tracking(false);
    const TooN::SE3<float> near = perturbed(scene.truth, TooN::makeVector(0.0f, 1.0f, 0.0f), 0.2f * kDegree,
                                            TooN::makeVector(0.002f, 0.0f, 0.0f));
    TooN::SE3<float> pose = near;
    EXPECT_TRUE(optimizer.optimize(scene.keyFrame, pose, 0.0f, 0));
    EXPECT_GT(optimizer.occludedFraction, 0.25f);
    EXPECT_LT(optimizer.occludedFraction, 0.45f);
    EXPECT_EQ(*optimizer.occlusionMap.ptr(2, kTargetHeight / 2), 1);
    EXPECT_EQ(*optimizer.occlusionMap.ptr(kTargetWidth - 3, kTargetHeight / 2), 0);

    optimizer.config = tracking(true);
    pose = start;
    EXPECT_TRUE(optimizer.optimize(scene.keyFrame, pose, 0.0f, 0));
    EXPECT_LT(scene.cornerError(pose), 1.0f);

    optimizer.reset();
    pose = start;
    optimizer.optimize(scene.keyFrame, pose, 0.0f, 0);
    EXPECT_GT(scene.cornerError(pose), 1.0f);

    optimizer.reset();
    optimizer.config = tracking(false);
    scene.keyFrame.getLevel(1).image = cover(0.9f);
    pose = near;
    EXPECT_FALSE(optimizer.optimize(scene.keyFrame, pose, 0.0f, 0));
}

// Once a level size has been seen, runs allocate nothing: the buffers, maps, camera and cell
// lists stay.
TEST_F(Alignment, WarmRunsAllocateNothing) {
    optimizer.config = trackerConfig();
    for (const int level : {0, 1}) {
        SCOPED_TRACE(level);
        TooN::SE3<float> pose = start;
        ASSERT_TRUE(optimizer.optimize(scene.keyFrame, pose, 0.0f, level));
        long allocations = 0;
        {
            ovrix::test::AllocationCounter counter;
            pose = start;
            optimizer.optimize(scene.keyFrame, pose, 0.0f, level);
            optimizer.optimizeWithModel(scene.keyFrame, optimizer.templateImage, pose, level, 1);
            allocations = counter.count();
        }
        EXPECT_EQ(allocations, 0);
    }
}

// A pose judged between runs: what the verification of a run ending there decides (a run of no
// steps from it verifies exactly that pose), and nothing a later run reads changes; warm, it
// allocates nothing. Before `initialize` nothing is judged.
TEST_F(Alignment, AgreementJudgesAPoseAsTheVerificationWouldAndChangesNothing) {
    optimizer.config = trackerConfig();
    TooN::SE3<float> pose = start;
    ASSERT_TRUE(optimizer.optimize(scene.keyFrame, pose, 0.0f, 1));
    const Image<int> occlusion = optimizer.occlusionMap;
    const Image<float> imageMeans = optimizer.imageMeanMap;
    const Image<float> templateScales = optimizer.templateScaleMap;
    const float occluded = optimizer.occludedFraction;
    const int steps = optimizer.acceptedSteps;
    const double correlation = optimizer.lastAgreement.globalNcc;

    const TooN::SE3<float> farOff =
        perturbed(scene.truth, TooN::makeVector(0.0f, 1.0f, 0.0f), 4.0f * kDegree, TooN::makeVector(0.08f, 0.0f, 0.0f));
    for (const TooN::SE3<float>& at : {scene.truth, start, farOff}) {
        const TemplateOptimizer::Agreement judged = optimizer.agreementAt(scene.keyFrame, at, 0.0f, 1);
        TemplateOptimizer verifier;
        verifier.initialize(scene.model, at, false);
        verifier.config = trackerConfig();
        verifier.config.maxIterations = 0;
        TooN::SE3<float> unchanged = at;
        // The run's pose is re-orthonormalised once more than the judged one: a few units of the
        // last place at most.
        EXPECT_EQ(judged.accepted, verifier.optimize(scene.keyFrame, unchanged, 0.0f, 1));
        const auto near = [](double a, double b) { return (std::isnan(a) && std::isnan(b)) || std::fabs(a - b) < 1e-5; };
        EXPECT_PRED2(near, judged.globalNcc, verifier.lastAgreement.globalNcc);
        EXPECT_PRED2(near, judged.meanCellNcc, verifier.lastAgreement.meanCellNcc);
        EXPECT_EQ(judged.occludedFraction, verifier.occludedFraction);
    }
    EXPECT_TRUE(optimizer.agreementAt(scene.keyFrame, scene.truth, 0.0f, 1).accepted);
    EXPECT_FALSE(optimizer.agreementAt(scene.keyFrame, farOff, 0.0f, 1).accepted);
    EXPECT_GT(optimizer.agreementAt(scene.keyFrame, scene.truth, 0.0f, 1).globalNcc,
              optimizer.agreementAt(scene.keyFrame, start, 0.0f, 1).globalNcc);

    EXPECT_EQ(0, std::memcmp(occlusion.data, optimizer.occlusionMap.data, sizeof(int) * occlusion.width * occlusion.height));
    EXPECT_EQ(0, std::memcmp(imageMeans.data, optimizer.imageMeanMap.data, sizeof(float) * imageMeans.width * imageMeans.height));
    EXPECT_EQ(0, std::memcmp(templateScales.data, optimizer.templateScaleMap.data,
                             sizeof(float) * templateScales.width * templateScales.height));
    EXPECT_EQ(optimizer.occludedFraction, occluded);
    EXPECT_EQ(optimizer.acceptedSteps, steps);
    EXPECT_EQ(optimizer.lastAgreement.globalNcc, correlation);

    for (const int level : {1, 2}) {
        optimizer.agreementAt(scene.keyFrame, scene.truth, 0.0f, level);
        ovrix::test::AllocationCounter counter;
        optimizer.agreementAt(scene.keyFrame, start, 0.0f, level);
        EXPECT_EQ(counter.count(), 0) << "level " << level;
    }

    TemplateOptimizer fresh;
    const TemplateOptimizer::Agreement none = fresh.agreementAt(scene.keyFrame, scene.truth, 0.0f, 1);
    EXPECT_FALSE(none.accepted);
    EXPECT_TRUE(std::isnan(none.globalNcc));
}

// A target mostly of one grey (a dark board with a few bright dots) has quartiles that
// coincide: the first run on it got an infinite scale and refused every system, so it never
// verified, never made the photometric maps the next runs use, and the board could never be
// aligned. Its spread now comes from the deviations: the system is formed and the run verified.
TEST(TemplateOptimizerFlatTarget, ATargetMostlyOfOneGreyFormsASystem) {
    Image8 board(kTargetWidth, kTargetHeight, nullptr, FrameColorSpace::Grey);
    for (int y = 0; y < kTargetHeight; ++y) {
        for (int x = 0; x < kTargetWidth; ++x) {
            const auto dot = [&](float cx, float cy, float r) {
                return std::clamp(r + 0.5f - std::hypot(static_cast<float>(x) - cx, static_cast<float>(y) - cy), 0.0f, 1.0f);
            };
            const float cover = std::max({dot(40, 36, 9), dot(200, 44, 10), dot(60, 150, 8), dot(180, 140, 11),
                                          dot(120, 96, 7)});
            *board.ptr(x, y) = static_cast<unsigned char>(36.0f + 180.0f * cover);
        }
    }
    const TooN::SE3<float> truth = tiltedTargetPose();
    TargetScene scene(truth, board);
    TemplateOptimizer optimizer;
    optimizer.initialize(scene.model, truth, false);
    optimizer.config = trackerConfig();
    TooN::SE3<float> pose = truth;
    EXPECT_TRUE(optimizer.optimize(scene.keyFrame, pose, 0.0f, 0));
    EXPECT_TRUE(std::isfinite(optimizer.finalCost));
    EXPECT_TRUE(std::isfinite(optimizer.templateScale));
    EXPECT_LT(scene.cornerError(pose), 0.5f);
    EXPECT_EQ(optimizer.imageScaleMap.width, kTargetWidth) << "the maps of the next run";
}

}  // namespace
}  // namespace keldra::test
