/*
 * Exercises ARKitInstantTrackingPluginModule with an InstantTrackerInternal and scripted ARKit
 * frames. The fixture adds one tracker whose observer, StateChanges, writes each state change or
 * failure as a line, and removes it again on teardown. Frames go in through updateFrameData, and
 * results are read back as InstantState snapshots, recorded hit-test queries and session anchors.
 * Starting tracking needs a plane hit at the image centre and places an anchor there; while
 * tracking, frames with a usable camera update the target, and point clouds and screen hits are
 * given relative to that anchor. Before tracking, the initialization pose comes from device
 * rotation events and the tracker's device height.
 */
#include "platform/ios/arkit/ARKitInstantTrackingPluginModule.h"

#include "engine/service/PaviskIr3dInterface.h"
#include "platform/compat/arkit/ARSession.h"
#include "platform/compat/uikit/UIScreen.h"
#include "platform/ios/arkit/OXARKitTracker.h"
#include "sdk/tracking/InstantTrackerObserver.h"
#include "sdk/tracking/targets/InstantTargetRestorationConfigurationInternal.h"
#include "sdk/tracking/trackers/InstantTrackerInternal.h"
#include "tests/platform/ios/support/ARKitFrameScripts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using ovrix::ios::ARKitInstantTrackingPluginModule;
using ovrix::ios::test::FrameSetup;
using ovrix::ios::test::makeFrame;
using ovrix::ios::test::matricesNear;
using ovrix::ios::test::toMatrix4;
using ovrix::ios::test::translation;
using ovrix::ios::test::turnedY;
using ovrix::sdk::CallStatus;
using ovrix::sdk::InstantTrackingState;
using ovrix::sdk::Matrix4;
using ovrix::sdk::Point3D;
using ovrix::universal_sdk::InstantState;
using ovrix::universal_sdk::InstantTrackerInternal;

// Keeps only state changes and failures as text, each failure with its code, domain and the
// underlying error's code or "none".
class StateChanges : public ovrix::sdk::InstantTrackerObserver {
public:
    void changedState(InstantTrackingState state) override { lines.push_back("state " + name(state)); }
    void failedStateChange(InstantTrackingState state, const ovrix::sdk::Error& error) override {
        const ovrix::sdk::Error* underlying = error.getUnderlyingError();
        lines.push_back("failed " + name(state) + " " + std::to_string(error.getCode()) + " " + error.getDomain() +
                        " over " + (underlying != nullptr ? std::to_string(underlying->getCode()) : "none"));
    }
    void changedInitializationPose(ovrix::sdk::InitializationPose&) override {}
    void startedTracking(ovrix::sdk::InstantTarget&) override {}
    void didTrack(ovrix::sdk::InstantTarget&) override {}
    void stoppedTracking() override {}
    static std::string name(InstantTrackingState state) {
        // Any state other than Tracking is named Initializing.
        return state == InstantTrackingState::Tracking ? "Tracking" : "Initializing";
    }
    std::vector<std::string> lines;
};

Matrix4 rotationX(float degrees) {
    return Matrix4().rotateX(degrees);
}

class ARKitInstantTracking : public ::testing::Test {
protected:
    ARKitInstantTracking() {
        // Lines from adding the tracker are cleared so each test sees only its own.
        module.addTracker(*tracker);
        changes->lines.clear();
    }
    ~ARKitInstantTracking() override {
        // Expects the tracker to be attached at this point, which is why tests that remove it add
        // it back.
        module.removeTracker(*tracker);
        ovrix::compat::resetMainScreen();
    }

