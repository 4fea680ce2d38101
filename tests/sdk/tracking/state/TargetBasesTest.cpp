/*
 * Tests the target base types built from a pose (CommonProperties) and target data
 * (TargetProperties). RecognizedTarget compares equal by name alone and can be cloned.
 * ExtendableTarget starts with a previous quality of -2. RecognizedLocation takes its pose and
 * tracked flag from an instant target or a plane, and TrackingInfo reads frame data from the
 * TrackingInfoInternal record it is given.
 */
#include "sdk/tracking/state/ExtendableTarget.h"
#include "sdk/tracking/state/RecognizedLocation.h"
#include "sdk/tracking/state/RecognizedTarget.h"

#include "sdk/tracking/TrackingInfo.h"
#include "sdk/tracking/TrackingInfoInternal.h"
#include "sdk/tracking/state/CommonProperties.h"
#include "sdk/tracking/state/InstantTargetState.h"
#include "sdk/tracking/state/PlaneState.h"
#include "sdk/tracking/state/TargetProperties.h"
#include "tests/sdk/tracking/support/PoseExpectations.h"

#include <gtest/gtest.h>

#include <memory>

namespace ovrix::universal_sdk {
namespace {

using ovrix::sdk::Matrix4;
using ovrix::sdk::test::expectMatrixNear;
using ovrix::sdk::test::translation;

// Fixed, non-default values, so the tests can see that each one is copied into the target.
TargetProperties properties(const std::string& name) {
    TargetProperties result;
    result.name = name;
    result.depthFactor = 0.25f;
    result.extended = true;
    result.extendedTrackingQuality = 1;
    return result;
}

// The view is fixed at T(0, 0, -3) and only the model varies between targets.
CommonProperties pose(const Matrix4& model) {
    CommonProperties result;
    result.modelMatrix = model;
    result.viewMatrix = translation(0.0f, 0.0f, -3.0f);
    return result;
}

TEST(TargetBases, RecognizedTargetsAreTheSameTargetByNameAlone) {
    const RecognizedTarget a(pose(translation(1.0f, 0.0f, 0.0f)), properties("poster"));
    const RecognizedTarget moved(pose(translation(0.0f, 5.0f, 0.0f)), properties("poster"));
    // Equal pose, but names differ in case: equality is case-sensitive and ignores the pose.
    const RecognizedTarget other(pose(translation(1.0f, 0.0f, 0.0f)), properties("Poster"));
    EXPECT_TRUE(a == moved);
    EXPECT_FALSE(a == other);
    EXPECT_EQ(a.depthFactor, 0.25f);
    expectMatrixNear(a.viewMatrix, translation(0.0f, 0.0f, -3.0f));

    // The clone is owned through unique_ptr here and keeps the moved target's name and model
    // matrix.
    const std::unique_ptr<RecognizedTarget> copy(moved.clone());
    EXPECT_EQ(copy->name, "poster");
    expectMatrixNear(copy->modelMatrix, translation(0.0f, 5.0f, 0.0f));

    // A default target has an empty name and depth factor -1.
    const RecognizedTarget unnamed;
    EXPECT_TRUE(unnamed.name.empty());
    EXPECT_EQ(unnamed.depthFactor, -1.0f);
}

TEST(TargetBases, AnExtendableTargetStartsWithoutAPreviousQuality) {
    const ExtendableTarget target(properties("poster"));
    EXPECT_TRUE(target.extended);
    EXPECT_EQ(target.extendedTrackingQuality, 1);
    // The previous quality starts at -2, while the current one is copied from the properties.
    EXPECT_EQ(target.previousExtendedTrackingQuality, -2);
}

// A default location has identity matrices and is untracked. One made from an instant target
// copies its tracked flag, and one made from a plane is tracked even though no flag is given.
TEST(TargetBases, LocationsTakeTheirRecordsTrackedFlag) {
    const RecognizedLocation none;
    EXPECT_FALSE(none.tracked);
    expectMatrixNear(none.modelMatrix, Matrix4());
    expectMatrixNear(none.viewMatrix, Matrix4());

    const RecognizedLocation untracked(InstantTargetState(translation(1.0f, 2.0f, 3.0f), Matrix4(), false));
    EXPECT_FALSE(untracked.tracked);
    expectMatrixNear(untracked.modelMatrix, translation(1.0f, 2.0f, 3.0f));

    PlaneState plane;
    plane.viewMatrix = translation(0.0f, 1.0f, 0.0f);
    const RecognizedLocation planeLocation(plane);
    EXPECT_TRUE(planeLocation.tracked) << "a reported plane is tracked";
    expectMatrixNear(planeLocation.viewMatrix, translation(0.0f, 1.0f, 0.0f));

    const std::unique_ptr<RecognizedLocation> copy(planeLocation.clone());
    EXPECT_TRUE(copy->tracked);
}

TEST(TrackingInfo, ShowsTheFrameOfItsRecord) {
    TrackingInfoInternal record(77, ovrix::sdk::Timestamp{123456, 1000000});
    const ovrix::sdk::TrackingInfo info(record);
    EXPECT_EQ(info.getProcessedFrameId(), 77);
    // getInternalFrameTimestamp returns a reference into the record itself, so the record must
    // outlive the TrackingInfo.
    EXPECT_EQ(&info.getInternalFrameTimestamp(), &record.frameTimestamp) << "a view of the record, not a copy";
    EXPECT_EQ(info.getInternalFrameTimestamp().timescale, 1000000);
}

}  // namespace
}  // namespace ovrix::universal_sdk
