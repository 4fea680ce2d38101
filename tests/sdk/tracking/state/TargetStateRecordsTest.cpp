/*
 * Tests the per-target records that turn engine TargetState and Plane data into SDK poses and
 * fields. CommonProperties takes the camera-relative branch when the camera matrix is the identity
 * within 1e-4, and the world branch otherwise. ImageTargetState copies target data and derives
 * integer circumferences guarded against non-finite and overflowing results. ObjectTargetState
 * keeps its id and box, and PlaneState maps plane kinds, mirrors y and places the plane under its
 * instant target. The constant arrays hold expected matrices in column-major order.
 */
#include "sdk/tracking/state/CommonProperties.h"
#include "sdk/tracking/state/ImageTargetState.h"
#include "sdk/tracking/state/InstantTargetState.h"
#include "sdk/tracking/state/ObjectTargetState.h"
#include "sdk/tracking/state/PlaneState.h"

#include "engine/image_tracking/Plane.h"
#include "tests/sdk/tracking/support/PoseExpectations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace ovrix::universal_sdk {
namespace {

using ovrix::sdk::Matrix4;
using ovrix::sdk::Rectangle;
using ovrix::sdk::test::engineTarget;
using ovrix::sdk::test::expectMatrixNear;
using ovrix::sdk::test::translation;
using ovrix::sdk::test::valuesOf;

// A target pose relative to the camera, as the image tracker gives it, turns into the SDK's
// axes: x stays, y and z swap with a sign.
constexpr std::array<float, 16> kCameraRelativeModel = {1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 1, -2, -3, 1};
// The same pose in a world of its own (camera matrix T(1, 2, 3)), and that camera's view.
constexpr std::array<float, 16> kWorldModel = {0, 0, 1, 0, 0, 1, 0, 0, -1, 0, 0, 0, 2, 3, 1, 1};
// The device-pose check below must produce this same matrix from the inverse translation T(-1, -2,
// -3).
constexpr std::array<float, 16> kWorldView = {0, -1, 0, 0, 0, 0, -1, 0, 1, 0, 0, 0, 1, -2, -3, 1};

// engineTarget sets an identity camera matrix, which each case changes at one element. Offsets of
// 5e-5 stay inside the 1e-4 tolerance, 2e-4 falls outside it, and a NaN element never counts as
// within it.
TEST(CommonProperties, ACameraMatrixWithinOneTenThousandthOfTheIdentityCountsAsNone) {
    struct Case {
        float offset;
        int element;
        bool identityBranch;
    };
    for (const Case& c : {Case{0.0f, 0, true}, Case{5e-5f, 0, true}, Case{-5e-5f, 13, true}, Case{2e-4f, 0, false},
                          Case{-2e-4f, 13, false}, Case{std::numeric_limits<float>::quiet_NaN(), 7, false}}) {
        keldra::TargetState state = engineTarget("A", translation(1.0f, 2.0f, 3.0f));
        state.externalPoseMatrix[c.element] += c.offset;
        const CommonProperties pose(state);
        SCOPED_TRACE(::testing::Message() << "offset " << c.offset << " at element " << c.element);
        if (c.identityBranch) {
            expectMatrixNear(pose.modelMatrix, kCameraRelativeModel);
            // In the identity branch the view is the camera matrix exactly as given, small offset
            // included.
            EXPECT_EQ(valuesOf(pose.viewMatrix), state.externalPoseMatrix) << "the camera matrix is kept as it is";
        } else {
            // The other branch turns the model by Ry(-90) as well: its x axis points along -z.
            EXPECT_NEAR(pose.modelMatrix[2], 1.0f, 1e-5f);
            EXPECT_NEAR(pose.modelMatrix[0], 0.0f, 1e-5f);
        }
    }
}

// With camera matrix T(1, 2, 3) the world branch is taken: the model and the view are both
// expressed in that world.
TEST(CommonProperties, APoseInAWorldOfItsOwnMovesTheCamera) {
    keldra::TargetState state = engineTarget("A", translation(1.0f, 2.0f, 3.0f));
    state.externalPoseMatrix = valuesOf(translation(1.0f, 2.0f, 3.0f));
    const CommonProperties pose(state);
    expectMatrixNear(pose.modelMatrix, kWorldModel);
    expectMatrixNear(pose.viewMatrix, kWorldView);
    // The view of a device pose is the same formula with the pose in place of the inverted
    // camera matrix.
    expectMatrixNear(CommonProperties::viewMatrixForCameraPose(translation(-1.0f, -2.0f, -3.0f)), kWorldView);
}

// Checks that each engine field lands in its SDK field: depthScale becomes depthFactor,
// trackerNumber becomes uniqueId, and the physical height and size are copied.
TEST(ImageTargetState, CopiesTheTargetAndItsShape) {
    keldra::TargetState state = engineTarget("poster", translation(1.0f, 2.0f, 3.0f), false);
    state.trackerNumber = 17;
    state.depthScale = 0.5f;
    state.extendedTrackingQuality = 1;
    state.targetProperties.width = 640;
    state.targetProperties.height = 480;
    state.targetProperties.physicalHeight = 120;
    state.targetProperties.extended = true;
    const Rectangle<int> area{10, 20, 30, 40};

    const ImageTargetState target(7, state, area);

    expectMatrixNear(target.modelMatrix, kCameraRelativeModel);
    EXPECT_EQ(target.datasetId, 7);
    EXPECT_EQ(target.name, "poster");
    EXPECT_EQ(target.depthFactor, 0.5f);
    EXPECT_TRUE(target.extended);
    EXPECT_EQ(target.extendedTrackingQuality, 1);
    EXPECT_EQ(target.uniqueId, 17);
    EXPECT_EQ(target.targetSize.width, 640);
    EXPECT_EQ(target.targetSize.height, 480);
    EXPECT_EQ(target.physicalTargetHeight.getValue(), 120);
    EXPECT_EQ(target.targetAreaInCameraFrame, area);
}

TEST(ImageTargetState, TypeAndCircumferences) {
    struct Case {
        std::int32_t kind;
        std::int32_t width;
        double factor;
        std::int32_t type;
        int circumference;
    };
    const double inf = std::numeric_limits<double>::infinity();
    for (const Case& c : {
             Case{1, 333, 0.3, 1, 99},  // truncated, not rounded
             Case{2, 333, 0.3, 0, 99},  // every kind but 1 is planar; circumferences are filled anyway
             Case{0, 333, -0.3, 0, -99},
             Case{1, 333, std::nan(""), 1, 0},  // factors come from files: the guard gives 0
             Case{1, 333, inf, 1, 0},
             Case{1, 2, 1073741824.0, 1, 0},  // 2^31: just past the int range
             Case{1, 1, 2147483647.0, 1, 2147483647},
         }) {
        keldra::TargetState state = engineTarget("A");
        state.targetProperties.targetType = c.kind;
        state.targetProperties.width = c.width;
        state.targetProperties.baseCircumference = c.factor;
        state.targetProperties.topCircumference = c.factor / 3.0;
        const ImageTargetState target(1, state, {});
        SCOPED_TRACE(::testing::Message() << "kind " << c.kind << ", " << c.width << " x " << c.factor);
        EXPECT_EQ(target.imageTargetType, c.type);
        EXPECT_EQ(target.circumferenceBase.getValue(), c.circumference);
        // The top is compared only where the base was finite and non-zero. For example, 333 x 0.1
        // = 33.3 gives 33.
        if (std::isfinite(c.factor) && c.circumference != 0) {
            EXPECT_EQ(target.circumferenceTop.getValue(), static_cast<int>(c.width * (c.factor / 3.0)));
        }
    }
}

// trackerNumber -5 stays -5 in the wider uniqueId, and the bounding box is the engine's extents as
// given.
TEST(ObjectTargetState, SignExtendsTheIdAndKeepsTrackedAndBox) {
    keldra::TargetState state = engineTarget("cup", Matrix4(), true);
    state.trackerNumber = -5;
    state.targetProperties.extents = {-1.0f, -2.0f, -3.0f, 1.0f, 2.0f, 3.0f};
    const ObjectTargetState target(3, state);
    EXPECT_EQ(target.uniqueId, -5);
    EXPECT_TRUE(target.tracked);
    EXPECT_EQ(target.boundingBox, state.targetProperties.extents);
    EXPECT_EQ(target.datasetId, 3);
    EXPECT_EQ(target.name, "cup");
}

// Fixed plane values: u bounds feed extentX, and the v bounds and hull y values come back
// mirrored.
keldra::Plane enginePlane(std::int8_t type) {
    keldra::Plane plane;
    plane.id = 4;
    plane.type = type;
    plane.confidence = 0.75f;
    plane.xAxis = {1.0f, 0.0f, 0.0f};
    plane.yAxis = {0.0f, 1.0f, 0.0f};
    plane.normal = {0.0f, 0.0f, 1.0f};
    plane.center = {1.0f, 2.0f, 3.0f};
    plane.uMin = -2.0f;
    plane.uMax = 5.0f;
    plane.vMin = 1.0f;
    plane.vMax = 4.0f;
    plane.hull2d = {{2.0f, 3.0f}, {-1.0f, -0.5f}};
    return plane;
}

TEST(PlaneState, MapsSingleKindsAndMirrorsY) {
    const InstantTargetState target(Matrix4(), translation(0.0f, 0.0f, -1.0f), true);
    struct Case {
        std::int8_t engineType;
        std::int32_t sdkType;
    };
    // Engine kinds 1, 2, 4 and 8 map to 0 to 3. The combined kind 3, the kind 0 and a negative
    // kind all fall back to 0.
    for (const Case& c : {Case{1, 0}, Case{2, 1}, Case{4, 2}, Case{8, 3}, Case{3, 0}, Case{0, 0}, Case{-128, 0}}) {
        const PlaneState plane(enginePlane(c.engineType), target);
        EXPECT_EQ(plane.planeType, c.sdkType) << "engine type " << int(c.engineType);
    }

    const PlaneState plane(enginePlane(1), target);
    EXPECT_EQ(plane.id, 4);
    EXPECT_EQ(plane.confidence, 0.75f);
    EXPECT_EQ(plane.extentX, std::make_pair(-2.0f, 5.0f));
    // v in [1, 4] becomes [-4, -1]: mirroring negates both bounds and swaps them, so the minimum
    // still comes first.
    EXPECT_EQ(plane.extentY, std::make_pair(-4.0f, -1.0f));
    ASSERT_EQ(plane.convexHull.size(), 2u);
    // Hull points keep x and negate y, so (2, 3) becomes (2, -3) and (-1, -0.5) becomes (-1, 0.5).
    EXPECT_EQ(plane.convexHull[0], (ovrix::sdk::Point<float>{2.0f, -3.0f}));
    EXPECT_EQ(plane.convexHull[1], (ovrix::sdk::Point<float>{-1.0f, 0.5f}));
    // A plane takes its view from the instant target it is placed under.
    expectMatrixNear(plane.viewMatrix, target.viewMatrix);
    // Rx(-90) x T(1, 2, 3) x Rx(90): the centre in the SDK's axes.
    expectMatrixNear(plane.modelMatrix, std::array<float, 16>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 3, -2, 1});
}

// A quarter turn of the plane's axes with a centre at the origin isolates the rotation, so only
// the target translation and the turned axes make up the model.
TEST(PlaneState, TheAxesAreTheColumnsOfThePlanePoseUnderTheTargetPose) {
    keldra::Plane turned = enginePlane(1);
    turned.center = {0.0f, 0.0f, 0.0f};
    turned.xAxis = {0.0f, 1.0f, 0.0f};  // a quarter turn about the engine's z axis
    turned.yAxis = {-1.0f, 0.0f, 0.0f};
    const Matrix4 targetModel = translation(5.0f, 6.0f, 7.0f);
    const PlaneState plane(turned, InstantTargetState(targetModel, Matrix4(), true));
    // The engine's z axis is the SDK's y axis: the turn becomes Ry(90), then the target's pose.
    expectMatrixNear(plane.modelMatrix, targetModel * Matrix4().rotateY(90.0f));
}

}  // namespace
}  // namespace ovrix::universal_sdk
