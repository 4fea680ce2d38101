/*
 * Checks the instant-tracking target types. The initialization pose, the instant target and the
 * plane all build their adjusted model-view as view times model, mirrored for the front camera and
 * then turned about z by the negated camera-to-surface angle. getMatrix adds a -90 degree turn
 * about x on the right. The tests also fix what an update takes from newer data and what each type
 * keeps, such as the tracked flag and the plane id. They also check that clones copy the full
 * derived object, that planes compare by id, and the defaults and combining operators of the plane
 * filter and the two configuration objects.
 */
#include "sdk/tracking/targets/InitializationPoseInternal.h"
#include "sdk/tracking/targets/InstantTargetInternal.h"
#include "sdk/tracking/targets/InstantTargetRestorationConfigurationInternal.h"
#include "sdk/tracking/targets/PlaneDetectionConfigurationInternal.h"
#include "sdk/tracking/targets/PlaneInternal.h"

#include "tests/sdk/tracking/support/PoseExpectations.h"

#include <gtest/gtest.h>

#include <memory>

namespace ovrix::universal_sdk {
namespace {

using ovrix::sdk::CameraPosition;
using ovrix::sdk::CameraRenderingParameters;
using ovrix::sdk::Matrix4;
using ovrix::sdk::PlaneFilter;
using ovrix::sdk::test::expectMatrixNear;
using ovrix::sdk::test::translation;

// The back camera with no surface angle leaves view times model unchanged; the front camera at 90
// degrees both mirrors and turns.
const CameraRenderingParameters kBackUpright(0.0f, CameraPosition::Back);
const CameraRenderingParameters kFrontTurned(90.0f, CameraPosition::Front);

// Builds a plane state at (1, 2, 3) with type 2 and confidence 0.5. extentX is symmetric, extentY
// runs from -2 * extent to 0, and hull point i is (extent, i), so tests can tell records apart by
// their extents and hull size.
PlaneState planeRecord(std::int32_t id, float extent, std::size_t hullPoints) {
    PlaneState record;
    record.modelMatrix = translation(1.0f, 2.0f, 3.0f);
    record.id = id;
    record.planeType = 2;
    record.confidence = 0.5f;
    record.extentX = {-extent, extent};
    record.extentY = {-2.0f * extent, 0.0f};
    for (std::size_t i = 0; i < hullPoints; ++i) {
        record.convexHull.push_back({extent, static_cast<float>(i)});
    }
    return record;
}

TEST(InstantTrackingTargets, TheAdjustedModelViewMirrorsTheFrontCameraThenTurnsToTheSurface) {
    const Matrix4 model = translation(1.0f, 2.0f, 3.0f);
    const Matrix4 view = Matrix4().rotateY(30.0f).translate(0.0f, 0.0f, -4.0f);
    struct Case {
        CameraRenderingParameters parameters;
        Matrix4 view;
        std::array<float, 3> translation;
    };
    // Model at (1, 2, 3) with an identity view. The front camera negates y, giving (1, -2, 3). A
    // 90-degree surface turns (x, y) about z by -90 to (y, -x), giving (2, -1, 3). Front and 90
    // together mirror first and then turn, so (1, -2) becomes (-2, -1).
    for (const Case& c : {Case{kBackUpright, Matrix4(), {1.0f, 2.0f, 3.0f}},
                          Case{{0.0f, CameraPosition::Front}, Matrix4(), {1.0f, -2.0f, 3.0f}},
                          Case{{90.0f, CameraPosition::Back}, Matrix4(), {2.0f, -1.0f, 3.0f}},
                          Case{kFrontTurned, Matrix4(), {-2.0f, -1.0f, 3.0f}}}) {
        const InstantTargetInternal target(InstantTargetState(model, c.view, true), c.parameters);
        const Matrix4 adjusted = target.getAdjustedModelViewMatrix();
        EXPECT_NEAR(adjusted(0, 3), c.translation[0], 1e-5f);
        EXPECT_NEAR(adjusted(1, 3), c.translation[1], 1e-5f);
        EXPECT_NEAR(adjusted(2, 3), c.translation[2], 1e-5f);
    }

    const InstantTargetInternal upright(InstantTargetState(model, view, true), kBackUpright);
    expectMatrixNear(upright.getAdjustedModelViewMatrix(), view * model);
    // Negating element 5, the y entry on the diagonal of a 4 x 4 matrix, gives the same mirror the
    // front camera applies.
    Matrix4 mirror;
    mirror[5] = -1.0f;
    // The pose is untracked here, and its expected matrix is the same chain regardless.
    const InitializationPoseInternal pose(InstantTargetState(model, view, false), kFrontTurned);
    const Matrix4 expected = Matrix4().rotateZ(-90.0f) * mirror * view * model;
    expectMatrixNear(pose.getAdjustedModelViewMatrix(), expected);
    expectMatrixNear(pose.getMatrix(), expected * Matrix4().rotateX(-90.0f));
    // The plane goes through the same chain, using its own view and model members.
    const PlaneInternal plane(planeRecord(1, 1.0f, 0), kFrontTurned);
    expectMatrixNear(plane.getMatrix(), Matrix4().rotateZ(-90.0f) * mirror * plane.viewMatrix * plane.modelMatrix *
                                            Matrix4().rotateX(-90.0f));
}

TEST(InstantTrackingTargets, PoseAndTargetUpdatesTakeThePoseAndKeepTheirFlag) {
    InitializationPoseInternal pose(InstantTargetState(Matrix4(), Matrix4(), false), kBackUpright);
    // Updating from a bare state takes its model and view matrices but not its tracked flag, and
    // leaves the camera parameters as built.
    pose.updateTrackingData(InstantTargetState(translation(1.0f, 0.0f, 0.0f), translation(0.0f, 0.0f, -1.0f), true));
    EXPECT_FALSE(pose.tracked);
    EXPECT_EQ(pose.getCameraRenderingParameters().cameraPosition, CameraPosition::Back);
    expectMatrixNear(pose.getModelMatrix(), translation(1.0f, 0.0f, 0.0f));
    expectMatrixNear(pose.getViewMatrix(), translation(0.0f, 0.0f, -1.0f));

    InstantTargetInternal target(InstantTargetState(Matrix4(), Matrix4(), true), kBackUpright);
    const InstantTargetInternal newer(InstantTargetState(translation(0.0f, 2.0f, 0.0f), Matrix4(), false), kFrontTurned);
    // Updating from another target takes its model and its camera parameters, yet the tracked flag
    // stays true although newer is untracked.
    target.updateTrackingData(newer);
    EXPECT_TRUE(target.tracked);
    EXPECT_EQ(target.getCameraRenderingParameters().cameraToSurfaceAngle, 90.0f);
    expectMatrixNear(target.getModelMatrix(), translation(0.0f, 2.0f, 0.0f));
}

TEST(InstantTrackingTargets, ClonesCopyTheWholeObject) {
    const InitializationPoseInternal pose(InstantTargetState(translation(1.0f, 0.0f, 0.0f), Matrix4(), true),
                                          kFrontTurned);
    // The copy keeps the tracked flag and camera position as well as the pose.
    const std::unique_ptr<InitializationPoseInternal> poseCopy(pose.clone());
    EXPECT_TRUE(poseCopy->tracked);
    EXPECT_EQ(poseCopy->getCameraRenderingParameters().cameraPosition, CameraPosition::Front);
    expectMatrixNear(poseCopy->getModelMatrix(), pose.getModelMatrix());

    const InstantTargetInternal target(InstantTargetState(translation(0.0f, 1.0f, 0.0f), Matrix4(), false), kFrontTurned);
    const std::unique_ptr<InstantTargetInternal> targetCopy(target.clone());
    EXPECT_FALSE(targetCopy->tracked);
    expectMatrixNear(targetCopy->getAdjustedModelViewMatrix(), target.getAdjustedModelViewMatrix());

    const PlaneInternal plane(planeRecord(9, 2.0f, 3), kFrontTurned);
    const RecognizedLocation& location = plane;
    // Cloning through the RecognizedLocation base still yields a PlaneInternal carrying the id and
    // all three hull points.
    const std::unique_ptr<RecognizedLocation> planeCopy(location.clone());
    const auto* copiedPlane = dynamic_cast<const PlaneInternal*>(planeCopy.get());
    ASSERT_NE(copiedPlane, nullptr) << "a plane's clone is a plane, not only its location";
    EXPECT_EQ(copiedPlane->getUniqueId(), 9);
    EXPECT_EQ(copiedPlane->getConvexHull().size(), 3u);
}

TEST(PlaneInternal, IsKnownByItsSignExtendedId) {
    // A negative id comes through into the unique id unchanged, and type 2 reads as Vertical.
    const PlaneInternal plane(planeRecord(-5, 1.0f, 2), kBackUpright);
    EXPECT_EQ(plane.getUniqueId(), -5);
    EXPECT_TRUE(plane.tracked);
    EXPECT_EQ(plane.getPlaneType(), ovrix::sdk::PlaneType::Vertical);
    EXPECT_EQ(plane.getConfidence(), 0.5f);
    expectMatrixNear(plane.getModelMatrix(), translation(1.0f, 2.0f, 3.0f));

    PlaneState elsewhere = planeRecord(-5, 7.0f, 0);
    elsewhere.modelMatrix = translation(9.0f, 9.0f, 9.0f);
    elsewhere.confidence = 0.1f;
    // Same id with another pose, confidence, extents and camera still compares equal, and neither
    // sorts before the other, so equality and ordering look only at the id; -5 sorts before 3.
    const PlaneInternal same(elsewhere, kFrontTurned);
    const PlaneInternal other(planeRecord(3, 1.0f, 2), kBackUpright);
    EXPECT_TRUE(plane == same);
    EXPECT_FALSE(plane == other);
    EXPECT_TRUE(plane < other);
    EXPECT_FALSE(plane < same);
    EXPECT_FALSE(same < plane);
}

TEST(PlaneInternal, AnUpdateTakesTheNewerPlaneAndKeepsItsIdentity) {
    PlaneInternal plane(planeRecord(4, 1.0f, 2), kBackUpright);
    PlaneState moved = planeRecord(8, 3.0f, 5);
    moved.modelMatrix = translation(0.0f, 0.0f, 1.0f);
    moved.planeType = 3;
    moved.confidence = 0.9f;
    const PlaneInternal newer(moved, kFrontTurned);

    // Everything but the id comes from newer: type 3 reads as Arbitrary, the extents follow the 3,
    // the hull has 5 points, and the camera position becomes Front.
    plane.updateTrackingData(newer);
    EXPECT_EQ(plane.getUniqueId(), 4);
    EXPECT_EQ(plane.getPlaneType(), ovrix::sdk::PlaneType::Arbitrary);
    EXPECT_EQ(plane.getConfidence(), 0.9f);
    EXPECT_EQ(plane.getExtentX(), std::make_pair(-3.0f, 3.0f));
    EXPECT_EQ(plane.getExtentY(), std::make_pair(-6.0f, 0.0f));
    EXPECT_EQ(plane.getConvexHull().size(), 5u);
    EXPECT_EQ(plane.getCameraRenderingParameters().cameraPosition, CameraPosition::Front);
    expectMatrixNear(plane.getModelMatrix(), translation(0.0f, 0.0f, 1.0f));

    // Updating from itself leaves the data intact; the last hull point is still (3, 4).
    plane.updateTrackingData(plane);
    EXPECT_EQ(plane.getExtentX(), std::make_pair(-3.0f, 3.0f)) << "an update from itself keeps the extents";
    EXPECT_EQ(plane.getConvexHull().size(), 5u);
    EXPECT_EQ(plane.getConvexHull()[4].y, 4.0f);
}

TEST(InstantTrackingConfigurations, FiltersCombineAndDefaultsHold) {
    // Filters combine as bit flags: HorizontalUpward with Arbitrary is 9, and masking 9 with
    // Arbitrary gives Arbitrary back.
    EXPECT_EQ(PlaneFilter::HorizontalUpward | PlaneFilter::Arbitrary, static_cast<PlaneFilter>(9));
    EXPECT_EQ(static_cast<PlaneFilter>(9) & PlaneFilter::Arbitrary, PlaneFilter::Arbitrary);
    PlaneFilter filter = static_cast<PlaneFilter>(9);
    // Compound assignment changes the left operand and returns a reference to that same variable,
    // checked by address.
    PlaneFilter& result = (filter |= PlaneFilter::HorizontalDownward);
    EXPECT_EQ(filter, static_cast<PlaneFilter>(11));
    EXPECT_EQ(&result, &filter);
    PlaneFilter& narrowed = (filter &= PlaneFilter::Horizontal);
    EXPECT_EQ(filter, PlaneFilter::Horizontal);
    EXPECT_EQ(&narrowed, &filter);

    // A new detection configuration filters for HorizontalUpward with convex hulls off until the
    // setters change them.
    PlaneDetectionConfigurationInternal detection;
    EXPECT_EQ(detection.getPlaneFilter(), PlaneFilter::HorizontalUpward);
    EXPECT_FALSE(detection.isConvexHullEnabled());
    detection.setPlaneFilter(PlaneFilter::Vertical | PlaneFilter::Horizontal);
    detection.enableConvexHull();
    EXPECT_EQ(detection.getPlaneFilter(), static_cast<PlaneFilter>(7));
    EXPECT_TRUE(detection.isConvexHullEnabled());

    // Expansion of restored instant targets starts as Disallow until set otherwise.
    InstantTargetRestorationConfigurationInternal restoration;
    EXPECT_EQ(restoration.getInstantTargetExpansionPolicy(), ovrix::sdk::InstantTargetExpansionPolicy::Disallow);
    restoration.setInstantTargetExpansionPolicy(ovrix::sdk::InstantTargetExpansionPolicy::Allow);
    EXPECT_EQ(restoration.getInstantTargetExpansionPolicy(), ovrix::sdk::InstantTargetExpansionPolicy::Allow);
}

}  // namespace
}  // namespace ovrix::universal_sdk
