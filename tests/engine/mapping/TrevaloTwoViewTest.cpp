#include "engine/geometry/TwoViewTriangulation.h"
#include "engine/map/Map.h"
#include "engine/mapping/Trevalo.h"
#include "tests/engine/mapping/support/MapperScene.h"
#include "tests/engine/support/DrawnVector.h"

#include <gtest/gtest.h>

#include <TooN/se3.h>

#include <random>

namespace keldra {
namespace {

using test::cameraAt;
using test::mapperKeyFrame;

// The criterion's scene: K at the origin, Q one unit to its right with a scene-depth median of 5,
// the point 5 units ahead of K.
struct CriterionScene {
    Map map;
    Trevalo mapper{map, nullptr, true, 1};
    KeyFrame K = mapperKeyFrame(TooN::SE3<float>(), {});
    KeyFrame Q = mapperKeyFrame(cameraAt(TooN::makeVector(1.0f, 0.0f, 0.0f)), {}, 5.0f);
    TooN::Vector<3, float> X = TooN::makeVector(0.0f, 0.0f, 5.0f);
};

TEST(TrevaloJacobianCriterion, TheShiftedCopyMustReprojectWithinTheThresholdAndTheInformationHaveFullRank) {
    struct Case {
        const char* what;
        bool rotationPoint;
        bool initialized;
        float mx;  // measured column in K; the row is the centre's
        float value;
        bool accepted;
    };
    const Case cases[] = {
        // An initial point is shifted by 0.85 to u = 311.1764706 before initialisation.
        {"initial, 2.7 px off", false, false, 311.1764706f + 2.7f, 7.29f, true},
        {"initial, 2.72 px off", false, false, 311.1764706f + 2.72f, 7.3984f, false},
        // ... and by 0.95 once the map is initialised.
        {"initial, initialised, on the shifted copy", false, true, 317.3684211f, 0.0f, true},
        // A rotation point is shifted by 0.8 either way; its translation prior of 20 leaves the
        // information rank 7.
        {"rotation point, 2 px off", true, false, 309.5f, 4.0f, false},
        {"rotation point, initialised, 2 px off", true, true, 309.5f, 4.0f, false},
        {"rotation point, 2.2 px off", true, false, 309.7f, 4.84f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CriterionScene scene;
        scene.mapper.initialized = c.initialized;
        float value = -1.0f;
        EXPECT_EQ(scene.mapper.jacobianCriterion(scene.K, scene.Q, scene.X, TooN::makeVector(c.mx, 240.0f),
                                                 c.rotationPoint, value),
                  c.accepted);
        EXPECT_NEAR(value, c.value, 2e-3f);
    }
}

TEST(TrevaloJacobianCriterion, SharedCentresAndBrokenPriorsAreRefusedWithTheValueWritten) {
    {
        // Q at K's centre, turned 10 degrees: the shifted copy lies on K's ray, but the point can
        // slide along it unseen (rank 8).
        CriterionScene scene;
        scene.Q.setCamFromWorld(cameraAt(TooN::makeVector(0.0f, 0.0f, 0.0f), 10.0f));
        float value = -1.0f;
        EXPECT_FALSE(
            scene.mapper.jacobianCriterion(scene.K, scene.Q, scene.X, TooN::makeVector(320.0f, 240.0f), false, value));
        EXPECT_NEAR(value, 0.0f, 1e-6f);
    }
    {
        // A rotation point of a keyframe without scene depth: its translation prior is infinite.
        CriterionScene scene;
        scene.Q->sceneDepthMedian = 0.0f;
        float value = -1.0f;
        EXPECT_FALSE(
            scene.mapper.jacobianCriterion(scene.K, scene.Q, scene.X, TooN::makeVector(307.5f, 240.0f), true, value));
        EXPECT_NEAR(value, 0.0f, 1e-6f);
    }
}

TEST(TrevaloTwoView, TheBaselineRatioAndTheRotationPointRule) {
    Map map;
    Trevalo mapper(map, nullptr, true, 2);
    const KeyFrame K = mapperKeyFrame(cameraAt(TooN::makeVector(0.0f, 0.0f, 0.0f), 30.0f), {});
    const KeyFrame Q = mapperKeyFrame(cameraAt(TooN::makeVector(0.0f, 0.6f, 0.8f)), {}, 4.0f);
    EXPECT_FLOAT_EQ(Trevalo::baselineRatio(K, Q), 0.25f);

    struct Case {
        float baselineRatio;
        float parallax;
        bool initialized;
        bool rotationPoint;
    };
    const Case cases[] = {
        {0.0699f, 90.0f, false, true},  // below 0.02 + 0.05
        {0.07f, 0.0f, false, false},    // small parallax counts only once initialised
        {0.07f, 4.99f, true, true},
        {0.07f, 5.0f, true, false},
    };
    for (const Case& c : cases) {
        mapper.initialized = c.initialized;
        EXPECT_EQ(mapper.isRotationPoint(c.baselineRatio, c.parallax, 5.0), c.rotationPoint)
            << c.baselineRatio << " " << c.parallax << " " << c.initialized;
    }
}

TEST(TrevaloTwoView, TriangulationIsTheSharedOne) {
    Map map;
    const Trevalo mapper(map, nullptr, true, 3);
    std::mt19937 random(5);
    std::uniform_real_distribution<float> spread(-0.5f, 0.5f);
    for (int i = 0; i < 20; ++i) {
        const TooN::SE3<float> T(test::drawnVector({spread(random), spread(random), spread(random), 0.1f * spread(random),
                                                  0.1f * spread(random), 0.1f * spread(random)}));
        const TooN::Vector<2, float> u1 = test::drawnVector({spread(random), spread(random)});
        const TooN::Vector<2, float> u2 = test::drawnVector({spread(random), spread(random)});
        TooN::Vector<3, float> viaMapper = TooN::makeVector(1.0f, 2.0f, 3.0f);
        TooN::Vector<3, float> shared = viaMapper;
        EXPECT_EQ(mapper.triangulatePoint(T, u1, u2, viaMapper), TwoViewTriangulation::triangulate(T, u1, u2, shared));
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(viaMapper[k], shared[k]);
        }
    }
}

}  // namespace
}  // namespace keldra