    // Frame ids default to 1; tests that check ids pass their own.
    void show(const FrameSetup& setup, long frameId = 1) { module.updateFrameData(frameId, makeFrame(setup)); }
    // A frame with a plane at the centre, hit at `hit`, and the camera turned by `cameraYaw`.
    static FrameSetup planeFrame(const simd_float4x4& hit, float cameraYaw = 0) {
        FrameSetup setup;
        // Euler x and z stay at 0.1 and 0.2; only the yaw varies between tests.
        setup.camera->eulerAngles = simd_float3{0.1f, cameraYaw, 0.2f};
        setup.hits.planes = {hit};
        return setup;
    }
    void startTracking(const FrameSetup& setup) {
        show(setup);
        // The assertion stops the test if the frame did not let tracking start.
        tracker->setActiveInstantTrackingState(InstantTrackingState::Tracking);
        ASSERT_EQ(module.getActiveInstantTrackingState(), InstantTrackingState::Tracking);
    }

    std::shared_ptr<OXARKitTracker> session = OXARKitTracker::init();
    // Members are built in order: session, module, then the observer and the tracker the
    // constructor body attaches.
    ARKitInstantTrackingPluginModule module{session, 0};
    std::shared_ptr<StateChanges> changes = std::make_shared<StateChanges>();
    std::unique_ptr<InstantTrackerInternal> tracker =
        std::make_unique<InstantTrackerInternal>("com.ovrix.tessel", nullptr, changes);
};

TEST_F(ARKitInstantTracking, ServesOneActiveTrackerAndForgetsItWhenRemoved) {
    EXPECT_EQ(module.getIdentifier(), "com.ovrix.tessel");
    EXPECT_TRUE(module.canAddActiveTracker());
    // One active tracker at a time: once set, no other can be added until it is reset.
    module.setActiveTracker(*tracker);
    EXPECT_FALSE(module.canAddActiveTracker());
    module.resetActiveTracker(*tracker);
    EXPECT_TRUE(module.canAddActiveTracker());

    InstantTrackerInternal other("com.ovrix.tessel", nullptr, nullptr);
    module.setActiveTracker(*tracker);
    // Removing a tracker that is not the active one leaves the active one in place.
    module.removeTracker(other);
    EXPECT_FALSE(module.canAddActiveTracker());
    module.removeTracker(*tracker);
    EXPECT_TRUE(module.canAddActiveTracker());
    // Added back so the fixture's destructor has a tracker to remove.
    module.addTracker(*tracker);
}

TEST_F(ARKitInstantTracking, BeforeAnyRotationTheInitializationPoseLooksStraightDown) {
    const auto before = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    const InstantState state = module.getInitializationState();
    const auto after = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    // No frame yet: frame id -1 and a timestamp read from the system clock in nanoseconds.
    EXPECT_EQ(state.frameId, -1);
    EXPECT_EQ(state.timestamp.timescale, 1000000000);
    // Bounded by clock reads taken around the call, with 1000 ns of slack below.
    EXPECT_GE(state.timestamp.timestamp, before - 1000);
    EXPECT_LE(state.timestamp.timestamp, after);
    ASSERT_EQ(state.instantTargetStates.size(), 1u);
    EXPECT_TRUE(state.planeStates.empty());
    const auto& target = state.instantTargetStates[0];
    EXPECT_FALSE(target.tracked);
    EXPECT_TRUE(matricesNear(target.modelMatrix, Matrix4(1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1)));
    EXPECT_TRUE(matricesNear(target.viewMatrix, Matrix4(1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1)));
}

