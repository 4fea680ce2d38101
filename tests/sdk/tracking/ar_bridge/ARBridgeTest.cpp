#include "sdk/tracking/ar_bridge/ARBridge.h"

#include "sdk/tracking/ar_bridge/ARBridgeInternal.h"
#include "tests/sdk/tracking/support/ScriptedARBridgePlugin.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ovrix::sdk::test {
namespace {

using universal_sdk::ARBridgeConfigurationInternal;
using universal_sdk::ARBridgeInternal;
using Install = ScriptedARBridgeModule::Install;

constexpr const char* kPoseNotSupported =
    "Could not retrieve tracked camera pose because native AR functionalities are not supported in the first place.";
constexpr const char* kPoseNotInitialized =
    "Could not retrieve tracked camera pose because the AR session hasn't been initialized yet.";
constexpr const char* kRaycastNotInitialized =
    "Could not perform raycast because the AR session hasn't been initialized yet.";
constexpr const char* kRaycastNotSupported =
    "Could not perform raycast because native AR functionalities are not supported in the first place.";
constexpr const char* kRaycastNotTracking =
    "Could not perform raycast because the AR session isn't tracking yet or only tracking in a limited capacity. "
    "The raycast shall only be performed in a full tracking state.";
constexpr const char* kResetNotSupported =
    "Could not reset the AR session because native AR functionalities are not supported in the first place.";

class RecordingBridgeObserver : public ARBridgeObserver {
public:
    void changedSessionState(ARBridgeSessionState state) override { states.push_back(state); }
    void failedWithError(const Error& error) override { errors.push_back(error); }

    std::vector<ARBridgeSessionState> states;
    std::vector<Error> errors;
};

// A bridge over a plug-in (or none), with a recording observer.
struct BridgeUnderTest {
    explicit BridgeUnderTest(std::shared_ptr<ScriptedARBridgePlugin> arPlugin,
                             std::shared_ptr<RecordingBridgeObserver> recorder = std::make_shared<RecordingBridgeObserver>())
        : plugin(std::move(arPlugin)),
          observer(std::move(recorder)),
          bridge(std::make_unique<ARBridgeInternal>(plugin, std::make_shared<ARBridgeConfigurationInternal>(),
                                                    observer)) {}
    BridgeUnderTest() : BridgeUnderTest(std::make_shared<ScriptedARBridgePlugin>()) {}

    ScriptedARBridgeModule& module() { return *plugin->module(); }

