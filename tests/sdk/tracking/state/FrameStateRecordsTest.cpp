/*
 * Tests the per-frame records ImageState, ObjectState and InstantState, each filled from the
 * engine's keldra::State. The helpers build engine states with a fixed timestamp, put targets into
 * the map of dataset id to name, and make planes whose hull points carry their index and plane id.
 * The tests check frame id and timestamp, target order by dataset and then name, per-name
 * camera-frame areas, and that a refilled record keeps nothing from its last frame. For instant
 * tracking they check the targets taken from a camera matrix, tracked targets or a platform pose,
 * and when planes are kept.
 */
#include "sdk/tracking/state/ImageState.h"
#include "sdk/tracking/state/InstantState.h"
#include "sdk/tracking/state/ObjectState.h"

#include "engine/image_tracking/State.h"
#include "tests/sdk/tracking/support/PoseExpectations.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace ovrix::universal_sdk {
namespace {

using ovrix::sdk::Matrix4;
using ovrix::sdk::Rectangle;
using ovrix::sdk::Timestamp;
using ovrix::sdk::test::engineTarget;
using ovrix::sdk::test::expectMatrixNear;
using ovrix::sdk::test::translation;
using ovrix::sdk::test::valuesOf;

// Every frame shares this timestamp and timescale, so the tests expect Timestamp{1234567890123,
// 1000000000}.
keldra::State engineState(std::int64_t frameId) {
    keldra::State state;
    state.id = frameId;
    state.timestamp = 1234567890123LL;
    state.timescale = 1000000000;
    return state;
}

// A second call with the same dataset and name overwrites the earlier target.
void addTarget(keldra::State& state, std::int64_t datasetId, const std::string& name, bool tracked = true) {
    state.targets[datasetId][name] = engineTarget(name, Matrix4(), tracked);
}

// Hull point i is (i, id), so a test can tell planes and points apart. After the record mirrors y,
// point (0, 7) of plane 7 reads (0, -7).
keldra::Plane enginePlane(std::int32_t id, std::size_t hullPoints) {
    keldra::Plane plane;
    plane.id = id;
    plane.type = 4;
    plane.xAxis = {1.0f, 0.0f, 0.0f};
    plane.yAxis = {0.0f, 1.0f, 0.0f};
    plane.normal = {0.0f, 0.0f, 1.0f};
    for (std::size_t i = 0; i < hullPoints; ++i) {
        plane.hull2d.push_back({static_cast<float>(i), static_cast<float>(id)});
    }
    return plane;
}

std::vector<std::pair<std::int64_t, std::string>> order(const std::vector<ImageTargetState>& targets) {
    std::vector<std::pair<std::int64_t, std::string>> keys;
    for (const ImageTargetState& target : targets) {
        keys.emplace_back(target.datasetId, target.name);
    }
    return keys;
}

// Each default record has frame id -1 and no targets, which shows that no frame has been applied.
TEST(FrameStates, DefaultRecordsHaveNoFrame) {
    const ImageState image;
    const ObjectState object;
    const InstantState instant;
    EXPECT_EQ(image.frameId, -1);
    EXPECT_EQ(object.frameId, -1);
    EXPECT_EQ(instant.frameId, -1);
    EXPECT_EQ(image.timestamp, Timestamp{});
    EXPECT_TRUE(image.targetStates.empty() && object.targetStates.empty());
    EXPECT_TRUE(instant.instantTargetStates.empty() && instant.planeStates.empty());
}

TEST(ImageState, TargetsComeByDatasetThenNameWithTheirAreas) {
    keldra::State state = engineState(42);
    addTarget(state, 9, "b");
    addTarget(state, 2, "z");
    addTarget(state, 9, "a");
    addTarget(state, 2, "Z");  // byte order: upper case first
    const Rectangle<int> areaOfA{1, 2, 3, 4};

    ImageState image;
    // Areas are matched by name alone. "a" receives areaOfA, and "unknown", which has no target,
    // is ignored.
    image.update(state, {{"a", areaOfA}, {"unknown", {5, 6, 7, 8}}});

    EXPECT_EQ(image.frameId, 42);
    EXPECT_EQ(image.timestamp, (Timestamp{1234567890123LL, 1000000000}));
    const std::vector<std::pair<std::int64_t, std::string>> expected = {{2, "Z"}, {2, "z"}, {9, "a"}, {9, "b"}};
    EXPECT_EQ(order(image.targetStates), expected);
    // Index 2 is {9, "a"} in the sorted order; index 3, {9, "b"}, has no area and gets the empty
    // rectangle.
    EXPECT_EQ(image.targetStates[2].targetAreaInCameraFrame, areaOfA);
    EXPECT_EQ(image.targetStates[3].targetAreaInCameraFrame, Rectangle<int>{}) << "a name without an area";

    // An update with no areas clears the area of each target rather than keeping the last frame's
    // areas.
    image.update(state, {});
    for (const ImageTargetState& target : image.targetStates) {
        EXPECT_EQ(target.targetAreaInCameraFrame, Rectangle<int>{}) << target.name;
    }
}

// The refilled record is compared with one filled only from the second frame. The long name sits
// outside any short-string buffer, and b's physical height of 300 must not carry into the reused
// slot.
TEST(ImageState, ARefilledRecordCarriesNothingOfTheLastFrame) {
    keldra::State first = engineState(1);
    addTarget(first, 1, "a-target-name-too-long-for-the-short-string-buffer");
    addTarget(first, 1, "b");
    addTarget(first, 2, "c");
    first.targets[1]["b"].targetProperties.physicalHeight = 300;
    keldra::State second = engineState(2);
    addTarget(second, 3, "x");
    second.targets[3]["x"].trackerNumber = 8;

    ImageState refilled;
    refilled.update(first, {{"a-target-name-too-long-for-the-short-string-buffer", {1, 1, 1, 1}}});
    refilled.update(second, {});
    ImageState fresh;
    fresh.update(second, {});

    ASSERT_EQ(refilled.targetStates.size(), 1u);
    const ImageTargetState& a = refilled.targetStates[0];
    const ImageTargetState& b = fresh.targetStates[0];
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.datasetId, b.datasetId);
    // uniqueId comes from the engine target's trackerNumber, which is 8 here.
    EXPECT_EQ(a.uniqueId, 8);
    EXPECT_EQ(a.physicalTargetHeight.getValue(), b.physicalTargetHeight.getValue());
    EXPECT_EQ(a.targetAreaInCameraFrame, Rectangle<int>{});
    EXPECT_EQ(refilled.frameId, 2);
}