TEST_F(ARKitInstantTracking, TheInitializationPoseFollowsRotationAndTheTrackersDeviceHeight) {
    Matrix4 rotation;
    // Rolled 30 degrees about z, then pitched -70 degrees about x.
    rotation.rotateZ(30.0f).rotateX(-70.0f);
    std::shared_ptr<float[]> values(new float[16]);
    std::copy(rotation.get(), rotation.get() + 16, values.get());
    module.deviceRotationEventAvailable(ovrix::sdk::DeviceRotationEvent(values));
    // A null event follows; the checks below show the earlier rotation stays in force.
    module.deviceRotationEventAvailable(ovrix::sdk::DeviceRotationEvent(nullptr));
    tracker->setDeviceHeightAboveGround(2.0f);

    // The expected view: translate by the height along z, apply the rotation, adjust in place with
    // calculateInstantTrackingPlaneFromSensors, transpose, and turn 180 degrees about x.
    const auto expectedView = [&rotation](float height) {
        Matrix4 plane;
        plane.translate(0, 0, height);
        plane *= rotation;
        keldra::calculateInstantTrackingPlaneFromSensors(plane.get(), 0.0);
        plane.transpose();
        return rotationX(180) * plane;
    };
    const InstantState state = module.getInitializationState();
    ASSERT_EQ(state.instantTargetStates.size(), 1u);
    EXPECT_TRUE(matricesNear(state.instantTargetStates[0].viewMatrix, expectedView(2.0f)));
    // Heights 2 and 1 give different views, so the check above does depend on the height.
    EXPECT_FALSE(matricesNear(expectedView(2.0f), expectedView(1.0f)));
    EXPECT_TRUE(matricesNear(state.instantTargetStates[0].modelMatrix, rotationX(90)));

    // A removed tracker's height no longer counts.
    module.removeTracker(*tracker);
    tracker->setDeviceHeightAboveGround(5.0f);
    EXPECT_TRUE(matricesNear(module.getInitializationState().instantTargetStates[0].viewMatrix, expectedView(2.0f)));
    module.addTracker(*tracker);
}

TEST_F(ARKitInstantTracking, TrackingStartsOnlyWithAPlaneAtTheImageCentre) {
    const CallStatus notStarted = module.canStartTracking();
    ASSERT_FALSE(notStarted.success);
    // Before any frame: 1007 in the instant tracking domain, wrapping the ARKit domain's 1001.
    EXPECT_EQ(notStarted.error.getCode(), 1007);
    EXPECT_EQ(notStarted.error.getDomain(), "com.ovrix.instant_tracking.ios");
    EXPECT_EQ(notStarted.error.getMessage(), "ARKit tracking can not be started.");
    ASSERT_NE(notStarted.error.getUnderlyingError(), nullptr);
    EXPECT_EQ(notStarted.error.getUnderlyingError()->getCode(), 1001);
    EXPECT_EQ(notStarted.error.getUnderlyingError()->getDomain(), "com.ovrix.arkit");
    EXPECT_FALSE(tracker->canStartTracking());
    // Asking the tracker to track anyway records a failure line instead of a state change.
    tracker->setActiveInstantTrackingState(InstantTrackingState::Tracking);

    FrameSetup noPlane;
    noPlane.hits.featurePoints = {translation(0, 0, -1)};
    show(noPlane);
    const CallStatus withoutPlane = module.canStartTracking();
    ASSERT_NE(withoutPlane.error.getUnderlyingError(), nullptr);
    // A feature point at the centre is not enough: the underlying error becomes 1002, "Could not
    // find a plane."
    EXPECT_EQ(withoutPlane.error.getUnderlyingError()->getCode(), 1002);
    EXPECT_EQ(withoutPlane.error.getUnderlyingError()->getMessage(), "Could not find a plane.");
    tracker->setActiveInstantTrackingState(InstantTrackingState::Tracking);

    // Each refused start is reported as 1006 over its cause, and no anchor is added to the
    // session.
    EXPECT_EQ(changes->lines, (std::vector<std::string>{
                                  "failed Tracking 1006 com.ovrix.instant_tracking.ios over 1001",
                                  "failed Tracking 1006 com.ovrix.instant_tracking.ios over 1002",
                              }));
    EXPECT_EQ(module.getActiveInstantTrackingState(), InstantTrackingState::Initializing);
    EXPECT_EQ(tracker->getActiveInstantTrackingState(), InstantTrackingState::Initializing);
    EXPECT_TRUE(session->arSession()->anchors().empty());

    // With a plane hit at the centre, both the module and the tracker allow a start.
    show(planeFrame(translation(0, -1, -2)));
    EXPECT_TRUE(module.canStartTracking().success);
    EXPECT_TRUE(tracker->canStartTracking());
}