    std::shared_ptr<ScriptedARBridgePlugin> plugin;
    std::shared_ptr<RecordingBridgeObserver> observer;
    std::unique_ptr<ARBridgeInternal> bridge;
};

std::vector<float> valuesOf(const Matrix4& matrix) {
    return std::vector<float>(matrix.get(), matrix.get() + 16);
}

Matrix4 movedPose() {
    Matrix4 pose;
    pose.rotateY(30.0f).translate(1.0f, 2.0f, 3.0f);
    return pose;
}

ARBridgeSessionState state(int value) {
    return static_cast<ARBridgeSessionState>(value);
}

bool logged(const ovrix::test::LogCapture& log, const std::string& message) {
    for (const std::string& line : log.lines()) {
        if (line.find(message) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// One failure: in the returned status, once to the observer (the same error) and in the log.
void expectFailure(const CallStatus& status, const RecordingBridgeObserver& observer, size_t errorsBefore,
                   const ovrix::test::LogCapture& log, int code, const std::string& message) {
    EXPECT_FALSE(status.success);
    EXPECT_EQ(status.error.getCode(), code);
    EXPECT_EQ(status.error.getDomain(), "com.ovrix.arbridge");
    EXPECT_EQ(status.error.getMessage(), message);
    EXPECT_EQ(status.error.getUnderlyingError(), nullptr);
    ASSERT_EQ(observer.errors.size(), errorsBefore + 1);
    EXPECT_EQ(observer.errors.back().getCode(), code);
    EXPECT_EQ(observer.errors.back().getDomain(), "com.ovrix.arbridge");
    EXPECT_EQ(observer.errors.back().getMessage(), message);
    EXPECT_TRUE(logged(log, message));
}

// A state outside 0-7 (a newer platform's) counts as limited tracking.
struct StateCase {
    int state;
    int code;  // 0: the module's answer
    const char* message;
};

TEST(ARBridge, TrackedCameraPoseInEverySessionState) {
    const StateCase cases[] = {
        {0, 1003, kPoseNotInitialized}, {1, 1002, kPoseNotSupported}, {2, 0, ""}, {3, 0, ""}, {4, 0, ""},
        {5, 0, ""}, {6, 0, ""}, {7, 0, ""}, {8, 0, ""}, {-1, 0, ""},
    };
    BridgeUnderTest fixture;
    ScriptedARBridgeModule& module = fixture.module();
    module.pose = CallValue<Matrix4>::SuccessCallValue(movedPose());
    for (const StateCase& c : cases) {
        SCOPED_TRACE(c.state);
        ovrix::test::LogCapture log;
        module.sessionState = state(c.state);
        const size_t errorsBefore = fixture.observer->errors.size();
        const int callsBefore = module.poseCalls;

        const CallValue<Matrix4> pose = fixture.bridge->getTrackedCameraPose();
        if (c.code == 0) {
            EXPECT_TRUE(pose.status.success);
            EXPECT_EQ(valuesOf(pose.value), valuesOf(movedPose()));
            EXPECT_EQ(module.poseCalls, callsBefore + 1);
            EXPECT_EQ(fixture.observer->errors.size(), errorsBefore);
        } else {
            expectFailure(pose.status, *fixture.observer, errorsBefore, log, c.code, c.message);
            EXPECT_EQ(valuesOf(pose.value), valuesOf(Matrix4()));
            EXPECT_EQ(module.poseCalls, callsBefore);
        }
    }

    // The module's own failure is handed on as it is; the bridge reports nothing of it.
    module.sessionState = ARBridgeSessionState::LimitedExcessiveMotion;
    module.pose = CallValue<Matrix4>{movedPose(), CallStatus::Failure(Error(7, "platform", "no frame", nullptr, true))};
    const size_t errorsBefore = fixture.observer->errors.size();
    const CallValue<Matrix4> pose = fixture.bridge->getTrackedCameraPose();
    EXPECT_FALSE(pose.status.success);
    EXPECT_EQ(pose.status.error.getCode(), 7);
    EXPECT_EQ(pose.status.error.getMessage(), "no frame");
    EXPECT_EQ(valuesOf(pose.value), valuesOf(movedPose()));
    EXPECT_EQ(fixture.observer->errors.size(), errorsBefore);
}

TEST(ARBridge, RaycastInEverySessionState) {
    const StateCase cases[] = {
        {0, 1003, kRaycastNotInitialized}, {1, 1002, kRaycastNotSupported}, {2, 1003, kRaycastNotInitialized},
        {3, 1001, kRaycastNotTracking},    {4, 1001, kRaycastNotTracking},  {5, 0, ""},
        {6, 1001, kRaycastNotTracking},    {7, 1001, kRaycastNotTracking},  {8, 1001, kRaycastNotTracking},
        {-1, 1001, kRaycastNotTracking},
    };
    BridgeUnderTest fixture;
    ScriptedARBridgeModule& module = fixture.module();
    module.raycastAnswer = CallValue<Point3D<float>>::SuccessCallValue(Point3D<float>{1.5f, -2.0f, 3.25f});
    const Point<float> screenPoint{0.25f, 0.75f};
    for (const StateCase& c : cases) {
        SCOPED_TRACE(c.state);
        ovrix::test::LogCapture log;
        module.sessionState = state(c.state);
        const size_t errorsBefore = fixture.observer->errors.size();
        const int callsBefore = module.raycastCalls;

        const CallValue<Point3D<float>> hit = fixture.bridge->performRaycast(screenPoint);
        if (c.code == 0) {
            EXPECT_TRUE(hit.status.success);
            EXPECT_EQ(hit.value.x, 1.5f);
            EXPECT_EQ(hit.value.y, -2.0f);
            EXPECT_EQ(hit.value.z, 3.25f);
            EXPECT_EQ(module.raycastCalls, callsBefore + 1);
            EXPECT_EQ(module.lastRaycastPoint, screenPoint);
            EXPECT_EQ(fixture.observer->errors.size(), errorsBefore);
        } else {
            expectFailure(hit.status, *fixture.observer, errorsBefore, log, c.code, c.message);
            EXPECT_EQ(hit.value.x, 0.0f);
            EXPECT_EQ(hit.value.y, 0.0f);
            EXPECT_EQ(hit.value.z, 0.0f);
            EXPECT_EQ(module.raycastCalls, callsBefore);
        }
    }
}

TEST(ARBridge, ResetSessionInEverySessionState) {
    BridgeUnderTest fixture;
    ScriptedARBridgeModule& module = fixture.module();
    for (int value : {0, 1, 2, 3, 4, 5, 6, 7, 8}) {
        SCOPED_TRACE(value);
        module.sessionState = state(value);
        const size_t errorsBefore = fixture.observer->errors.size();
        const int resetsBefore = module.resets;

        fixture.bridge->resetSession();
        if (value == 1) {
            EXPECT_EQ(module.resets, resetsBefore);
            ASSERT_EQ(fixture.observer->errors.size(), errorsBefore + 1);
            EXPECT_EQ(fixture.observer->errors.back().getCode(), 1002);
            EXPECT_EQ(fixture.observer->errors.back().getDomain(), "com.ovrix.arbridge");
            EXPECT_EQ(fixture.observer->errors.back().getMessage(), kResetNotSupported);
        } else {
            EXPECT_EQ(module.resets, resetsBefore + 1);
            EXPECT_EQ(fixture.observer->errors.size(), errorsBefore);
        }
    }
}

TEST(ARBridge, AddsItselfToItsModuleOnceAndIsRemovedOnceWhenDestroyed) {
    BridgeUnderTest fixture;
    ScriptedARBridgeModule& module = fixture.module();
    const ARBridgeInternal* bridge = fixture.bridge.get();
    EXPECT_EQ(module.added, (std::vector<const ARBridgeInternal*>{bridge}));
    EXPECT_TRUE(module.removed.empty());

    // The state is the module's, read afresh; its changes reach the app's observer.
    EXPECT_EQ(fixture.bridge->getObserver(), fixture.observer);
    module.reportSessionState(ARBridgeSessionState::Normal);
    EXPECT_EQ(fixture.bridge->getSessionState(), ARBridgeSessionState::Normal);
    module.reportSessionState(ARBridgeSessionState::Interrupted);
    EXPECT_EQ(fixture.bridge->getSessionState(), ARBridgeSessionState::Interrupted);
    EXPECT_EQ(fixture.observer->states,
              (std::vector<ARBridgeSessionState>{ARBridgeSessionState::Normal, ARBridgeSessionState::Interrupted}));

    fixture.bridge.reset();
    EXPECT_EQ(module.added.size(), 1u);
    EXPECT_EQ(module.removed, (std::vector<const ARBridgeInternal*>{bridge}));
    // Once removed, the module reports to nobody.
    module.reportSessionState(ARBridgeSessionState::Ended);
    EXPECT_EQ(fixture.observer->states.size(), 2u);
}

TEST(ARBridge, WithoutHandlersTheSessionReadsAsNotInitialized) {
    struct Setup {
        const char* what;
        bool withPlugin;
        std::optional<Install> install;
        ARBridgeSessionState expectedState;
    };
    const Setup setups[] = {
        {"no plug-in", false, std::nullopt, ARBridgeSessionState::NotInitialized},
        {"a plug-in without AR-bridge module", true, std::nullopt, ARBridgeSessionState::NotInitialized},
        {"a module that installs no handlers", true, Install::None, ARBridgeSessionState::NotInitialized},
        // The session state is there, the operations are not: they answer as before the start.
        {"a module that installs only the session state", true, Install::SessionStateOnly,
         ARBridgeSessionState::Normal},
    };
    for (const Setup& setup : setups) {
        SCOPED_TRACE(setup.what);
        auto plugin = setup.withPlugin ? std::make_shared<ScriptedARBridgePlugin>(setup.install) : nullptr;
        if (plugin && plugin->module()) {
            plugin->module()->sessionState = ARBridgeSessionState::Normal;
        }
        ovrix::test::LogCapture log;
        BridgeUnderTest fixture(plugin);

        EXPECT_EQ(fixture.bridge->getSessionState(), setup.expectedState);
        const CallValue<Matrix4> pose = fixture.bridge->getTrackedCameraPose();
        expectFailure(pose.status, *fixture.observer, 0, log, 1003, kPoseNotInitialized);
        EXPECT_EQ(valuesOf(pose.value), valuesOf(Matrix4()));
        const CallValue<Point3D<float>> hit = fixture.bridge->performRaycast({0.5f, 0.5f});
        expectFailure(hit.status, *fixture.observer, 1, log, 1003, kRaycastNotInitialized);
        EXPECT_EQ(hit.value.x, 0.0f);
        EXPECT_EQ(hit.value.y, 0.0f);
        EXPECT_EQ(hit.value.z, 0.0f);
        fixture.bridge->resetSession();
        EXPECT_EQ(fixture.observer->errors.size(), 2u);

        fixture.bridge.reset();
        if (plugin && plugin->module()) {
            EXPECT_EQ(plugin->module()->added.size(), 1u);
            EXPECT_EQ(plugin->module()->removed.size(), 1u);
            EXPECT_EQ(plugin->module()->resets, 0);
        }
    }
}

TEST(ARBridge, WithoutObserverFailuresReachTheReturnedValuesOnly) {
    BridgeUnderTest fixture(std::make_shared<ScriptedARBridgePlugin>(), nullptr);
    fixture.module().sessionState = ARBridgeSessionState::NotSupported;
    EXPECT_EQ(fixture.bridge->getObserver(), nullptr);
    EXPECT_EQ(fixture.bridge->getTrackedCameraPose().status.error.getCode(), 1002);
    EXPECT_EQ(fixture.bridge->performRaycast({0.0f, 0.0f}).status.error.getCode(), 1002);
    fixture.bridge->resetSession();
    EXPECT_EQ(fixture.module().resets, 0);
    fixture.module().reportSessionState(ARBridgeSessionState::Normal);
    EXPECT_EQ(fixture.bridge->getSessionState(), ARBridgeSessionState::Normal);
}

TEST(ARBridge, CreatedErrorsCarryTheDomainAndTheirCause) {
    const Error error = universal_sdk::createARBridgeError(universal_sdk::ARBridgeError::NotInFullTracking, "limited",
                                                           std::make_unique<Error>(3, "platform", "cause", nullptr, true));
    EXPECT_EQ(error.getCode(), 1001);
    EXPECT_EQ(error.getDomain(), "com.ovrix.arbridge");
    EXPECT_EQ(error.getMessage(), "limited");
    ASSERT_NE(error.getUnderlyingError(), nullptr);
    EXPECT_EQ(error.getUnderlyingError()->getCode(), 3);
    EXPECT_EQ(error.getUnderlyingError()->getMessage(), "cause");
}

}  // namespace
}  // namespace ovrix::sdk::test
