/*
 * Checks object targets built from an object tracker, a state and camera parameters. The tests
 * cover the target scale taken from the bounding box, equality and ordering, the adjusted
 * model-view and render matrices, and what an update from a newer frame replaces. Identity is the
 * name, unique id and tracker, the tracker compared by address; pose, tracking quality and camera
 * parameters play no part in it.
 */
#include "sdk/tracking/targets/ObjectTargetInternal.h"

#include "sdk/tracking/state/FixedRotations.h"
#include "tests/sdk/tracking/FakeTargets.h"
#include "tests/sdk/tracking/support/PoseExpectations.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace ovrix::sdk::test {
namespace {

using universal_sdk::ObjectTargetInternal;
using universal_sdk::ObjectTargetState;
using universal_sdk::RecognizedTarget;

// Gives a tracked state at (1, 2, 3) seen through a 30-degree turn about y; the bounding box,
// quality and extended flag keep the state's defaults.
ObjectTargetState objectState(const std::string& name, std::int64_t uniqueId) {
    ObjectTargetState state;
    state.name = name;
    state.uniqueId = uniqueId;
    state.tracked = true;
    state.modelMatrix = translation(1.0f, 2.0f, 3.0f);
    state.viewMatrix = Matrix4().rotateY(30.0f);
    return state;
}

TEST(ObjectTargetInternal, TheScaleIsTheBoundingBoxExtentPerAxis) {
    FakeObjectTracker tracker;
    ObjectTargetState state = objectState("cup", 1);
    // Corners (1, 2, 3) and (-1, 0, 3): the minimum corner need not come first.
    state.boundingBox = {1.0f, 2.0f, 3.0f, -1.0f, 0.0f, 3.0f};
    // Scale is the absolute difference of the two corners per axis: |1 - (-1)| = 2, |2 - 0| = 2,
    // |3 - 3| = 0.
    const Scale3D<float> scale = ObjectTargetInternal(tracker, state, {}).getTargetScale();
    EXPECT_FLOAT_EQ(scale.x, 2.0f);
    EXPECT_FLOAT_EQ(scale.y, 2.0f);
    EXPECT_FLOAT_EQ(scale.z, 0.0f);
}

TEST(ObjectTargetInternal, TargetsAreEqualByNameUniqueIdAndTrackerAndOrderedByNameThenId) {
    FakeObjectTracker tracker;
    FakeObjectTracker otherTracker;
    const ObjectTargetInternal cup(tracker, objectState("cup", 2), {});
    struct Case {
        const char* what;
        std::string name;
        std::int64_t uniqueId;
        const ObjectTracker* tracker;
        bool equal;
        bool less;
    };
    // bowl sorts before cup by name; with equal names, id 1 sorts before 2 and id 3 after; another
    // tracker makes the targets unequal but not less.
    const Case cases[] = {
        {"the same target", "cup", 2, &tracker, true, false},
        {"another name", "bowl", 2, &tracker, false, true},
        {"another unique id", "cup", 1, &tracker, false, true},
        {"a later unique id", "cup", 3, &tracker, false, false},
        {"another tracker", "cup", 2, &otherTracker, false, false},
    };
    for (const Case& c : cases) {
        ObjectTargetState state = objectState(c.name, c.uniqueId);
        // A pose and quality of their own do not make them another target.
        state.modelMatrix = translation(5.0f, 0.0f, 0.0f);
        state.extendedTrackingQuality = 2;
        const ObjectTargetInternal other(*c.tracker, state, {90.0f, CameraPosition::Front});
        EXPECT_EQ(cup == other, c.equal) << c.what;
        // Comparing through the RecognizedTarget base gives the same answer as the derived
        // comparison.
        EXPECT_EQ(cup == static_cast<const RecognizedTarget&>(other), c.equal) << c.what;
        EXPECT_EQ(other < cup, c.less) << c.what;
    }
    // A recognized target of no kind is never an object target.
    RecognizedTarget plain;
    plain.name = "cup";
    EXPECT_FALSE(cup == plain);
    const std::unique_ptr<RecognizedTarget> copy(cup.clone());
    EXPECT_TRUE(cup == *copy);
}

TEST(ObjectTargetInternal, MatricesAreViewTimesModelMirroredForTheFrontCameraAndTurnedToTheSurface) {
    FakeObjectTracker tracker;
    const ObjectTargetState state = objectState("cup", 1);
    const Matrix4 viewModel = state.viewMatrix * state.modelMatrix;

    const ObjectTargetInternal back(tracker, state, {0.0f, CameraPosition::Back});
    expectMatrixNear(back.getAdjustedModelViewMatrix(), viewModel);
    // getMatrix appends the fixed -90 degree turn about x to the adjusted model-view.
    expectMatrixNear(back.getMatrix(), viewModel * universal_sdk::rotationXMinus90());

    // The front camera negates row 1.
    Matrix4 mirrored = viewModel;
    for (int column = 0; column < 4; ++column) {
        mirrored(1, column) = -mirrored(1, column);
    }
    const ObjectTargetInternal front(tracker, state, {0.0f, CameraPosition::Front});
    expectMatrixNear(front.getAdjustedModelViewMatrix(), mirrored);

    // A turned surface rotates the result about z by the negated angle.
    const ObjectTargetInternal turned(tracker, state, {90.0f, CameraPosition::Back});
    // Angle 90 on the back camera gives no mirror, only rotateZ(-90) applied on the left.
    expectMatrixNear(turned.getAdjustedModelViewMatrix(), Matrix4().rotateZ(-90.0f) * viewModel);
}

TEST(ObjectTargetInternal, ANewerFrameMovesThePoseAndQualityButKeepsTheIdentity) {
    FakeObjectTracker tracker;
    ObjectTargetState first = objectState("cup", 1);
    first.extended = true;
    first.extendedTrackingQuality = 1;
    first.boundingBox = {0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f};
    ObjectTargetInternal target(tracker, first, {0.0f, CameraPosition::Back});

    ObjectTargetState second = objectState("cup", 1);
    second.modelMatrix = translation(0.0f, 0.0f, -4.0f);
    second.extendedTrackingQuality = 0;
    second.boundingBox = {0.0f, 0.0f, 0.0f, 9.0f, 9.0f, 9.0f};
    // The newer target is on the front camera at 90 degrees, with quality 0 and a bounding box
    // reaching 9.
    target.updateTrackingData(ObjectTargetInternal(tracker, second, {90.0f, CameraPosition::Front}));

    expectMatrixNear(target.getModelMatrix(), second.modelMatrix);
    EXPECT_EQ(target.getCameraRenderingParameters().cameraPosition, CameraPosition::Front);
    // The old quality of 1 moves into the previous field. Extended stays true and the scale stays
    // 1, so the extended flag and bounding box are not taken from the newer frame, and the tracker
    // reference is kept.
    EXPECT_EQ(target.previousExtendedTrackingQuality, 1);
    EXPECT_EQ(target.extendedTrackingQuality, 0);
    EXPECT_TRUE(target.extended);
    EXPECT_FLOAT_EQ(target.getTargetScale().x, 1.0f);
    EXPECT_EQ(&target.getTracker(), &tracker);
}

}  // namespace
}  // namespace ovrix::sdk::test