TEST_F(ARKitInstantTracking, TheAnchorIsTurnedToTheCamerasHeadingOnThePlane) {
    struct Case {
        const char* name;
        simd_float4x4 planeAnchor;
        float cameraYaw;
        float adjustmentDegrees;
    };
    // The adjustment is camera yaw minus plane yaw, in degrees: 0.5 - 0 = 0.5 rad = 28.6479;
    // 0.5236 - 0.5236 = 0; 0 - (-0.25) = 0.25 rad = 14.3239. The third plane's translation does
    // not change the angle.
    const Case cases[] = {
        {"plane square to the world", matrix_identity_float4x4, 0.5f, 28.6479f},
        {"plane turned like the camera", turnedY(0.5235988f), 0.5235988f, 0.0f},
        {"plane turned, camera straight", turnedY(-0.25f, 3, 0, 1), 0.0f, 14.3239f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new module per case; the session is shared, so anchors are counted relative to
        // `anchorsBefore`.
        ARKitInstantTrackingPluginModule fresh(session, 0);
        FrameSetup setup = planeFrame(translation(0, -1, -2), c.cameraYaw);
        setup.hits.planeAnchor = c.planeAnchor;
        fresh.updateFrameData(1, makeFrame(setup));
        const std::size_t anchorsBefore = session->arSession()->anchors().size();
        std::vector<std::string> answers;
        const CallStatus status =
            fresh.changeInstantTrackingState(*tracker, InstantTrackingState::Tracking,
                                             [&answers](const CallStatus& s, InstantTrackingState state) {
                                                 answers.push_back(std::to_string(s.success) + " " +
                                                                   StateChanges::name(state));
                                             });
        // The start succeeds and the callback answers once, with success and Tracking.
        EXPECT_TRUE(status.success);
        EXPECT_EQ(answers, (std::vector<std::string>{"1 Tracking"}));
        const auto anchors = session->arSession()->anchors();
        ASSERT_EQ(anchors.size(), anchorsBefore + 1);
        // The new anchor sits at the plane hit's transform.
        EXPECT_TRUE(matricesNear(toMatrix4(anchors.back()->transform()), toMatrix4(translation(0, -1, -2))));

        fresh.updateFrameData(2, makeFrame(setup));
        const InstantState state = fresh.getTrackingState();
        ASSERT_EQ(state.instantTargetStates.size(), 1u);
        // The target's model is the hit translation turned about y by the case's adjustment.
        const Matrix4 expected = toMatrix4(translation(0, -1, -2)) * Matrix4().rotateY(c.adjustmentDegrees);
        EXPECT_TRUE(matricesNear(state.instantTargetStates[0].modelMatrix, expected, 1e-4f));
    }
}

TEST_F(ARKitInstantTracking, WhileTrackingEachFrameWithACameraPoseUpdatesTheTarget) {
    startTracking(planeFrame(translation(0, -1, -2), 0.5f));
    // Camera yaw 0.5 rad gives the 28.6479-degree turn, as in the anchor test.
    const Matrix4 model = toMatrix4(translation(0, -1, -2)) * Matrix4().rotateY(28.6479f);

    FrameSetup frame;
    frame.timestamp = 12.5;
    frame.camera->transform = translation(0, 0, 1);
    show(frame, 7);
    InstantState state;
    module.getTrackingState(state);
    EXPECT_EQ(state.frameId, 7);
    EXPECT_EQ(state.timestamp.timestamp, 12500000000);
    EXPECT_EQ(state.timestamp.timescale, 1000000000);
    ASSERT_EQ(state.instantTargetStates.size(), 1u);
    EXPECT_TRUE(state.planeStates.empty());
    EXPECT_TRUE(state.instantTargetStates[0].tracked);
    EXPECT_TRUE(matricesNear(state.instantTargetStates[0].modelMatrix, model, 1e-4f));
    // The view is the inverse of the camera pose: a camera at z = 1 gives a view translation of
    // -1.
    EXPECT_TRUE(matricesNear(state.instantTargetStates[0].viewMatrix, toMatrix4(translation(0, 0, -1))));

    struct Case {
        const char* name;
        std::optional<ARTrackingState> tracking;
        long frameId;
        long expectedFrameId;
    };
    // A not-available camera or no camera at all keeps the last update, id 7; limited and normal
    // tracking both update it.
    const Case cases[] = {
        {"not available keeps it", ARTrackingStateNotAvailable, 8, 7},
        {"no camera keeps it", std::nullopt, 9, 7},
        {"limited updates it", ARTrackingStateLimited, 10, 10},
        {"normal updates it", ARTrackingStateNormal, 11, 11},
    };
    for (const Case& c : cases) {
        FrameSetup next;
        next.timestamp = 13;
        if (c.tracking) {
            next.camera->trackingState = *c.tracking;
            next.camera->transform = translation(1, 0, 0);
        } else {
            next.camera.reset();
        }
        show(next, c.frameId);
        module.getTrackingState(state);
        EXPECT_EQ(state.frameId, c.expectedFrameId) << c.name;
        EXPECT_TRUE(state.instantTargetStates[0].tracked) << c.name;
    }
    // The last update came from a camera at x = 1, so the view moves by -1.
    EXPECT_TRUE(matricesNear(state.instantTargetStates[0].viewMatrix, toMatrix4(translation(-1, 0, 0))));

    // Back to initialising: the state keeps its last contents.
    tracker->setActiveInstantTrackingState(InstantTrackingState::Initializing);
    EXPECT_EQ(module.getActiveInstantTrackingState(), InstantTrackingState::Initializing);
    show(frame, 12);
    EXPECT_EQ(module.getTrackingState().frameId, 11);
    show(FrameSetup{}, 13);
    EXPECT_EQ(module.getTrackingState().frameId, 11);
    // Even a null frame is accepted and leaves frame id 11.
    module.updateFrameData(14, nullptr);
    EXPECT_EQ(module.getTrackingState().frameId, 11);
}

TEST_F(ARKitInstantTracking, PointCloudAndScreenPointsAreInTheAnchorsCoordinates) {
    // Starts non-empty so an empty result shows the callback ran.
    std::vector<Point3D<float>> cloud{{9, 9, 9}};
    const auto collect = [&cloud] {
        return [&cloud](const std::vector<Point3D<float>>& points) { cloud = points; };
    };
    bool hit = true;
    // Sentinels: the checks pass only if the callback overwrites them.
    Point3D<float> point{9, 9, 9};
    const auto convert = [&](ovrix::sdk::Point<float> screen) {
        module.convertScreenCoordinate(screen, [&](bool h, Point3D<float> p) {
            hit = h;
            point = p;
        });
    };

    FrameSetup frame = planeFrame(translation(0.5f, -1, -3));
    frame.hits.featurePoints = {translation(4, 4, 4)};
    frame.featurePoints = std::vector<simd_float3>{{1, -1, -2}, {0, -1, -2}};
    show(frame);
    module.requestCurrentPointCloud(collect());
    // Not tracking yet: the point cloud is empty and the screen point misses with a zero point.
    EXPECT_TRUE(cloud.empty());
    convert({10, 10});
    EXPECT_FALSE(hit);
    EXPECT_EQ(point.x, 0);
    EXPECT_EQ(point.z, 0);

    // Tracking with the anchor at (0, -1, -2); later points are measured from it.
    startTracking(planeFrame(translation(0, -1, -2)));
    show(frame);
    module.requestCurrentPointCloud(collect());
    ASSERT_EQ(cloud.size(), 2u);
    // Feature point (1, -1, -2) minus the anchor (0, -1, -2) is (1, 0, 0).
    EXPECT_NEAR(cloud[0].x, 1, 1e-6);
    EXPECT_NEAR(cloud[0].y, 0, 1e-6);
    EXPECT_NEAR(cloud[0].z, 0, 1e-6);
    EXPECT_NEAR(cloud[1].x, 0, 1e-6);

    convert({10, 10});
    EXPECT_TRUE(hit);
    // The plane hit at (0.5, -1, -3) lies at (0.5, 0, -1) from the anchor.
    EXPECT_NEAR(point.x, 0.5f, 1e-6);
    EXPECT_NEAR(point.y, 0, 1e-6);
    EXPECT_NEAR(point.z, -1, 1e-6);

    FrameSetup featureOnly;
    featureOnly.hits.featurePoints = {translation(1, 0, -2)};
    show(featureOnly);
    convert({10, 10});
    // Only a feature point hit, at (1, 0, -2): the screen point still hits, at (1, 1, 0) from the
    // anchor.
    EXPECT_TRUE(hit);
    EXPECT_NEAR(point.x, 1, 1e-6);
    EXPECT_NEAR(point.y, 1, 1e-6);
    module.requestCurrentPointCloud(collect());
    // This frame has no feature points, so the cloud comes back empty.
    EXPECT_TRUE(cloud.empty());

    show(FrameSetup{});
    convert({10, 10});
    // A frame with no hits at all misses.
    EXPECT_FALSE(hit);
    // Without a main screen the point cannot be normalised, so even a frame with hits misses.
    ovrix::compat::setMainScreen(std::nullopt);
    show(frame);
    convert({10, 10});
    EXPECT_FALSE(hit);
}

TEST_F(ARKitInstantTracking, ScreenPointsAreTurnedByTheCameraToSurfaceAngle) {
    ovrix::compat::setMainScreen(CGRectMake(0, 0, 100, 50), 2);
    startTracking(planeFrame(translation(0, -1, -2)));
    // With the 100 x 50 screen at scale 2, (40, 70) is (0.2, 0.7); at 90 degrees it becomes (0.7,
    // 0.8), as in the bridge tests.
    module.setCameraToSurfaceAngle(90);
    const auto frame = makeFrame(planeFrame(translation(0, -1, -2)));
    module.updateFrameData(2, frame);
    // With a null callback the query is still made on this frame.
    module.convertScreenCoordinate({40, 70}, nullptr);
    const auto queries = frame->hitTestQueries();
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_NEAR(queries[0].point.x, 0.7, 1e-6);
    EXPECT_NEAR(queries[0].point.y, 0.8, 1e-6);
    // One query, for planes only (type 16), since the frame has a plane hit.
    EXPECT_EQ(queries[0].types, 16u);
}

TEST_F(ARKitInstantTracking, SavingAndLoadingAreNotSupported) {
    std::vector<std::string> answers;
    module.saveCurrentScene(
        *tracker, "/tmp/x", [&answers](const std::string&) { answers.push_back("saved"); },
        [&answers](ovrix::sdk::Error& error) {
            answers.push_back(std::to_string(error.getCode()) + " " + error.getDomain() + " " + error.getMessage());
        });
    ovrix::universal_sdk::InstantTargetRestorationConfigurationInternal configuration;
    module.loadScene(
        *tracker, "/tmp/x", configuration, [&answers](const std::string&) { answers.push_back("loaded"); },
        [&answers](const ovrix::sdk::Error& error) {
            answers.push_back(std::to_string(error.getCode()) + " " +
                              (error.getUnderlyingError() == nullptr ? "alone" : "underlying"));
        });
    // Both calls fail at once with 1008; the load error carries no underlying error.
    EXPECT_EQ(answers, (std::vector<std::string>{
                           "1008 com.ovrix.instant_tracking.ios This functionality is not supported by ARKit",
                           "1008 alone"}));
    // Null callbacks: the test requires only that the call returns.
    module.saveCurrentScene(*tracker, "/tmp/x", nullptr, nullptr);
}

}  // namespace