TEST(ObjectState, TargetsComeByDatasetThenName) {
    keldra::State state = engineState(5);
    addTarget(state, 4, "mug");
    addTarget(state, 1, "teapot");
    addTarget(state, 4, "bowl");
    ObjectState object;
    object.update(state);
    std::vector<std::pair<std::int64_t, std::string>> keys;
    for (const ObjectTargetState& target : object.targetStates) {
        keys.emplace_back(target.datasetId, target.name);
    }
    const std::vector<std::pair<std::int64_t, std::string>> expected = {{1, "teapot"}, {4, "bowl"}, {4, "mug"}};
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(object.frameId, 5);

    // A frame with no targets empties the list instead of keeping the previous ones.
    object.update(engineState(6));
    EXPECT_TRUE(object.targetStates.empty());
}

// When the engine reports a camera matrix, the record holds one untracked target with model Rx(90)
// and view Rx(180) x camera. The engine's targets are ignored and its planes are dropped.
TEST(InstantState, ACameraMatrixGivesOneUntrackedTargetOnTheGroundAndNoPlanes) {
    keldra::State state = engineState(3);
    const Matrix4 camera = Matrix4().rotateY(25.0f).translate(0.5f, -1.0f, 2.0f);
    state.cameraMatrix = valuesOf(camera);
    state.hasCameraMatrix = true;
    addTarget(state, 1, "map");  // ignored while a camera matrix is given
    state.planes.push_back(enginePlane(1, 3));

    InstantState instant;
    instant.update(state);

    ASSERT_EQ(instant.instantTargetStates.size(), 1u);
    const InstantTargetState& target = instant.instantTargetStates[0];
    EXPECT_FALSE(target.tracked);
    expectMatrixNear(target.modelMatrix, Matrix4().rotateX(90.0f));
    expectMatrixNear(target.viewMatrix, Matrix4().rotateX(180.0f) * camera);
    EXPECT_TRUE(instant.planeStates.empty());
    EXPECT_EQ(instant.frameId, 3);
}

