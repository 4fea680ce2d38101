/*
 * Tests the app-side instant tracking layer over fake SDK objects. The observer connector turns
 * core callbacks into delegate messages, with objects for the target, planes and initialization
 * poses. OXPlane converts hulls, and OXInstantTracker forwards settings, screen-point conversions,
 * point clouds, saves and loads. The configuration applies its steps in order, and NSValue sizes
 * type encodings. Poses and points come back turned by -90 degrees about x, so a core point (x, y,
 * z) arrives as (x, -z, y); convertedPose gives the matching matrix. InstantConnectorTest relinks
 * a fresh delegate, connector and tracker for each call of link, while InstantTrackerTest drives a
 * tracker that has no connector and reads core->calls.
 */
#include "api/tracking/InstantTrackerObserverConnector.h"
#include "api/tracking/OXDefaultConvexPlaneHullDataProvider.h"
#include "api/tracking/OXDefaultInstantTrackingPointCloudDataProvider.h"
#include "api/tracking/OXInitializationPose.h"
#include "api/tracking/OXInstantTarget.h"
#include "api/tracking/OXInstantTargetRestorationConfiguration.h"
#include "api/tracking/OXInstantTracker.h"
#include "api/tracking/OXInstantTrackerConfiguration.h"
#include "api/tracking/OXInstantTrackerDelegate.h"
#include "api/tracking/OXPlane.h"
#include "api/tracking/OXPlaneDetectionConfiguration.h"
#include "platform/compat/foundation/NSException.h"
#include "platform/compat/foundation/NSLog.h"
#include "platform/compat/foundation/NSURL.h"
#include "platform/compat/foundation/NSValue.h"
#include "platform/compat/uikit/UIScreen.h"
#include "tests/api/tracking/support/InstantTrackingFakes.h"
#include "tests/api/tracking/support/TrackingFakes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace ovrix::api::test {
namespace {

using ovrix::ios::InstantTrackerObserverConnector;
using ovrix::sdk::InstantTrackingState;

// Matches any captured log line that contains text as a substring.
bool instantLogged(const std::string& text) {
    const std::vector<std::string> lines = ovrix::compat::systemLogLines();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

// A null matrix gives an empty vector, so a test can compare without dereferencing null.
std::vector<float> instantMatrixValues(const float* matrix) {
    return matrix ? std::vector<float>(matrix, matrix + 16) : std::vector<float>();
}

// What the app's code would see of -90 degrees about x applied on the right of `pose`.
std::vector<float> convertedPose(const ovrix::sdk::Matrix4& pose) {
    return instantMatrixValues((pose * ovrix::sdk::Matrix4().rotateX(-90.0f)).get());
}

// One line per message, with the objects it carried.
class RecordingInstantDelegate : public OXInstantTrackerDelegate {
public:
    // Nine optional selectors are registered together, or none at all.
    explicit RecordingInstantDelegate(bool announcesOptional) {
        if (announcesOptional) {
            for (const char* selector :
                 {"instantTracker:didChangeState:", "instantTracker:didFailStateChange:",
                  "instantTracker:didFailStateChange:withError:", "instantTracker:didFailWithError:",
                  "instantTrackerDidStartTracking:", "instantTracker:didStartTracking:",
                  "instantTracker:didRecognizePlane:", "instantTracker:didTrackPlane:", "instantTracker:didLosePlane:"}) {
                addSelector(selector);
            }
        }
    }
    // The state arrives as a number; InstantTrackingState::Tracking is recorded as "state 1".
    void instantTrackerDidChangeState(OXInstantTracker* t, long state) override {
        add("state " + std::to_string(state), t);
    }
    void instantTrackerDidFailStateChange(OXInstantTracker* t, long state) override {
        add("failedState " + std::to_string(state), t);
    }
    // The variant that carries an error records the error's code as well, for example "failedState
    // 1 1005".
    void instantTracker(OXInstantTracker* t, long state, const NSError& error) override {
        add("failedState " + std::to_string(state) + " " + std::to_string(error.code()), t);
        errors.push_back(error);
    }
    void instantTracker(OXInstantTracker* t, const NSError& error) override {
        add("failed " + std::to_string(error.code()), t);
        errors.push_back(error);
    }
    void instantTracker(OXInstantTracker* t, std::shared_ptr<OXInitializationPose> pose) override {
        add("pose", t);
        poses.push_back(std::move(pose));
    }
    // There are two start messages, one without a target and one with it; a delegate that
    // announces both receives both.
    void instantTrackerDidStartTracking(OXInstantTracker* t) override { add("started", t); }
    void instantTrackerDidStartTracking(OXInstantTracker* t, std::shared_ptr<OXInstantTarget> target) override {
        add("startedWith", t);
        targets.push_back(std::move(target));
    }
    // Together with instantTrackerDidStopTracking, this is the only message a delegate that
    // announced nothing still receives.
    void instantTrackerDidTrack(OXInstantTracker* t, std::shared_ptr<OXInstantTarget> target) override {
        add("tracked", t);
        targets.push_back(std::move(target));
    }
    void instantTrackerDidStopTracking(OXInstantTracker* t) override { add("stopped", t); }
    void instantTrackerDidRecognizePlane(OXInstantTracker* t, std::shared_ptr<OXPlane> plane) override {
        add("planeRecognized", t);
        planes.push_back(std::move(plane));
    }
    void instantTrackerDidTrackPlane(OXInstantTracker* t, std::shared_ptr<OXPlane> plane) override {
        add("planeTracked", t);
        planes.push_back(std::move(plane));
    }
    void instantTrackerDidLosePlane(OXInstantTracker* t, std::shared_ptr<OXPlane> plane) override {
        add("planeLost", t);
        planes.push_back(std::move(plane));
    }

    // Only messages and senders stay index-aligned; errors, poses, targets and planes each grow
    // only with their own kind of message.
    void add(std::string line, OXInstantTracker* tracker) {
        messages.push_back(std::move(line));
        senders.push_back(tracker);
    }

    std::vector<std::string> messages;
    std::vector<OXInstantTracker*> senders;
    std::vector<NSError> errors;
    std::vector<std::shared_ptr<OXInitializationPose>> poses;
    std::vector<std::shared_ptr<OXInstantTarget>> targets;
    std::vector<std::shared_ptr<OXPlane>> planes;
};

// A connector over a recording delegate, linked to a tracker over a fake core.
class InstantConnectorTest : public ::testing::Test {
protected:
    void SetUp() override { ovrix::compat::clearSystemLog(); }
    void TearDown() override { ovrix::compat::clearSystemLog(); }

    // Builds new objects on each call, so a loop starts every pass empty. The tracker is linked
    // back into the connector after construction because each one needs the other.
    void link(bool announcesOptional) {
        delegate = std::make_shared<RecordingInstantDelegate>(announcesOptional);
        connector = std::make_shared<InstantTrackerObserverConnector>(delegate);
        tracker = std::make_shared<OXInstantTracker>(core, connector, std::make_shared<OXInstantTrackerConfiguration>());
        connector->setInstantTracker(tracker);
    }

    // The core is shared across every link of a test.
    std::shared_ptr<FakeInstantTracker> core = std::make_shared<FakeInstantTracker>();
    std::shared_ptr<RecordingInstantDelegate> delegate;
    std::shared_ptr<InstantTrackerObserverConnector> connector;
    std::shared_ptr<OXInstantTracker> tracker;
};

TEST_F(InstantConnectorTest, OptionalMessagesGoOnlyToDelegatesThatAnnouncedThem) {
    const ovrix::sdk::Error error(1005, "com.ovrix.instant_tracker", "busy", nullptr, true);
    FakeInstantTarget target;
    FakePlane plane;
    for (const bool announces : {false, true}) {
        SCOPED_TRACE(announces);
        link(announces);
        connector->changedState(InstantTrackingState::Tracking);
        connector->failedStateChange(InstantTrackingState::Tracking, error);
        connector->failedWithError(error);
        connector->startedTracking(target);
        connector->didTrack(target);
        connector->recognizedPlane(plane);
        connector->trackedPlane(plane);
        connector->lostPlane(plane);
        connector->stoppedTracking();
        // With announcing delegates, a failed state change yields two lines (without and with the
        // error), and a start yields both "started" and "startedWith".
        const std::vector<std::string> expected =
            announces ? std::vector<std::string>{"state 1", "failedState 1", "failedState 1 1005", "failed 1005",
                                                 "started", "startedWith", "tracked", "planeRecognized",
                                                 "planeTracked", "planeLost", "stopped"}
                      : std::vector<std::string>{"tracked", "stopped"};
        EXPECT_EQ(delegate->messages, expected);
        // Every recorded message names the tracker from the latest link as its sender.
        for (OXInstantTracker* sender : delegate->senders) {
            EXPECT_EQ(sender, tracker.get());
        }
    }
}

TEST_F(InstantConnectorTest, OneTargetObjectFromStartToStopWithEachFramesPoseAndTheProjection) {
    link(true);
    GLKMatrix4 projection{};
    projection.m[0] = 3.0f;
    // The projection is set before the start, so the target object is born with it.
    connector->setProjectionMatrix(projection);
    FakeInstantTarget target;
    target.pose = translation(1, 2, 3);
    connector->startedTracking(target);
    target.pose = translation(4, 5, 6);
    connector->didTrack(target);
    projection.m[0] = 7.0f;
    // A projection change reaches the live target object, which answers 7 on the next frame.
    connector->setProjectionMatrix(projection);
    connector->didTrack(target);
    connector->stoppedTracking();

    ASSERT_EQ(delegate->targets.size(), 3u);
    EXPECT_EQ(delegate->targets[0], delegate->targets[1]);
    EXPECT_EQ(delegate->targets[1], delegate->targets[2]);
    // The model view reflects the latest frame's pose, converted.
    EXPECT_EQ(instantMatrixValues(delegate->targets[2]->modelView()), convertedPose(translation(4, 5, 6)));
    EXPECT_EQ(delegate->targets[2]->projection()[0], 7.0f);
    EXPECT_EQ(delegate->targets[2]->modelViewProjection(), nullptr);

    // A new start makes a new object.
    connector->startedTracking(target);
    ASSERT_EQ(delegate->targets.size(), 4u);
    EXPECT_NE(delegate->targets[3], delegate->targets[0]);
    // A new start makes a new object, and it takes the projection current at that moment.
    EXPECT_EQ(delegate->targets[3]->projection()[0], 7.0f);
}

TEST_F(InstantConnectorTest, EveryInitializationPoseIsANewObjectWithTheConvertedPose) {
    link(false);
    FakeInitializationPose pose;
    pose.pose = translation(0, 1, 0);
    connector->changedInitializationPose(pose);
    connector->changedInitializationPose(pose);
    ASSERT_EQ(delegate->poses.size(), 2u);
    EXPECT_NE(delegate->poses[0], delegate->poses[1]);
    EXPECT_EQ(instantMatrixValues(delegate->poses[0]->modelView()), convertedPose(pose.pose));
    // No projection has been set since link, so the pose's projection is sixteen zeros.
    EXPECT_EQ(instantMatrixValues(delegate->poses[0]->projection()), std::vector<float>(16, 0.0f));
}

// Keeps the poses of chosen frames and only watches the others.
class KeepingPoseDelegate : public OXInstantTrackerDelegate {
public:
    explicit KeepingPoseDelegate(std::vector<bool> keep) : keep(std::move(keep)) {}
    void instantTracker(OXInstantTracker*, std::shared_ptr<OXInitializationPose> pose) override {
        watched.push_back(pose);
        // keep.at throws if more frames arrive than there are flags. A frame without a flag drops
        // its only owning pointer here, so its watched entry can expire.
        kept.push_back(keep.at(watched.size() - 1) ? std::move(pose) : nullptr);
    }
    void instantTrackerDidTrack(OXInstantTracker*, std::shared_ptr<OXInstantTarget>) override {}
    void instantTrackerDidStopTracking(OXInstantTracker*) override {}

    const std::vector<bool> keep;
    std::vector<std::weak_ptr<OXInitializationPose>> watched;
    std::vector<std::shared_ptr<OXInitializationPose>> kept;
};

// The connector makes each frame's pose in memory of poses the app let go: a kept pose must never
// change, and a released one must stay gone for weak references.
TEST(InstantConnectorPoses, KeptPosesKeepTheirValuesAndReleasedOnesStayGone) {
    // Ten frames, kept and released in an uneven pattern.
    const std::vector<bool> keep = {false, true, true, false, false, true, false, false, false, true};
    auto delegate = std::make_shared<KeepingPoseDelegate>(keep);
    auto connector = std::make_shared<InstantTrackerObserverConnector>(delegate);
    FakeInitializationPose pose;
    for (std::size_t frame = 0; frame < keep.size(); ++frame) {
        GLKMatrix4 projection;
        // Every element of the projection equals the frame number, so each kept pose shows which
        // frame's projection it received.
        std::fill(std::begin(projection.m), std::end(projection.m), static_cast<float>(frame));
        connector->setProjectionMatrix(projection);
        pose.pose = translation(static_cast<float>(frame), 1, -2);
        connector->changedInitializationPose(pose);
    }
    // Kept poses outlive the connector that made them.
    connector.reset();
    ASSERT_EQ(delegate->watched.size(), keep.size());
    for (std::size_t frame = 0; frame < keep.size(); ++frame) {
        SCOPED_TRACE(frame);
        if (!keep[frame]) {
            // A released pose must be gone, not held by the connector.
            EXPECT_TRUE(delegate->watched[frame].expired());
            continue;
        }
        const std::shared_ptr<OXInitializationPose>& kept = delegate->kept[frame];
        ASSERT_NE(kept, nullptr);
        // A kept pose still shows its own frame's pose and projection, even though later poses
        // were made after others were released.
        EXPECT_EQ(instantMatrixValues(kept->modelView()),
                  convertedPose(translation(static_cast<float>(frame), 1, -2)));
        EXPECT_EQ(instantMatrixValues(kept->projection()), std::vector<float>(16, static_cast<float>(frame)));
        EXPECT_EQ(kept->modelViewProjection(), nullptr);
    }
}

TEST_F(InstantConnectorTest, ReportsItCannotPlaceAreLoggedAndChangeNothing) {
    link(true);
    FakeInstantTarget first;
    FakeInstantTarget second;
    FakePlane unknown;
    // There is no started target yet, so tracking or stopping finds no target to report and sends
    // nothing.
    connector->didTrack(first);
    connector->stoppedTracking();
    connector->trackedPlane(unknown);
    connector->lostPlane(unknown);
    EXPECT_TRUE(delegate->messages.empty());
    EXPECT_TRUE(instantLogged("Unable to find a cpp instant target in map or multiple cpp instant targets found."));
    // A plane that was never recognized cannot be tracked or lost; both attempts only log.
    EXPECT_TRUE(instantLogged("Unable to match cpp plane to objc plane"));

    // A second start replaces the first target: tracking goes on with the new object.
    connector->startedTracking(first);
    connector->startedTracking(second);
    connector->didTrack(second);
    ASSERT_EQ(delegate->targets.size(), 3u);
    // targets[0] is the first start and targets[1] the second; the track that follows carries the
    // second object, targets[2].
    EXPECT_NE(delegate->targets[0], delegate->targets[1]);
    EXPECT_EQ(delegate->targets[1], delegate->targets[2]);
}

TEST_F(InstantConnectorTest, ErrorsCarryDescriptionsAndTheirChainUnderTheUnderlyingKey) {
    link(true);
    auto cause = std::make_unique<ovrix::sdk::Error>(2, "com.ovrix.io", "disk", nullptr, true);
    const ovrix::sdk::Error error(1002, "com.ovrix.instant_tracker", "Unable to save", std::move(cause), true);
    connector->failedWithError(error);
    ASSERT_EQ(delegate->errors.size(), 1u);
    const NSError& converted = delegate->errors[0];
    EXPECT_EQ(converted.domain(), "com.ovrix.instant_tracker");
    // The top error's description is the core error's own description text.
    EXPECT_EQ(converted.localizedDescription(), error.getDescription());
    const NSError* underlying = converted.userInfo().objectOfTypeForKey<NSError>(NSUnderlyingErrorKey);
    ASSERT_NE(underlying, nullptr);
    EXPECT_EQ(underlying->code(), 2);
    EXPECT_EQ(underlying->domain(), "com.ovrix.io");
    // The cause gets a formatted description, "code: 2, domain: ..., message: ...".
    EXPECT_EQ(underlying->localizedDescription(), "code: 2, domain: \"com.ovrix.io\", message: \"disk\"");
    // The cause had no cause of its own, so the chain stops there.
    EXPECT_EQ(underlying->userInfo().objectForKey(NSUnderlyingErrorKey), nullptr);
}

TEST_F(InstantConnectorTest, PlanesAnswerFromTheCoreThenKeepTheirLastValuesAfterTheirLoss) {
    link(true);
    auto plane = std::make_unique<FakePlane>();
    plane->uniqueId = 42;
    plane->type = ovrix::sdk::PlaneType::Vertical;
    plane->extentX = {-0.5f, 0.75f};
    plane->hull = {{1, 2}, {3, 4}, {5, 6}};
    plane->pose = translation(1, 0, 0);
    // The plane is recognized at x = 1 and then tracked at x = 2 with a new extentY; the object
    // must show the values seen last.
    connector->recognizedPlane(*plane);
    plane->pose = translation(2, 0, 0);
    plane->extentY = {-3.0f, 4.0f};
    connector->trackedPlane(*plane);
    connector->lostPlane(*plane);
    plane.reset();  // the SDK's plane goes after its loss

    ASSERT_EQ(delegate->planes.size(), 3u);
    const std::shared_ptr<OXPlane> object = delegate->planes[0];
    EXPECT_EQ(delegate->planes[1], object);
    EXPECT_EQ(delegate->planes[2], object);
    // The object keeps the last converted pose and values after the SDK's plane is deleted.
    EXPECT_EQ(instantMatrixValues(object->matrix()), convertedPose(translation(2, 0, 0)));
    EXPECT_EQ(object->uniqueId(), 42);
    // PlaneType::Vertical is reported as 2.
    EXPECT_EQ(object->type(), 2u);
    EXPECT_EQ(object->extentX().min, -0.5f);
    EXPECT_EQ(object->extentX().max, 0.75f);
    EXPECT_EQ(object->extentY().max, 4.0f);
    const OXPoint2D* points = nullptr;
    unsigned long count = 0;
    object->convexHullPoints(&points, &count);
    ASSERT_EQ(count, 3u);
    // The hull comes back in reverse order with y negated: (1,2), (3,4), (5,6) become (5,-6),
    // (3,-4), (1,-2).
    EXPECT_EQ(points[0].x, 5.0f);
    EXPECT_EQ(points[0].y, -6.0f);
    EXPECT_EQ(points[2].x, 1.0f);
    EXPECT_EQ(points[2].y, -2.0f);
}

// Losing a plane removes it from the map even when the delegate does not take the planeLost
// message.
TEST_F(InstantConnectorTest, ALostPlaneLeavesTheMapWithoutTheOptionalMessage) {
    link(false);
    FakePlane plane;
    connector->recognizedPlane(plane);
    connector->lostPlane(plane);
    EXPECT_FALSE(instantLogged("Unable to match cpp plane to objc plane"));
    connector->trackedPlane(plane);
    // The plane has already left the map, so tracking it now logs a mismatch.
    EXPECT_TRUE(instantLogged("Unable to match cpp plane to objc plane"));
}

TEST(OXPlane, HullsAreTurnedForTheScreenOrRawThroughProviders) {
    FakePlane core;
    core.type = static_cast<ovrix::sdk::PlaneType>(7);
    OXPlane plane(&core, nullptr);
    // An unknown plane type, here 7, is reported as 0.
    EXPECT_EQ(plane.type(), 0u);
    EXPECT_EQ(plane.matrix(), nullptr);

    // points starts non-null and count starts at 99, so the test sees that both are overwritten
    // for an empty hull.
    const OXPoint2D* points = reinterpret_cast<const OXPoint2D*>(&core);
    unsigned long count = 99;
    plane.convexHullPoints(&points, &count);  // an empty hull
    EXPECT_EQ(points, nullptr);
    EXPECT_EQ(count, 0u);
    // A null count pointer is accepted without writing anything.
    plane.convexHullPoints(&points, nullptr);  // nothing to write to

    core.hull = {{1, 2}, {3, 4}, {5, 6}};
    plane.convexHullPoints(&points, &count);
    ASSERT_EQ(count, 3u);
    const std::vector<float> turned{points[0].x, points[0].y, points[1].x, points[1].y, points[2].x, points[2].y};
    // Turned for the screen, the points come back reversed with y negated.
    EXPECT_EQ(turned, (std::vector<float>{5, -6, 3, -4, 1, -2}));

    std::vector<float> raw;
    plane.requestConvexHull(OXDefaultConvexPlaneHullDataProvider::convexHullDataProviderWithCompletionHandler(
        [&raw](const NSArray& values) {
            for (const id& value : values) {
                const NSValue& boxed = std::any_cast<const NSValue&>(value);
                EXPECT_STREQ(boxed.objCType(), "{OXPoint2D=ff}");
                OXPoint2D point;
                boxed.getValue(&point, sizeof point);
                raw.push_back(point.x);
                raw.push_back(point.y);
            }
        }));
    EXPECT_EQ(raw, (std::vector<float>{1, 2, 3, 4, 5, 6}));
    // The base provider takes the hull and does nothing; nil is skipped.
    plane.requestConvexHull(std::make_shared<OXConvexPlaneHullDataProvider>());
    plane.requestConvexHull(nullptr);
}

// The instant tracker over a fake core.
class InstantTrackerTest : public ::testing::Test {
protected:
    // One test sets a main screen with scale 3, so the default screen is restored after each test.
    void TearDown() override { ovrix::compat::resetMainScreen(); }

    std::shared_ptr<FakeInstantTracker> core = std::make_shared<FakeInstantTracker>();
    // This tracker has no connector, so no delegate messages are involved.
    OXInstantTracker tracker{core, nullptr, std::make_shared<OXInstantTrackerConfiguration>()};
};

// The bounds -360 and 360 are accepted. Anything beyond them, NaN or infinity throws
// NSRangeException before the core is called.
TEST_F(InstantTrackerTest, OrientationsOutsideAFullTurnRaiseAndLeaveTheCoreAlone) {
    tracker.setTrackingPlaneOrientation(-360.0f);
    tracker.setTrackingPlaneOrientation(360.0f);
    EXPECT_EQ(core->calls, (std::vector<std::string>{"setTrackingPlaneOrientation -360.000000",
                                                      "setTrackingPlaneOrientation 360.000000"}));
    for (const float bad : {360.5f, -360.5f, std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(bad);
        try {
            tracker.setTrackingPlaneOrientation(bad);
            ADD_FAILURE() << "no exception";
        } catch (const NSException& exception) {
            EXPECT_EQ(exception.name(), NSRangeException);
            EXPECT_EQ(exception.reason(),
                      "The orientation of the instant tracking plane must be a value between 360 and -360.");
        }
    }
    // Only the two in-range orientations reached the core.
    EXPECT_EQ(core->calls.size(), 2u);
}

TEST_F(InstantTrackerTest, StatesAndHeightsReachTheCore) {
    // 5 and -1 both arrive as state 1; only 0 passes through as 0.
    tracker.setActiveInstantTrackingState(5);
    tracker.setActiveInstantTrackingState(0);
    tracker.setActiveInstantTrackingState(-1);
    tracker.setDeviceHeightAboveGround(1.25f);
    EXPECT_EQ(core->calls, (std::vector<std::string>{"setActiveInstantTrackingState 1", "setActiveInstantTrackingState 0",
                                                      "setActiveInstantTrackingState 1",
                                                      "setDeviceHeightAboveGround 1.250000"}));
    core->startable = true;
    EXPECT_TRUE(tracker.canStartTracking());
    EXPECT_TRUE(tracker.enabled());
}

TEST_F(InstantTrackerTest, ScreenPointsGoInPixelsAndComeBackTurnedIntoTheAppsSpace) {
    core->corePoint = {1, 2, 3};
    std::vector<float> completed;
    bool found = false;
    tracker.convertScreenCoordinatetoPointCloudCoordinate(CGPoint{10, 20}, [&](bool isFound, const OXPoint3D* point) {
        found = isFound;
        completed = {point->x, point->y, point->z};
    });
    // The point (10, 20) reaches the core as (20, 40), doubled into pixels by the default screen's
    // scale.
    EXPECT_EQ(core->calls.back(), "convert 20.000000 40.000000");
    EXPECT_TRUE(found);
    ASSERT_EQ(completed.size(), 3u);
    // The core point (1, 2, 3) comes back as (1, -3, 2).
    EXPECT_FLOAT_EQ(completed[0], 1.0f);
    EXPECT_NEAR(completed[1], -3.0f, 1e-5f);
    EXPECT_NEAR(completed[2], 2.0f, 1e-5f);

    ovrix::compat::setMainScreen(CGRect{{0, 0}, {100, 100}}, 3.0);
    OXPoint3D succeeded{};
    tracker.convertScreenCoordinatetoPointCloudCoordinate(
        CGPoint{1, 2}, [&](OXPoint3D point) { succeeded = point; },
        [](const NSError&) { ADD_FAILURE() << "no error expected"; });
    // With scale 3, the point (1, 2) reaches the core as (3, 6).
    EXPECT_EQ(core->calls.back(), "convert 3.000000 6.000000");
    EXPECT_NEAR(succeeded.y, -3.0f, 1e-5f);
    EXPECT_NEAR(succeeded.z, 2.0f, 1e-5f);
}

TEST_F(InstantTrackerTest, NoPointFoundAnswersNoOrError1009) {
    core->found = false;
    bool answered = false;
    bool found = true;
    tracker.convertScreenCoordinatetoPointCloudCoordinate(CGPoint{1, 1}, [&](bool isFound, const OXPoint3D* point) {
        answered = point != nullptr;
        found = isFound;
    });
    // The completion receives a non-null point even when none was found, with found set to false.
    EXPECT_TRUE(answered);
    EXPECT_FALSE(found);
    std::vector<NSError> errors;
    tracker.convertScreenCoordinatetoPointCloudCoordinate(
        CGPoint{1, 1}, [](OXPoint3D) { ADD_FAILURE() << "no point expected"; },
        [&](const NSError& error) { errors.push_back(error); });
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].domain(), "com.ovrix.instant_tracker.ios");
    EXPECT_EQ(errors[0].code(), 1009);
    // The not-found error carries the code 1009 in the iOS domain and an empty userInfo.
    EXPECT_EQ(errors[0].userInfo().count(), 0u);
    // Nil blocks are skipped, as is a nil queue.
    tracker.convertScreenCoordinatetoPointCloudCoordinate(CGPoint{1, 1}, nullptr);
    tracker.convertScreenCoordinatetoPointCloudCoordinate(CGPoint{1, 1}, nullptr, nullptr);
    tracker.convertScreenCoordinate(CGPoint{1, 1}, nullptr, [](bool, const OXPoint3D*) { ADD_FAILURE(); });
    EXPECT_EQ(core->calls.size(), 3u);
}

// Every conversion reaches its block: one the SDK's tracker lets go of unanswered (it refuses a
// conversion while initializing, and tells the delegate why) gets no point at once; one it keeps
// is answered when it answers, once.
TEST_F(InstantTrackerTest, EveryConversionIsAnsweredOnceAlsoWhenTheTrackerLetsItGo) {
    struct Answers {
        std::vector<bool> completions;
        int points = 0;
        std::vector<NSError> errors;
    };
    // Makes one conversion of each style: a completion with a found flag, and separate success and
    // failure blocks.
    const auto ask = [this](Answers& answers) {
        tracker.convertScreenCoordinatetoPointCloudCoordinate(
            CGPoint{1, 1}, [&answers](bool found, const OXPoint3D* point) {
                EXPECT_NE(point, nullptr);
                answers.completions.push_back(found);
            });
        tracker.convertScreenCoordinatetoPointCloudCoordinate(
            CGPoint{1, 1}, [&answers](OXPoint3D) { ++answers.points; },
            [&answers](const NSError& error) { answers.errors.push_back(error); });
    };

    // The core lets both conversions go without answering. The completion then gets false once,
    // and the other style gets error 1009 and no point.
    core->answersConversions = false;
    Answers refused;
    ask(refused);
    EXPECT_EQ(core->calls.size(), 2u) << "each conversion reached the SDK's tracker";
    EXPECT_EQ(refused.completions, std::vector<bool>{false});
    EXPECT_EQ(refused.points, 0);
    ASSERT_EQ(refused.errors.size(), 1u);
    EXPECT_EQ(refused.errors[0].domain(), "com.ovrix.instant_tracker.ios");
    EXPECT_EQ(refused.errors[0].code(), 1009);

    // Now the core stores the callbacks and answers later; nothing may reach the blocks before it
    // does.
    core->keepsUnanswered = true;
    Answers kept;
    ask(kept);
    EXPECT_TRUE(kept.completions.empty()) << "a conversion the tracker keeps waits for its answer";
    EXPECT_TRUE(kept.errors.empty());
    ASSERT_EQ(core->unanswered.size(), 2u);
    core->corePoint = {1, 2, 3};
    for (const auto& callback : core->unanswered) {
        callback(true, core->corePoint);
        // Only the first answer from each stored callback is passed on, so completions holds a
        // single true and points is 1.
        callback(false, core->corePoint);  // a second answer is not passed on
    }
    core->unanswered.clear();
    EXPECT_EQ(kept.completions, std::vector<bool>{true});
    EXPECT_EQ(kept.points, 1);
    EXPECT_TRUE(kept.errors.empty());
}

TEST_F(InstantTrackerTest, PointCloudsArriveTurnedAndInOrderThroughProviders) {
    struct Case {
        std::vector<ovrix::sdk::Point3D<float>> cloud;
        std::vector<float> expected;
    };
    // The cloud (1,2,3), (4,5,6) comes back as (1,-3,2), (4,-6,5). An empty cloud is still
    // delivered, with no points in it.
    for (const Case& c : {Case{{{1, 2, 3}, {4, 5, 6}}, {1, -3, 2, 4, -6, 5}}, Case{{}, {}}}) {
        core->cloud = c.cloud;
        std::vector<float> values;
        bool delivered = false;
        tracker.requestCurrentPointCloudRepresentedThroughDataProvider(
            OXDefaultInstantTrackingPointCloudDataProvider::pointCloudDataProviderWithCompletionHandler(
                [&](const NSArray& points) {
                    delivered = true;
                    for (const id& value : points) {
                        const NSValue& boxed = std::any_cast<const NSValue&>(value);
                        EXPECT_STREQ(boxed.objCType(), "{OXPoint3D=fff}");
                        OXPoint3D point;
                        boxed.getValue(&point, sizeof point);
                        values.insert(values.end(), {point.x, point.y, point.z});
                    }
                }));
        EXPECT_TRUE(delivered);
        ASSERT_EQ(values.size(), c.expected.size());
        for (size_t i = 0; i < values.size(); ++i) {
            EXPECT_NEAR(values[i], c.expected[i], 1e-5f) << i;
        }
    }
}

TEST_F(InstantTrackerTest, SavesAndLoadsAnswerWithTheCoresTextOrItsError) {
    const auto url = NSURL::fileURLWithPath("/tmp/scene.ovrix");
    std::vector<std::string> answers;
    std::vector<NSError> errors;
    auto success = [&](const std::string& text) { answers.push_back(text); };
    auto failure = [&](const NSError& error) { errors.push_back(error); };
    core->answer = "saved";
    tracker.saveCurrentInstantTargetWithSceneName(url, success, failure);
    // A nil URL still reaches the core, as an empty path: "save ".
    tracker.saveCurrentInstantTargetWithSceneName(nullptr, success, failure);
    EXPECT_EQ(answers, (std::vector<std::string>{"saved", "saved"}));
    EXPECT_EQ(core->calls[0], "save /tmp/scene.ovrix");
    EXPECT_EQ(core->calls[1], "save ");

    // From here on the core fails, so both the save and the load report errors.
    core->failure = ovrix::sdk::Error(1002, "com.ovrix.instant_tracker", "Unable to save the map.", nullptr, true);
    tracker.saveCurrentInstantTargetWithSceneName(url, success, failure);
    tracker.loadExistingInstantTargetWithTargetCollectionResource(nullptr, nullptr, success, failure);
    ASSERT_EQ(errors.size(), 2u);
    for (const NSError& error : errors) {
        EXPECT_EQ(error.domain(), "com.ovrix.instant_tracker");
        EXPECT_EQ(error.code(), 1002);
        EXPECT_EQ(error.userInfo().count(), 1u);
    }
    // The save error's description is the formatted full text, while the load error's description
    // is the bare message.
    EXPECT_EQ(errors[0].localizedDescription(),
              "code: 1002, domain: \"com.ovrix.instant_tracker\", message: \"Unable to save the map.\"");
    EXPECT_EQ(errors[1].localizedDescription(), "Unable to save the map.");
}

TEST_F(InstantTrackerTest, RestorationPoliciesReachTheCore) {
    struct Case {
        bool block;
        NSInteger policy;
        std::string expected;
    };
    // Policies 1 and 0 pass through; 7 arrives as 1, and a missing block also gives 1.
    for (const Case& c : {Case{true, 1, "setInstantTargetExpansionPolicy 1"},
                          Case{true, 0, "setInstantTargetExpansionPolicy 0"},
                          Case{true, 7, "setInstantTargetExpansionPolicy 1"},
                          Case{false, 0, "setInstantTargetExpansionPolicy 1"}}) {
        core->calls.clear();
        OXInstantTracker::RestorationBlock block;
        if (c.block) {
            block = [policy = c.policy](OXInstantTargetRestorationConfiguration& configuration) {
                configuration.setInstantTargetExpansionPolicy(policy);
            };
        }
        tracker.loadExistingInstantTargetWithTargetCollectionResource(nullptr, block, nullptr, nullptr);
        // A null resource reaches the core as "load none", and the policy follows it.
        EXPECT_EQ(core->calls, (std::vector<std::string>{"load none", c.expected})) << c.policy;
    }
}

TEST(OXInstantTrackerConfiguration, AppliesInOrderWithPlaneDetectionOnlyWhenEnabled) {
    OXInstantTrackerConfiguration configuration;
    FakeInstantTrackerConfiguration core;
    configuration.applyToUnderlyingInstantTrackerConfiguration(core);
    // These are the default steps, in order; plane detection adds nothing until it is enabled.
    EXPECT_EQ(core.calls, (std::vector<std::string>{"TESSEL 1", "height 1.400000", "orientation 0.000000",
                                                     "efficiency 0"}));

    configuration.enablePlaneDetection([](OXPlaneDetectionConfiguration& planes) {
        // The filter 1 | 2 is sent as 3.
        planes.setPlaneFilter(1 | 2);
        planes.setEnableConvexHull(true);
    });
    core.calls.clear();
    configuration.applyToUnderlyingInstantTrackerConfiguration(core);
    EXPECT_EQ(core.calls, (std::vector<std::string>{"TESSEL 1", "height 1.400000", "orientation 0.000000",
                                                     "efficiency 0", "enablePlaneDetection", "planeFilter 3",
                                                     "enableConvexHull"}));

    // A nil block turns detection on with the defaults.
    configuration.enablePlaneDetection(nullptr);
    core.calls.clear();
    configuration.applyToUnderlyingInstantTrackerConfiguration(core);
    // A nil block still enables detection, and the filter falls back to 0.
    EXPECT_EQ(core.calls.back(), "planeFilter 0");
}

TEST(NSValue, KeepsTheBytesItsEncodingSizes) {
    const OXPoint3D point{1.5f, -2.0f, 3.25f};
    const NSValue value = NSValue::valueWithBytes(&point, "{OXPoint3D=fff}");
    // The stored size comes from the encoding, 12 bytes for three floats, not from the caller.
    EXPECT_EQ(value.size(), sizeof(OXPoint3D));
    OXPoint3D back;
    value.getValue(&back, sizeof back);
    EXPECT_EQ(back.x, 1.5f);
    EXPECT_EQ(back.z, 3.25f);
    // Reading into fewer bytes than the stored size throws.
    EXPECT_THROW(value.getValue(&back, 4), NSException);

    struct Case {
        const char* type;
        size_t size;
    };
    // "{A=cd}" places the double at offset 8, giving 16. "{A=c{B=ci}}" places the inner struct,
    // aligned to 4, at offset 4, giving 12.
    for (const Case& c : {Case{"f", 4}, Case{"d", 8}, Case{"{OXPoint2D=ff}", 8}, Case{"{A=cd}", 16},
                          Case{"{A=c{B=ci}}", 12}, Case{"^{OXPoint3D=fff}", sizeof(void*)}, Case{"q", 8}}) {
        EXPECT_EQ(NSValue::sizeOfEncoding(c.type), c.size) << c.type;
    }
    // These fail on an empty string, an unknown code, an unclosed or misnamed struct, two types
    // outside a struct, an extra brace, and a pointer with no type.
    for (const char* bad : {"", "x", "{A=ff", "{A}", "ff", "{A=f}}", "^"}) {
        EXPECT_THROW(NSValue::sizeOfEncoding(bad), NSException) << bad;
    }
    // A null byte pointer or a null encoding throws instead of producing a value.
    EXPECT_THROW(NSValue::valueWithBytes(nullptr, "f"), NSException);
    EXPECT_THROW(NSValue::valueWithBytes(&point, nullptr), NSException);
}

}  // namespace
}  // namespace ovrix::api::test
