#include "engine/geometry/EfficientPnP.h"

#include "engine/foundation/OXRandGen.h"
#include "engine/geometry/SymmetricEigen.h"
#include "tests/engine/support/DrawnVector.h"
#include "tests/engine/support/PnpScene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace keldra {
namespace {

using test::makePnpScene;
using test::PnpScene;
using PoseMatrix = EfficientPnP::PoseMatrix;

constexpr float kFloatInfinity = std::numeric_limits<float>::infinity();

// The pose's rotation rows (the first three stored triples) and translation (the fourth)
// against the scene's, R entry by entry and t relative to its length.
void expectPose(const PoseMatrix& pose, const PnpScene& scene, double tolerance, const std::string& what) {
    const double* stored = pose.get_data_ptr();
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            EXPECT_NEAR(stored[4 * row + column], scene.R(row, column), tolerance)
                << what << ": R(" << row << ", " << column << ")";
        }
    }
    const double length = std::sqrt(static_cast<double>(scene.translation * scene.translation));
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(stored[12 + k], scene.translation[k], tolerance * length) << what << ": t" << k;
    }
    for (int k : {3, 7, 11}) {
        EXPECT_EQ(stored[k], 0.0) << what;
    }
    EXPECT_EQ(stored[15], 1.0) << what;
}

void expectAllFinite(const PoseMatrix& pose, const std::string& what) {
    const double* stored = pose.get_data_ptr();
    for (int k = 0; k < 16; ++k) {
        EXPECT_TRUE(std::isfinite(stored[k])) << what << ": value " << k;
    }
}

// R's rows and t as a delivered pose stores them.
void rotationAndTranslation(const PoseMatrix& pose, EfficientPnP::Rotation& R, EfficientPnP::Translation& t) {
    const double* stored = pose.get_data_ptr();
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            R[row][column] = static_cast<float>(stored[4 * row + column]);
        }
        t[row] = static_cast<float>(stored[12 + row]);
    }
}

bool isIdentity(const PoseMatrix& pose) {
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            if (pose(r, c) != (r == c ? 1.0 : 0.0)) {
                return false;
            }
        }
    }
    return true;
}

TEST(EfficientPnPPose, NoiseFreeScenesGiveTheTruePose) {
    for (const int count : {6, 20, 50}) {
        for (const unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
            const PnpScene scene = makePnpScene(count, seed);
            EfficientPnP pnp(scene.K, scene.points3D, scene.points2D, scene.weights);
            PoseMatrix pose;
            pnp.computePose(pose);
            expectPose(pose, scene, 1e-4, std::to_string(count) + " points, seed " + std::to_string(seed));
        }
    }
}

TEST(EfficientPnPPose, PlanarScenesGiveTheTruePose) {
    for (const test::PlanarSceneCase& c : test::planarSceneCases()) {
        // The grid is one scene; the others are drawn anew for every seed.
        const int seeds = c.count == 0 ? 1 : 5;
        for (int seed = 1; seed <= seeds; ++seed) {
            const PnpScene scene = test::makePlanarScene(c, static_cast<unsigned>(seed));
            EfficientPnP pnp(scene.K, scene.points3D, scene.points2D, scene.weights);
            PoseMatrix pose;
            pnp.computePose(pose);
            expectPose(pose, scene, 1e-4, std::string(c.name) + ", seed " + std::to_string(seed));
        }
    }
}

// Scenes seen with Gaussian pixel noise, spread in depth, planar (the image-target case) and
// nearly planar: the rotation stays within k sigma / f radians of the truth, k stated per layout.
// One EPnP is no least-squares fit: on planes its error is several times that in a box, as
// OpenCV's is (see the comparison tests); k is half again the worst of these draws.
TEST(EfficientPnPPose, NoisyScenesStayWithinTheNoise) {
    struct Case {
        const char* name;
        PnpScene (*make)(unsigned seed);
        double k;
    };
    const Case cases[] = {
        {"20 points in a box", [](unsigned seed) { return makePnpScene(20, seed); }, 9.0},
        {"100 points in a box", [](unsigned seed) { return makePnpScene(100, seed); }, 2.5},
        {"5 x 5 grid", [](unsigned) { return test::makeGridScene(); }, 40.0},
        {"25 points on a turned plane", [](unsigned seed) { return test::makePlanarScene({"", 25, true}, seed); }, 17.0},
        {"100 points on a turned plane", [](unsigned seed) { return test::makePlanarScene({"", 100, true}, seed); }, 25.0},
        {"50 points a hundredth as deep as wide", [](unsigned seed) { return test::makeThinScene(50, seed, 1e-2f); }, 40.0},
    };
    for (const Case& c : cases) {
        for (const float sigma : {0.5f, 2.0f}) {
            for (unsigned seed = 1; seed <= 10; ++seed) {
                PnpScene scene = c.make(seed);
                test::addImageNoise(scene, sigma, seed + 500);
                EfficientPnP pnp(scene.K, scene.points3D, scene.points2D, scene.weights);
                PoseMatrix pose;
                pnp.computePose(pose);
                const double unit = sigma / scene.K(0, 0);
                const double radians = scene.rotationError(pose) * 3.14159265358979323846 / 180.0;
                EXPECT_LT(radians, c.k * unit) << c.name << ", sigma " << sigma << ", seed " << seed;
            }
        }
    }
}

TEST(EfficientPnPPose, ThinScenesGiveThePose) {
    // Boxes a thousandth to a twentieth as deep as they are wide, in turned world frames: the
    // general solution alone, its fourth control point close to the first, was over 10 degrees
    // off for one scene in ten at the thinnest.
    for (const float depth : {1e-3f, 2e-3f, 1e-2f, 5e-2f}) {
        for (const int count : {6, 10, 25}) {
            for (unsigned seed = 1; seed <= 20; ++seed) {
                const PnpScene scene = test::makeThinScene(count, seed, depth);
                EfficientPnP pnp(scene.K, scene.points3D, scene.points2D, scene.weights);
                PoseMatrix pose;
                pnp.computePose(pose);
                const std::string what = "depth " + std::to_string(depth) + ", " + std::to_string(count) +
                                         " points, seed " + std::to_string(seed);
                EXPECT_LT(scene.rotationError(pose), 2.0) << what;
                EXPECT_LT(scene.translationError(pose), 1e-2) << what;
            }
        }
    }
}