// Planes are kept only when the first dataset has exactly one target and that target is tracked.
// In the fourth case the first dataset is 5, so dataset 9's two targets add neither instant
// targets nor planes.
TEST(InstantState, PlanesComeOnlyWithExactlyOneTrackedTargetOfTheFirstDataset) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::int64_t, bool>> targets;  // dataset id, tracked; names a, b, ... in order
        std::size_t instantTargets;
        std::size_t planes;
    };
    const std::vector<Case> cases = {
        {"one tracked target", {{1, true}}, 1, 2},
        {"one untracked target", {{1, false}}, 1, 0},
        {"two tracked targets", {{1, true}, {1, true}}, 2, 0},
        {"a second dataset is ignored", {{5, true}, {9, true}, {9, false}}, 1, 2},
        {"no targets", {}, 0, 0},
    };
    // Each case builds a fresh state with planes 10 and 11, holding 2 and 4 hull points.
    for (const Case& c : cases) {
        keldra::State state = engineState(7);
        char name = 'a';
        for (const auto& [datasetId, tracked] : c.targets) {
            addTarget(state, datasetId, std::string(1, name++), tracked);
        }
        state.planes.push_back(enginePlane(10, 2));
        state.planes.push_back(enginePlane(11, 4));
        InstantState instant;
        instant.update(state);
        EXPECT_EQ(instant.instantTargetStates.size(), c.instantTargets) << c.what;
        ASSERT_EQ(instant.planeStates.size(), c.planes) << c.what;
        if (c.planes > 0) {
            EXPECT_EQ(instant.planeStates[0].id, 10) << "planes keep the engine's list order";
            EXPECT_EQ(instant.planeStates[1].convexHull.size(), 4u);
        }
    }
}

// Fills three plane records and then one, checking that the record list shrinks to the frame's
// count and that a reused record takes the new plane's data.
TEST(InstantState, PlanesFollowTheirCountFromFrameToFrame) {
    keldra::State state = engineState(1);
    addTarget(state, 1, "map");
    for (std::int32_t id = 0; id < 3; ++id) {
        state.planes.push_back(enginePlane(id, 5));
    }
    InstantState instant;
    instant.update(state);
    ASSERT_EQ(instant.planeStates.size(), 3u);

    state.planes.clear();
    state.planes.push_back(enginePlane(7, 1));
    instant.update(state);
    ASSERT_EQ(instant.planeStates.size(), 1u);
    EXPECT_EQ(instant.planeStates[0].id, 7);
    ASSERT_EQ(instant.planeStates[0].convexHull.size(), 1u) << "a reused record's hull is replaced, not kept";
    EXPECT_EQ(instant.planeStates[0].convexHull[0], (ovrix::sdk::Point<float>{0.0f, -7.0f}));
}

// The platform-pose update replaces frame id, timestamp and the instant targets with a single
// target of the given matrices and tracked flag, while planes from the last engine frame stay. The
// constructor with the same arguments starts with no planes.
TEST(InstantState, APlatformPoseReplacesTheTargetsAndKeepsThePlanes) {
    keldra::State state = engineState(1);
    addTarget(state, 1, "map");
    state.planes.push_back(enginePlane(3, 2));
    InstantState instant;
    instant.update(state);
    ASSERT_EQ(instant.planeStates.size(), 1u);

    const Matrix4 model = translation(1.0f, 0.0f, 0.0f);
    const Matrix4 view = translation(0.0f, 0.0f, -2.0f);
    instant.update(99, Timestamp{5, 600}, model, view, false);

    EXPECT_EQ(instant.frameId, 99);
    EXPECT_EQ(instant.timestamp, (Timestamp{5, 600}));
    ASSERT_EQ(instant.instantTargetStates.size(), 1u);
    expectMatrixNear(instant.instantTargetStates[0].modelMatrix, model);
    expectMatrixNear(instant.instantTargetStates[0].viewMatrix, view);
    EXPECT_FALSE(instant.instantTargetStates[0].tracked);
    ASSERT_EQ(instant.planeStates.size(), 1u);
    EXPECT_EQ(instant.planeStates[0].id, 3);

    const InstantState made(4, Timestamp{1, 2}, model, view, true);
    EXPECT_EQ(made.frameId, 4);
    ASSERT_EQ(made.instantTargetStates.size(), 1u);
    EXPECT_TRUE(made.instantTargetStates[0].tracked);
    EXPECT_TRUE(made.planeStates.empty());
}

}  // namespace
}  // namespace ovrix::universal_sdk