TEST(EfficientPnPPose, StoresTheRotationRowsThenTheTranslation) {
    const EfficientPnP::Rotation identity{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    const PoseMatrix pose = EfficientPnP::toPoseMatrix(identity, {1.0f, 2.0f, 3.0f});
    const double expected[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
    for (int k = 0; k < 16; ++k) {
        EXPECT_EQ(pose.get_data_ptr()[k], expected[k]) << "value " << k;
    }

    // A rotation that is not symmetric shows rows, not columns, in storage; read as a matrix the
    // upper-left block is its transpose.
    const EfficientPnP::Rotation turn{{{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}};
    const PoseMatrix turned = EfficientPnP::toPoseMatrix(turn, {4.0f, 5.0f, 6.0f});
    const double stored[16] = {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 4, 5, 6, 1};
    for (int k = 0; k < 16; ++k) {
        EXPECT_EQ(turned.get_data_ptr()[k], stored[k]) << "value " << k;
    }
    EXPECT_EQ(turned(0, 1), 1.0);
    EXPECT_EQ(turned(1, 0), -1.0);
    EXPECT_EQ(turned(2, 3), 6.0);

    // The same layout out of the estimator: a camera at R = I, t = (1, 2, 3).
    PnpScene scene = makePnpScene(12, 9);
    scene.rotation = TooN::SO3<float>();
    scene.translation = TooN::makeVector(1.0f, 2.0f, 3.0f);
    for (std::size_t i = 0; i < scene.points3D.size(); ++i) {
        scene.points3D[i][2] += 3.0f;  // depths 5 to 7
        scene.points2D[i] = scene.project(scene.points3D[i]);
    }
    EfficientPnP pnp(scene.K, scene.points3D, scene.points2D, scene.weights);
    PoseMatrix estimated;
    pnp.computePose(estimated);
    for (int k = 0; k < 16; ++k) {
        EXPECT_NEAR(estimated.get_data_ptr()[k], expected[k], 1e-4) << "value " << k;
    }
}

TEST(EfficientPnPPose, SecondDirectEstimateStartsFromAnEmptyWorkingSet) {
    const PnpScene scene = makePnpScene(20, 7);
    EfficientPnP pnp(scene.K, scene.points3D, scene.points2D, scene.weights);
    PoseMatrix first;
    PoseMatrix second;
    pnp.computePose(first);
    pnp.computePose(second);
    EXPECT_EQ(pnp.numCorrespondences, 20);
    EXPECT_EQ(pnp.maxCorrespondences, 20);
    for (int k = 0; k < 16; ++k) {
        EXPECT_EQ(second.get_data_ptr()[k], first.get_data_ptr()[k]) << "value " << k;
    }
    expectPose(second, scene, 1e-4, "second call");
}

TEST(EfficientPnPPose, TheShorterListBoundsTheCorrespondences) {
    PnpScene scene = makePnpScene(20, 8);
    // Fewer image points than world points: only the first 12 pairs exist.
    scene.points2D.resize(12);
    scene.points2D.shrink_to_fit();
    EfficientPnP pnp(scene.K, scene.points3D, scene.points2D, scene.weights);
    EXPECT_EQ(pnp.allIndices.size(), 12u);
    PoseMatrix pose;
    pnp.computePose(pose);
    EXPECT_EQ(pnp.numCorrespondences, 12);
    expectPose(pose, scene, 1e-4, "12 of 20");

    EfficientPnP::Rotation R{};
    EfficientPnP::Translation t{};
    pnp.computePoseRT(R, t);
    EXPECT_EQ(pnp.computeReprojErrResiduals(R, t).size(), 12u);
}

TEST(EfficientPnPPose, DegenerateWorkingSetsGiveAFinitePose) {
    struct Case {
        const char* name;
        std::vector<EfficientPnP::Point3> points;
    };
    std::vector<Case> cases;
    std::vector<EfficientPnP::Point3> line;
    std::vector<EfficientPnP::Point3> same;
    for (int i = 0; i < 10; ++i) {
        line.push_back(TooN::makeVector(0.1f * static_cast<float>(i), -0.05f * static_cast<float>(i), 0.2f));
        same.push_back(TooN::makeVector(0.3f, -0.2f, 0.5f));
    }
    cases.push_back({"collinear", line});
    cases.push_back({"coincident", same});
    std::vector<EfficientPnP::Point3> withNaN = makePnpScene(10, 12).points3D;
    withNaN[3][1] = std::numeric_limits<float>::quiet_NaN();
    cases.push_back({"a NaN point", withNaN});

    for (const Case& c : cases) {
        PnpScene scene = makePnpScene(0, 13);
        scene.points3D = c.points;
        for (const auto& p : c.points) {
            scene.points2D.push_back(scene.project(p));
        }
        EfficientPnP pnp(scene.K, scene.points3D, scene.points2D, scene.weights);
        PoseMatrix pose;
        pnp.computePose(pose);
        expectAllFinite(pose, c.name);
    }
}

TEST(EfficientPnPResiduals, PointsAtOrBehindTheCameraAreNeverClose) {
    PnpScene scene = makePnpScene(6, 15);
    scene.rotation = TooN::SO3<float>();
    scene.translation = TooN::Zeros;
    scene.points3D = {TooN::makeVector(0.2f, 0.1f, 2.0f), TooN::makeVector(-0.2f, -0.1f, -2.0f),
                      TooN::makeVector(0.2f, 0.1f, 0.0f), TooN::makeVector(std::numeric_limits<float>::quiet_NaN(), 0.0f, 1.0f),
                      TooN::makeVector(1.0f, 0.0f, 1e-37f), TooN::makeVector(0.4f, 0.3f, 4.0f)};
    // The second point's image is the projection of its mirror image through the centre.
    scene.points2D = {scene.project(scene.points3D[0]), scene.project(TooN::makeVector(0.2f, 0.1f, 2.0f)),
                      TooN::makeVector(330.0f, 240.0f), TooN::makeVector(320.0f, 240.0f),
                      TooN::makeVector(320.0f, 240.0f), TooN::makeVector(373.0f, 280.0f)};
    EfficientPnP pnp(scene.K, scene.points3D, scene.points2D, scene.weights);
    const EfficientPnP::Rotation identity{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    const std::vector<float>& residuals = pnp.computeReprojErrResiduals(identity, {0.0f, 0.0f, 0.0f});
    ASSERT_EQ(residuals.size(), 6u);
    EXPECT_NEAR(residuals[0], 0.0f, 1e-4f);
    EXPECT_EQ(residuals[1], kFloatInfinity) << "behind the camera";
    EXPECT_EQ(residuals[2], kFloatInfinity) << "at the camera's depth";
    EXPECT_EQ(residuals[3], kFloatInfinity) << "NaN";
    EXPECT_EQ(residuals[4], kFloatInfinity) << "projection overflows";
    // (0.4, 0.3, 4) projects to (370, 277.5): 3 and 2.5 pixels off.
    EXPECT_NEAR(residuals[5], std::sqrt(9.0f + 6.25f), 1e-4f);
}

struct ParameterCase {
    const char* name;
    int n;
    float confidence;
    int minInliers;
    int maxIterations;
    int sampleSize;
    float minInlierRatio;
    bool fixedIterations;
    int expectedMinInliers;
    float expectedRatio;
    int expectedIterations;
};

TEST(EfficientPnPParameters, RequiredInliersRatioAndIterationCount) {
    const ParameterCase cases[] = {
        {"defaults, n = 10", 10, 0.99f, 8, 300, 4, 0.4f, false, 8, 0.8f, 7},
        {"defaults, n = 100", 100, 0.99f, 8, 300, 4, 0.4f, false, 40, 0.4f, 70},
        // ln 0.01 / ln(1 - 0.08^3) is about 8992: the cap holds.
        {"cylinder targets, n = 100", 100, 0.99f, 8, 300, 8, 0.02f, false, 8, 0.08f, 300},
        {"neural objects, n = 100", 100, 0.99f, 9, 1, 9, 0.02f, false, 9, 0.09f, 1},
        {"relocalisation, n = 100", 100, 0.99f, 8, 50, 8, 0.02f, false, 8, 0.08f, 50},
        // 0.02 of 400 is 8 again: ln 0.01 / ln(1 - 0.02^3) is far above the cap.
        {"relocalisation, n = 400", 400, 0.99f, 8, 50, 8, 0.02f, false, 8, 0.02f, 50},
        {"eye calibration, n = 5", 5, 1.0f, 5, 3000, 5, 0.4f, false, 5, 1.0f, 1},
        {"sample share, n = 20", 20, 0.99f, 2, 300, 12, 0.1f, false, 12, 0.6f, 19},
        {"fixed", 50, 0.99f, 8, 123, 4, 0.4f, true, 20, 0.4f, 123},
        // The ratio reaches 1.6: ln of a negative number; one iteration, no NaN converted.
        {"defaults, n = 5", 5, 0.99f, 8, 300, 4, 0.4f, false, 8, 1.6f, 1},
        // A confidence of 1 below n required, or a ratio of 0: no finite count, the cap holds.
        {"confidence 1", 50, 1.0f, 8, 300, 4, 0.1f, false, 8, 0.16f, 300},
        {"ratio 0, no correspondences", 0, 0.99f, 0, 300, 4, 0.0f, false, 4, 0.0f, 300},
        {"confidence above 1", 50, 1.5f, 8, 300, 4, 0.1f, false, 8, 0.16f, 300},
        {"cap below 1", 50, 0.99f, 8, 0, 4, 0.4f, false, 20, 0.4f, 1},
    };
    for (const ParameterCase& c : cases) {
        const PnpScene scene = makePnpScene(c.n, 21);
        EfficientPnP pnp(scene.K, scene.points3D, scene.points2D, scene.weights);
        EXPECT_TRUE(pnp.setRansacParameters(c.confidence, c.minInliers, c.maxIterations, c.sampleSize,
                                            c.minInlierRatio, 5.991f, c.fixedIterations, false))
            << c.name;
        EXPECT_EQ(pnp.minInliers, c.expectedMinInliers) << c.name;
        EXPECT_FLOAT_EQ(pnp.minInlierRatio, c.expectedRatio) << c.name;
        EXPECT_EQ(pnp.numIterations, c.expectedIterations) << c.name;
        EXPECT_EQ(pnp.sampleSize, c.sampleSize) << c.name;
        EXPECT_EQ(pnp.confidence, c.confidence) << c.name;
    }

    // The constructor sets the defaults.
    const PnpScene scene = makePnpScene(10, 22);
    const EfficientPnP pnp(scene.K, scene.points3D, scene.points2D, scene.weights);
    EXPECT_EQ(pnp.minInliers, 8);
    EXPECT_EQ(pnp.numIterations, 7);
    EXPECT_EQ(pnp.sampleSize, 4);
    EXPECT_EQ(pnp.iterationCounter, 0);
    EXPECT_EQ(pnp.numCorrespondences, 0);
    EXPECT_EQ(pnp.maxCorrespondences, 0);
    EXPECT_EQ(pnp.focalU, 500.0f);
    EXPECT_EQ(pnp.centerV, 240.0f);
}

TEST(EfficientPnPParameters, SamplesOfFewerThanFourPointsAreRefusedAndChangeNothing) {
    // Each refused call comes after a sound one whose settings it would otherwise replace.
    const struct {
        int sampleSize;
        int minInliers;
        bool fixedIterations;
    } refused[] = {{3, 3, false}, {3, 20, true}, {1, 1, false}, {0, 0, false}, {-4, 8, true}};
    const PnpScene scene = makePnpScene(50, 23);
    for (const auto& c : refused) {
        SCOPED_TRACE(testing::Message() << "sample of " << c.sampleSize);
        EfficientPnP pnp(scene.K, scene.points3D, scene.points2D, scene.weights);
        ASSERT_TRUE(pnp.setRansacParameters(0.95f, 6, 200, 5, 0.3f, 5.991f, false, false));
        const EfficientPnP before = pnp;
        EXPECT_FALSE(pnp.setRansacParameters(0.5f, c.minInliers, 77, c.sampleSize, 0.01f, 5.991f, c.fixedIterations,
                                             false));
        EXPECT_EQ(pnp.sampleSize, before.sampleSize);
        EXPECT_EQ(pnp.minInliers, before.minInliers);
        EXPECT_EQ(pnp.minInlierRatio, before.minInlierRatio);
        EXPECT_EQ(pnp.numIterations, before.numIterations);
        EXPECT_EQ(pnp.confidence, before.confidence);
    }
}

TEST(EfficientPnPSampling, DrawsFromTheSharedSourceAndFillsTheGapFromTheEnd) {
    struct Case {
        const char* name;
        int n;
        int sampleSize;
    };
    const Case cases[] = {{"4 of 10", 10, 4}, {"8 of 9", 9, 8}, {"all 6", 6, 6}};
    for (const Case& c : cases) {
        const PnpScene scene = makePnpScene(c.n, 31);
        EfficientPnP pnp(scene.K, scene.points3D, scene.points2D, scene.weights);
        pnp.setRansacParameters(0.99f, c.sampleSize, 300, c.sampleSize, 0.0f, 5.991f, false, false);

        OXRandGen::seed(4242);
        std::vector<int> draws;
        for (int k = 0; k < c.sampleSize; ++k) {
            draws.push_back(OXRandGen::draw());
        }
        std::vector<std::size_t> expectedPool;
        for (int i = 0; i < c.n; ++i) {
            expectedPool.push_back(static_cast<std::size_t>(i));
        }
        std::vector<std::size_t> expected;
        for (const int r : draws) {
            const std::size_t modulus = c.sampleSize == c.n ? expectedPool.size() : expectedPool.size() - 1;
            const std::size_t slot = static_cast<std::size_t>(r) % modulus;
            expected.push_back(expectedPool[slot]);
            expectedPool[slot] = expectedPool.back();
            expectedPool.pop_back();
        }

        OXRandGen::seed(4242);
        std::vector<std::size_t> pool(expectedPool.size() + expected.size());
        for (std::size_t i = 0; i < pool.size(); ++i) {
            pool[i] = i;
        }
        pnp.addRansacPoints(pool);
        EXPECT_EQ(pool, expectedPool) << c.name;
        ASSERT_EQ(pnp.numCorrespondences, c.sampleSize) << c.name;
        for (int k = 0; k < c.sampleSize; ++k) {
            for (int axis = 0; axis < 3; ++axis) {
                EXPECT_EQ(pnp.worldPoints[3 * k + axis], scene.points3D[expected[k]][axis]) << c.name << " draw " << k;
            }
            EXPECT_EQ(pnp.imagePoints[2 * k], scene.points2D[expected[k]][0]) << c.name << " draw " << k;
            EXPECT_EQ(pnp.imagePoints[2 * k + 1], scene.points2D[expected[k]][1]) << c.name << " draw " << k;
        }
    }
}

TEST(EfficientPnPSampling, ThePoolsLastIndexWaitsForTheNextDraw) {
    // Drawing 1 of 2 uses a modulus of 1: index 0 every time, never the last one. The draw alone,
    // at a size the estimator refuses to fit a pose to.
    const PnpScene scene = makePnpScene(2, 32);
    EfficientPnP pnp(scene.K, scene.points3D, scene.points2D, scene.weights);
    pnp.sampleSize = 1;
    for (unsigned seed = 1; seed < 20; ++seed) {
        OXRandGen::seed(seed);
        std::vector<std::size_t> pool = {0, 1};
        pnp.numCorrespondences = 0;
        pnp.addRansacPoints(pool);
        EXPECT_EQ(pool, std::vector<std::size_t>{1});
        EXPECT_EQ(pnp.worldPoints[0], scene.points3D[0][0]);
    }
}

// `count` correspondences of which every `period`-th is moved 20 to 120 pixels off its
// projection in each direction; the others get Gaussian noise of `noise` pixels.
PnpScene sceneWithOutliers(unsigned seed, std::vector<bool>& truth, int count = 40, int period = 4,
                           float noise = 0.0f) {
    PnpScene scene = makePnpScene(count, seed);
    std::mt19937 random(seed + 100);
    std::uniform_real_distribution<float> offset(20.0f, 120.0f);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    std::bernoulli_distribution sign(0.5);
    truth.assign(static_cast<std::size_t>(count), true);
    for (int i = 0; i < count; ++i) {
        if (i % period == 0) {
            scene.points2D[i][0] += sign(random) ? offset(random) : -offset(random);
            scene.points2D[i][1] += sign(random) ? offset(random) : -offset(random);
            truth[i] = false;
        } else if (noise > 0.0f) {
            scene.points2D[i][0] += noise * gauss(random);
            scene.points2D[i][1] += noise * gauss(random);
        }
    }
    return scene;
}

// One EPnP over the given correspondences of the scene.
PoseMatrix poseOver(const PnpScene& scene, const std::vector<bool>& flags) {
    PnpScene subset = scene;
    subset.points3D.clear();
    subset.points2D.clear();
    for (std::size_t i = 0; i < flags.size(); ++i) {
        if (flags[i]) {
            subset.points3D.push_back(scene.points3D[i]);
            subset.points2D.push_back(scene.points2D[i]);
        }
    }
    EfficientPnP pnp(subset.K, subset.points3D, subset.points2D, subset.weights);
    PoseMatrix pose;
    pnp.computePose(pose);
    return pose;
}

TEST(EfficientPnPRansac, FindsThePoseAndExactlyTheInliersAmongOutliers) {
    for (const unsigned seed : {41u, 42u, 43u}) {
        std::vector<bool> truth;
        const PnpScene scene = sceneWithOutliers(seed, truth);
        EfficientPnP pnp(scene.K, scene.points3D, scene.points2D, scene.weights);
        EXPECT_EQ(pnp.numIterations, 70);
        OXRandGen::seed(seed);

        std::vector<bool> inliers;
        int numInliers = -5;
        float threshold = -5.0f;
        const PoseMatrix pose = pnp.iterateWithACRansac(inliers, numInliers, threshold);
        const std::string what = "seed " + std::to_string(seed);
        EXPECT_EQ(pnp.iterationCounter, 70) << what;
        EXPECT_EQ(inliers, truth) << what;
        EXPECT_EQ(numInliers, 30) << what;
        EXPECT_GE(threshold, 0.0f) << what;
        EXPECT_LT(threshold, 0.1f) << what;
        expectPose(pose, scene, 1e-4, what);

        // A second call draws nothing and reports the same model, threshold included.
        OXRandGen::seed(99);
        const int nextDraw = OXRandGen::draw();
        OXRandGen::seed(99);
        std::vector<bool> again;
        int againCount = 0;
        float againThreshold = 0.0f;
        const PoseMatrix second = pnp.iterateWithACRansac(again, againCount, againThreshold);
        EXPECT_EQ(OXRandGen::draw(), nextDraw) << what;
        EXPECT_EQ(pnp.iterationCounter, 70) << what;
        EXPECT_EQ(again, inliers) << what;
        EXPECT_EQ(againCount, 30) << what;
        EXPECT_EQ(againThreshold, threshold) << what;
        for (int k = 0; k < 16; ++k) {
            EXPECT_EQ(second.get_data_ptr()[k], pose.get_data_ptr()[k]) << what;
        }
    }
}

// An estimator reset over lists refilled with another frame's correspondences (more of them, then
// fewer) estimates what a new estimator over them does, draw for draw.
TEST(EfficientPnPRansac, AResetEstimatorGivesWhatANewOneGives) {
    std::vector<bool> truth;
    PnpScene kept = sceneWithOutliers(7, truth, 24);
    EfficientPnP reused(kept.K, kept.points3D, kept.points2D, kept.weights);
    OXRandGen::seed(7);
    std::vector<bool> inliers;
    int numInliers = 0;
    float threshold = 0.0f;
    reused.iterateWithACRansac(inliers, numInliers, threshold);

    for (const auto& [seed, count] : {std::pair<unsigned, int>{41u, 40}, {42u, 32}}) {
        const std::string what = "seed " + std::to_string(seed);
        const PnpScene scene = sceneWithOutliers(seed, truth, count);
        kept.points3D = scene.points3D;
        kept.points2D = scene.points2D;
        reused.reset();
        EfficientPnP fresh(scene.K, scene.points3D, scene.points2D, scene.weights);
        EXPECT_EQ(reused.numIterations, fresh.numIterations) << what;
        EXPECT_EQ(reused.minInliers, fresh.minInliers) << what;

        OXRandGen::seed(seed);
        const PoseMatrix pose = reused.iterateWithACRansac(inliers, numInliers, threshold);
        OXRandGen::seed(seed);
        std::vector<bool> freshInliers;
        int freshCount = 0;
        float freshThreshold = 0.0f;
        const PoseMatrix expected = fresh.iterateWithACRansac(freshInliers, freshCount, freshThreshold);
        EXPECT_EQ(inliers, truth) << what;
        EXPECT_EQ(inliers, freshInliers) << what;
        EXPECT_EQ(numInliers, freshCount) << what;
        EXPECT_EQ(threshold, freshThreshold) << what;
        for (int k = 0; k < 16; ++k) {
            EXPECT_EQ(pose.get_data_ptr()[k], expected.get_data_ptr()[k]) << what;
        }
    }
}

TEST(EfficientPnPRansac, ReturnsAPoseAsGoodAsOneOverItsInliers) {
    // Half the correspondences are outliers, the others 1 pixel off. A refit on the inliers
    // that could never beat the 4-point sample that found them left the pose of that sample,
    // several times as far off as one EPnP over the inliers reported with it. Single scenes go
    // either way: over forty, the returned poses are as good, to the spread of such a median.
    constexpr double kRansacBound = 12.0;
    std::vector<double> returned;
    std::vector<double> overInliers;
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::vector<bool> truth;
        const PnpScene scene = sceneWithOutliers(seed, truth, 100, 2, 1.0f);
        EfficientPnP pnp(scene.K, scene.points3D, scene.points2D, scene.weights);
        pnp.setRansacParameters(0.99f, 8, 300, 4, 0.02f, 5.991f, true, false);
        OXRandGen::seed(seed);
        std::vector<bool> inliers;
        int numInliers = 0;
        float threshold = 0.0f;
        const PoseMatrix pose = pnp.iterateWithACRansac(inliers, numInliers, threshold);
        const std::string what = "seed " + std::to_string(seed);
        ASSERT_EQ(inliers.size(), truth.size()) << what;
        EXPECT_GE(numInliers, 40) << what;
        // Within kRansacBound units of sigma / f radians.
        const double radians = scene.rotationError(pose) * 3.14159265358979323846 / 180.0;
        EXPECT_LT(radians, kRansacBound * 1.0 / 500.0) << what;
        returned.push_back(scene.rotationError(pose));
        overInliers.push_back(scene.rotationError(poseOver(scene, inliers)));
    }
    std::sort(returned.begin(), returned.end());
    std::sort(overInliers.begin(), overInliers.end());
    EXPECT_LE(returned[20], 1.2 * overInliers[20]) << "median rotation errors (degrees)";
}

TEST(EfficientPnPRansac, EstimatorsOnSeveralThreadsShareTheRandomSource) {
    std::vector<bool> truth;
    const PnpScene scene = sceneWithOutliers(45, truth);
    constexpr int kThreads = 4;
    constexpr int kRounds = 5;
    // Per thread and round: the inlier flags, the pose and the inlier threshold. The draws
    // interleave in no fixed order, so the samples differ from run to run.
    std::vector<std::vector<bool>> flags(kThreads * kRounds);
    std::vector<PoseMatrix> poses(kThreads * kRounds);
    std::vector<float> thresholds(kThreads * kRounds, -1.0f);
    std::vector<std::thread> threads;
    for (int k = 0; k < kThreads; ++k) {
        threads.emplace_back([&, k] {
            for (int round = 0; round < kRounds; ++round) {
                const int run = k * kRounds + round;
                EfficientPnP pnp(scene.K, scene.points3D, scene.points2D, scene.weights);
                int count = 0;
                poses[run] = pnp.iterateWithACRansac(flags[run], count, thresholds[run]);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EfficientPnP check(scene.K, scene.points3D, scene.points2D, scene.weights);
    for (std::size_t run = 0; run < flags.size(); ++run) {
        const std::string what = "run " + std::to_string(run);
        ASSERT_EQ(flags[run].size(), truth.size()) << what;
        // Noise-free inliers leave residuals of single-precision rounding only; the criterion
        // may cut the few largest of them, but never takes an outlier.
        int kept = 0;
        for (std::size_t i = 0; i < truth.size(); ++i) {
            EXPECT_TRUE(truth[i] || !flags[run][i]) << what << ": outlier " << i;
            kept += flags[run][i] ? 1 : 0;
        }
        EXPECT_GE(kept, 25) << what;
        // A random sample may be poorly conditioned along the viewing direction, so the pose is
        // held to what the estimator promises: every kept correspondence within the reported
        // threshold, and a pose near the true one.
        EfficientPnP::Rotation R{};
        EfficientPnP::Translation t{};
        rotationAndTranslation(poses[run], R, t);
        const std::vector<float>& residuals = check.computeReprojErrResiduals(R, t);
        ASSERT_EQ(residuals.size(), truth.size()) << what;
        for (std::size_t i = 0; i < truth.size(); ++i) {
            if (flags[run][i]) {
                EXPECT_LE(residuals[i], thresholds[run] * 1.001f + 1e-4f) << what << ": inlier " << i;
            }
        }
        expectPose(poses[run], scene, 2e-2, what);
    }
}

TEST(EfficientPnPRansac, NoiseFreeCylinderPointsAreAllInliers) {
    // The cylinder recognition's settings over 250 correspondences, 225 of them exact. Every
    // model near the true pose reprojects the exact points to within a few units in the last
    // place, many of them to exactly 0: the scoring once took those zeros alone, some 85 to 115
    // points, for the best model (the first seven cases), or cut the largest rounding off the
    // set (the last three).
    struct Case {
        unsigned scene;
        unsigned draws;
    };
    const Case cases[] = {{2, 2}, {5, 4}, {5, 8}, {6, 10}, {8, 3}, {14, 1}, {16, 1}, {1, 1}, {7, 1}, {11, 3}};
    for (const Case& c : cases) {
        const std::string what = "scene " + std::to_string(c.scene) + ", draws " + std::to_string(c.draws);
        std::vector<bool> truth;
        const PnpScene scene = test::makeCylinderScene(c.scene, truth);
        const test::RansacEstimate estimate = test::cylinderRecognitionEstimate(scene, c.draws);
        EXPECT_EQ(estimate.count, 225) << what;
        EXPECT_EQ(estimate.inliers, truth) << what;
        EXPECT_GE(estimate.threshold, 0.0f) << what;
        EXPECT_LT(estimate.threshold, 1e-3f) << what;
        expectPose(estimate.pose, scene, 1e-4, what);
    }
}

TEST(EfficientPnPRansac, FailuresReturnTheIdentityAndSaySo) {
    std::vector<bool> truth;
    const PnpScene scene = sceneWithOutliers(44, truth);
    // The same world points seen nowhere near where they project: every one an outlier.
    PnpScene scattered = scene;
    std::mt19937 random(45);
    std::uniform_real_distribution<float> u(0.0f, 640.0f);
    std::uniform_real_distribution<float> v(0.0f, 480.0f);
    for (auto& point : scattered.points2D) {
        point = test::drawnVector({u(random), v(random)});
    }
    struct Case {
        const char* name;
        const PnpScene* scene;
        int points;
        int minInliers;
    };
    const Case cases[] = {
        {"fewer correspondences than required", &scene, 40, 41},
        {"no model with enough inliers", &scene, 40, 35},
        {"no correspondences", &scene, 0, 0},
        {"three correspondences, fewer than EPnP solves", &scene, 3, 0},
        // Models of samples fit their own four points; none explains the others better than
        // chance, so none is meaningful, however few inliers are required.
        {"only outliers", &scattered, 40, 4},
    };
    for (const Case& c : cases) {
        const std::vector<EfficientPnP::Point3> points3D(c.scene->points3D.begin(),
                                                         c.scene->points3D.begin() + c.points);
        EfficientPnP pnp(c.scene->K, points3D, c.scene->points2D, c.scene->weights);
        pnp.setRansacParameters(0.99f, c.minInliers, 100, 4, 0.0f, 5.991f, true, false);
        OXRandGen::seed(44);
        std::vector<bool> inliers(7, true);
        int numInliers = 12;
        float threshold = 3.0f;
        const PoseMatrix pose = pnp.iterateWithACRansac(inliers, numInliers, threshold);
        EXPECT_TRUE(isIdentity(pose)) << c.name;
        EXPECT_TRUE(inliers.empty()) << c.name;
        EXPECT_EQ(numInliers, 0) << c.name;
        EXPECT_EQ(threshold, -1.0f) << c.name;
    }
}

TEST(EfficientPnPRansac, EveryCorrespondenceInOneSampleWhenAllAreRequired) {
    // The eye calibration's settings: n required, samples of n, one iteration.
    const PnpScene scene = makePnpScene(5, 51);
    EfficientPnP pnp(scene.K, scene.points3D, scene.points2D, scene.weights);
    pnp.setRansacParameters(1.0f, 5, 3000, 5, 0.4f, 5.991f, false, false);
    ASSERT_EQ(pnp.numIterations, 1);
    std::vector<bool> inliers;
    int numInliers = 0;
    float threshold = 0.0f;
    const PoseMatrix pose = pnp.iterateWithACRansac(inliers, numInliers, threshold);
    EXPECT_EQ(pnp.iterationCounter, 1);
    EXPECT_EQ(numInliers, 5);
    EXPECT_EQ(inliers, std::vector<bool>(5, true));
    expectPose(pose, scene, 1e-3, "five of five");
}

TEST(EfficientPnPRefinement, TheRefitCompetesAsASampleOfTheEstimation) {
    std::vector<bool> truth;
    const PnpScene scene = sceneWithOutliers(61, truth, 40, 4, 0.5f);
    EfficientPnP pnp(scene.K, scene.points3D, scene.points2D, scene.weights);
    ASSERT_EQ(pnp.sampleSize, 4);

    // A model a little off the true pose, as a sample of four gives, accepted as the
    // estimation accepts a sample's model.
    const TooN::SO3<float> off = TooN::SO3<float>(TooN::makeVector(0.004f, -0.003f, 0.002f)) * scene.rotation;
    EfficientPnP::Rotation R{};
    EfficientPnP::Translation t{};
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            R[row][column] = off.get_matrix()(row, column);
        }
        t[row] = scene.translation[row] + 0.01f;
    }
    ACRansac scorer(40, 4, 1, 2, static_cast<double>(-3.23f));
    scorer.setResiduals(pnp.computeReprojErrResiduals(R, t));
    std::pair<float, float> best(kFloatInfinity, kFloatInfinity);
    ASSERT_TRUE(scorer.computeInliersAndNumFalseAlarms(pnp.bestInliers, best));
    const std::pair<float, float> sample = best;

    // Its refit on the inliers it found fits them better and wins, with no outlier among its
    // own inliers and an NFA that is the refit's residuals scored with samples of 4.
    ASSERT_TRUE(pnp.refineWithNFAscore(best));
    EXPECT_LT(best.first, sample.first);
    ASSERT_EQ(pnp.refinedInliers.size(), truth.size());
    for (std::size_t i = 0; i < truth.size(); ++i) {
        EXPECT_TRUE(truth[i] || !pnp.refinedInliers[i]) << "outlier " << i;
    }
    EXPECT_EQ(pnp.refinedInlierCount, std::count(pnp.refinedInliers.begin(), pnp.refinedInliers.end(), true));
    EXPECT_GE(pnp.refinedInlierCount, 28);
    EXPECT_EQ(pnp.numCorrespondences, std::count(pnp.bestInliers.begin(), pnp.bestInliers.end(), true));
    EfficientPnP::Rotation refinedR{};
    EfficientPnP::Translation refinedT{};
    rotationAndTranslation(pnp.refinedPose, refinedR, refinedT);
    scorer.setResiduals(pnp.computeReprojErrResiduals(refinedR, refinedT));
    std::pair<float, float> rescored(kFloatInfinity, kFloatInfinity);
    std::vector<bool> flags;
    ASSERT_TRUE(scorer.computeInliersAndNumFalseAlarms(flags, rescored));
    EXPECT_EQ(rescored, best);
    expectPose(pnp.refinedPose, scene, 5e-3, "refit");

    // The same again against a lower NFA does not beat it.
    pnp.bestInliers = pnp.refinedInliers;
    const std::pair<float, float> lower(best.first - 1.0f, best.second);
    std::pair<float, float> same = lower;
    EXPECT_FALSE(pnp.refineWithNFAscore(same));
    EXPECT_EQ(same, lower);
    EXPECT_TRUE(pnp.refinedInliers.empty());
    EXPECT_EQ(pnp.refinedInlierCount, 0);
    EXPECT_TRUE(isIdentity(pnp.refinedPose));
}

TEST(EfficientPnPSteps, HouseholderSolveMatchesTheNormalEquationsAndStopsOnAZeroColumn) {
    std::mt19937 random(71);
    std::uniform_real_distribution<float> value(-2.0f, 2.0f);
    EfficientPnP::Jacobian A{};
    std::array<float, 6> b{};
    for (int i = 0; i < 6; ++i) {
        for (int j = 0; j < 4; ++j) {
            A[i][j] = value(random);
        }
        b[i] = value(random);
    }
    // The least-squares solution satisfies A^T (A x - b) = 0.
    const EfficientPnP::Jacobian original = A;
    const std::array<float, 6> rhs = b;
    std::array<float, 4> x{};
    ASSERT_TRUE(EfficientPnP::qrSolve(A, b, x));
    for (int j = 0; j < 4; ++j) {
        double gradient = 0.0;
        for (int i = 0; i < 6; ++i) {
            double residual = -rhs[i];
            for (int k = 0; k < 4; ++k) {
                residual += static_cast<double>(original[i][k]) * x[k];
            }
            gradient += original[i][j] * residual;
        }
        EXPECT_NEAR(gradient, 0.0, 1e-4) << "column " << j;
    }

    // A column that is zero from the diagonal down when its turn comes: no solution, x
    // untouched. The first column; or the second, when the first reflection leaves rows 1 to 5
    // alone (the first column is zero below the diagonal).
    for (const int column : {0, 1}) {
        EfficientPnP::Jacobian singular = original;
        for (int i = 0; i < 6; ++i) {
            singular[i][column] = column == 1 && i == 0 ? 5.0f : 0.0f;
            if (column == 1) {
                singular[i][0] = i == 0 ? 3.0f : 0.0f;
            }
        }
        std::array<float, 6> b2 = rhs;
        std::array<float, 4> untouched = {7.0f, 7.0f, 7.0f, 7.0f};
        EXPECT_FALSE(EfficientPnP::qrSolve(singular, b2, untouched)) << "column " << column;
        EXPECT_EQ(untouched, (std::array<float, 4>{7.0f, 7.0f, 7.0f, 7.0f})) << "column " << column;
    }
}

TEST(EfficientPnPSteps, GuessesRefinedSideBySideAreEachRefinedAsAlone) {
    // The three guesses' Gauss-Newton steps are solved together; each must follow the steps
    // its own system gives, bit for bit, also when another guess's system has no solution (all
    // betas 0: a zero Jacobian) and stays where it is.
    std::mt19937 random(29);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    const PnpScene scene = makePnpScene(4, 3);
    EfficientPnP pnp(scene.K, scene.points3D, scene.points2D, scene.weights);
    for (int trial = 0; trial < 20; ++trial) {
        EfficientPnP::L6x10 L{};
        EfficientPnP::Rho rho{};
        for (int r = 0; r < 6; ++r) {
            for (float& entry : L[static_cast<std::size_t>(r)]) {
                entry = value(random);
            }
            rho[static_cast<std::size_t>(r)] = 1.0f + value(random);
        }
        std::array<EfficientPnP::Betas, EfficientPnP::kGuesses> guesses{};
        for (auto& betas : guesses) {
            for (float& beta : betas) {
                beta = value(random);
            }
        }
        guesses[static_cast<std::size_t>(trial % EfficientPnP::kGuesses)] = {0.0f, 0.0f, 0.0f, 0.0f};
        std::array<EfficientPnP::Betas, EfficientPnP::kGuesses> alone = guesses;
        for (auto& betas : alone) {
            for (int iteration = 0; iteration < 5; ++iteration) {
                EfficientPnP::Jacobian A{};
                std::array<float, 6> b{};
                pnp.computeJacobiansAndErrorVector(L, rho, betas, A, b);
                std::array<float, 4> x{};
                if (EfficientPnP::qrSolve(A, b, x)) {
                    for (int k = 0; k < 4; ++k) {
                        betas[static_cast<std::size_t>(k)] += x[static_cast<std::size_t>(k)];
                    }
                }
            }
        }
        pnp.refineBetasGaussNewton(L, rho, guesses);
        for (int g = 0; g < EfficientPnP::kGuesses; ++g) {
            for (int k = 0; k < 4; ++k) {
                EXPECT_EQ(guesses[static_cast<std::size_t>(g)][static_cast<std::size_t>(k)],
                          alone[static_cast<std::size_t>(g)][static_cast<std::size_t>(k)])
                    << "trial " << trial << ", guess " << g << ", beta " << k;
            }
        }
        EXPECT_EQ(guesses[static_cast<std::size_t>(trial % EfficientPnP::kGuesses)],
                  (EfficientPnP::Betas{0.0f, 0.0f, 0.0f, 0.0f}))
            << "trial " << trial;
    }
}

TEST(EfficientPnPSteps, InitialGuessesSolveTheirSystemsAndDependentColumnsGiveTheLeastNormSolution) {
    // Distances consistent with chosen betas: each guess's reduced system has an exact solution,
    // the products of the betas it models, and the guess recovers the betas.
    std::mt19937 random(31);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::uniform_real_distribution<float> positive(0.3f, 1.5f);
    PnpScene scene = makePnpScene(4, 3);
    EfficientPnP pnp(scene.K, scene.points3D, scene.points2D, scene.weights);
    for (int trial = 0; trial < 50; ++trial) {
        EfficientPnP::L6x10 L{};
        for (auto& row : L) {
            for (float& entry : row) {
                entry = value(random);
            }
        }
        const float b1 = positive(random);
        const float b2 = positive(random);
        const float b3 = positive(random);
        const float b4 = positive(random);
        struct Guess {
            const char* name;
            EfficientPnP::Betas betas;
            void (EfficientPnP::*solve)(const EfficientPnP::L6x10&, const EfficientPnP::Rho&, EfficientPnP::Betas&) const;
        };
        const Guess guesses[] = {{"first", {b1, b2, b3, b4}, &EfficientPnP::initialGuessBeta1},
                                 {"second", {b1, b2, 0.0f, 0.0f}, &EfficientPnP::initialGuessBeta2},
                                 {"third", {b1, b2, b3, 0.0f}, &EfficientPnP::initialGuessBeta3}};
        for (const Guess& guess : guesses) {
            // The first guess models b1 b_k only; the others every product of their betas.
            const auto& t = guess.betas;
            const bool first = guess.solve == &EfficientPnP::initialGuessBeta1;
            const float products[10] = {t[0] * t[0], t[0] * t[1], first ? 0.0f : t[1] * t[1], t[0] * t[2],
                                        first ? 0.0f : t[1] * t[2], 0.0f, t[0] * t[3], 0.0f, 0.0f, 0.0f};
            EfficientPnP::Rho rho{};
            for (int r = 0; r < 6; ++r) {
                double sum = 0.0;
                for (int c = 0; c < 10; ++c) {
                    sum += static_cast<double>(L[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)]) * products[c];
                }
                rho[static_cast<std::size_t>(r)] = static_cast<float>(sum);
            }
            EfficientPnP::Betas betas{};
            (pnp.*guess.solve)(L, rho, betas);
            for (int k = 0; k < 4; ++k) {
                EXPECT_NEAR(betas[static_cast<std::size_t>(k)], t[static_cast<std::size_t>(k)], 2e-4f)
                    << guess.name << " guess, trial " << trial << ", beta " << k;
            }
        }

        // Distances no betas fit exactly: the least-squares solution the normal equations give,
        // to single-precision rounding (both solves are far more accurate than that; the
        // results measured identical). Then column 3 of L a copy of column 1: the first guess's system has
        // dependent columns, and its solution is the normal equations' one of least norm, bit
        // for bit.
        for (const bool dependent : {false, true}) {
            if (dependent) {
                for (auto& row : L) {
                    row[3] = row[1];
                }
            }
            EfficientPnP::Rho rho{};
            for (float& r : rho) {
                r = positive(random);
            }
            float sub[6 * 4];
            for (int r = 0; r < 6; ++r) {
                const int columns[4] = {0, 1, 3, 6};
                for (int c = 0; c < 4; ++c) {
                    sub[r * 4 + c] = L[static_cast<std::size_t>(r)][static_cast<std::size_t>(columns[c])];
                }
            }
            float b[4];
            SymmetricEigen::solveLeastSquares(sub, 6, 4, rho.data(), 1e-14f, b);
            const float root = std::sqrt(std::fabs(b[0]));
            const float sign = b[0] < 0.0f ? -1.0f : 1.0f;
            const EfficientPnP::Betas expected{root, sign * b[1] / root, sign * b[2] / root, sign * b[3] / root};
            EfficientPnP::Betas betas{};
            pnp.initialGuessBeta1(L, rho, betas);
            if (dependent) {
                EXPECT_EQ(betas, expected) << "trial " << trial;
                continue;
            }
            for (int k = 0; k < 4; ++k) {
                const float e = expected[static_cast<std::size_t>(k)];
                EXPECT_NEAR(betas[static_cast<std::size_t>(k)], e, 1e-5f * std::max(1.0f, std::fabs(e)))
                    << "trial " << trial << ", beta " << k;
            }
        }
    }
}

TEST(EfficientPnPSteps, ControlPointsSpanThePointsAndReproduceThemBarycentrically) {
    const PnpScene scene = makePnpScene(15, 81);
    EfficientPnP pnp(scene.K, scene.points3D, scene.points2D, scene.weights);
    PoseMatrix pose;
    pnp.computePose(pose);

    // c0 is the centroid; every point is the alpha-weighted sum of the control points.
    for (int axis = 0; axis < 3; ++axis) {
        float mean = 0.0f;
        for (const auto& p : scene.points3D) {
            mean += p[axis];
        }
        EXPECT_NEAR(pnp.worldControlPoints[0][axis], mean / 15.0f, 1e-5f);
    }
    for (int i = 0; i < 15; ++i) {
        const float* alpha = &pnp.barycentricCoordinates[4 * i];
        EXPECT_NEAR(alpha[0] + alpha[1] + alpha[2] + alpha[3], 1.0f, 1e-5f);
        for (int axis = 0; axis < 3; ++axis) {
            float sum = 0.0f;
            for (int j = 0; j < 4; ++j) {
                sum += alpha[j] * pnp.worldControlPoints[j][axis];
            }
            EXPECT_NEAR(sum, scene.points3D[i][axis], 1e-4f) << "point " << i;
        }
        // Camera points in front of the camera, at the scene's depth.
        const TooN::Vector<3, float> camera = scene.rotation * scene.points3D[i] + scene.translation;
        for (int axis = 0; axis < 3; ++axis) {
            EXPECT_NEAR(pnp.cameraPoints[3 * i + axis], camera[axis], 1e-3f) << "point " << i;
        }
    }

    // Row 2i of M for (alpha, u, v).
    std::vector<float> M(24, -1.0f);
    const float alphas[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    pnp.fillM(M.data(), 0, alphas, 100.0f, 50.0f);
    for (int j = 0; j < 4; ++j) {
        EXPECT_FLOAT_EQ(M[3 * j], alphas[j] * 500.0f);
        EXPECT_EQ(M[3 * j + 1], 0.0f);
        EXPECT_FLOAT_EQ(M[3 * j + 2], alphas[j] * 220.0f);
        EXPECT_EQ(M[12 + 3 * j], 0.0f);
        EXPECT_FLOAT_EQ(M[12 + 3 * j + 1], alphas[j] * 500.0f);
        EXPECT_FLOAT_EQ(M[12 + 3 * j + 2], alphas[j] * 190.0f);
    }
}

TEST(EfficientPnPSteps, TheWorkingSetOnlyGrows) {
    const PnpScene scene = makePnpScene(10, 91);
    EfficientPnP pnp(scene.K, scene.points3D, scene.points2D, scene.weights);
    pnp.setMaxNumberOfCorrespondences(6);
    EXPECT_EQ(pnp.maxCorrespondences, 6);
    EXPECT_EQ(pnp.worldPoints.size(), 18u);
    EXPECT_EQ(pnp.imagePoints.size(), 12u);
    EXPECT_EQ(pnp.barycentricCoordinates.size(), 24u);
    EXPECT_EQ(pnp.cameraPoints.size(), 18u);
    pnp.setMaxNumberOfCorrespondences(3);
    EXPECT_EQ(pnp.maxCorrespondences, 6);
    EXPECT_EQ(pnp.worldPoints.size(), 18u);
    EXPECT_EQ(pnp.numCorrespondences, 0);
}

}  // namespace
}  // namespace keldra
