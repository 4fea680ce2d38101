/*
 * Exercises OvrixUniversalSDKInternal against the logging doubles. A LoggingComponent, a logging
 * tracking factory and eye calculation, and a RecordingPlugin all write into one EventLog, so each
 * test can compare the exact sequence of platform, render, plug-in and service steps. The fixture
 * builds the SDK with a tracking layer over a temporary directory. The tests cover the plug-in
 * directory path, construction, start with its configure callback and completion, failure and
 * retry, stop, the order of work in each tick, destruction order, camera service registration and
 * enabling, locking, and plug-in parameter facades.
 */
#include "sdk/runtime/sdk_object/OvrixUniversalSDKInternal.h"

#include "common/files/FileManager.h"
#include "common/logging/Logger.h"
#include "sdk/runtime/bridges/UniversalCameraInterface.h"
#include "sdk/runtime/platform/PlatformRuntimeModule.h"
#include "sdk/runtime/platform/PlatformTrackingModule.h"
#include "sdk/runtime/platform/UniversalCameraModule.h"
#include "sdk/runtime/platform/UniversalDeviceMotionModule.h"
#include "sdk/runtime/services/CameraService.h"
#include "sdk/runtime/services/ServiceIdentifier.h"
#include "tests/sdk/runtime/plugins/PluginTestDoubles.h"
#include "tests/sdk/runtime/sdk_object/SdkObjectDoubles.h"
#include "tests/sdk/support/FrameSource.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace ovrix::universal_sdk {
namespace {

using ovrix::sdk::CallStatus;
using ovrix::sdk::Error;
using ovrix::sdk::SDKEdition;
using ovrix::sdk::StartupConfiguration;
using test::EventLog;
using test::LoggingComponent;
using test::LoggingEyeCalculation;
using test::LoggingTrackingFactory;
using test::RecordingPlugin;
using Events = std::vector<std::string>;

// pluginDirectoryFor appends "plugins", inserting a slash only when the input does not already end
// in one. An empty input therefore yields "/plugins".
TEST(PluginDirectoryTest, FollowsTheTemporaryDirectoryWithOneSeparator) {
    const struct {
        const char* temporaryDirectory;
        const char* expected;
    } cases[] = {
        {"/var/tmp/", "/var/tmp/plugins"},
        {"/var/tmp", "/var/tmp/plugins"},
        // A lone slash is too short to count as ending in one.
        {"/", "//plugins"},
        {"", "/plugins"},
    };
    // The streamed input names the failing case, since all cases share one test.
    for (const auto& c : cases) {
        EXPECT_EQ(OvrixUniversalSDKInternal::pluginDirectoryFor(c.temporaryDirectory), c.expected)
            << '"' << c.temporaryDirectory << '"';
    }
}

// Member order matters. `log` and `directory` are declared before `component` and `sdk`, so they
// are constructed first and can be passed to them.
class OvrixUniversalSDKInternalTest : public testing::Test {
protected:
    EventLog log;
    ovrix::test::TempDir directory;
    // The test keeps its own reference so it can steer startStatus and drive ticks.
    // getPlatformComponent is expected to return this same object.
    std::shared_ptr<LoggingComponent> component = std::make_shared<LoggingComponent>(directory.path(), log);
    // Passing the logging tracking factory and eye calculation gives the SDK a tracker manager.
    // Their releases then appear in the destruction log.
    std::unique_ptr<OvrixUniversalSDKInternal> sdk = std::make_unique<OvrixUniversalSDKInternal>(
        component, SDKEdition::Default, std::make_shared<LoggingTrackingFactory>(log),
        std::make_shared<LoggingEyeCalculation>(log));
    std::shared_ptr<RecordingPlugin> plugin = std::make_shared<RecordingPlugin>("recorder", log);
    // Keeps the process-wide logger as the other tests have it.
    ovrix::test::LogCapture logger;

    // Destroys the SDK before any fixture member, so the plug-in, the log capture and the
    // component are still alive while it tears down.
    void TearDown() override {
        sdk.reset();
    }

    // A fatal assertion here only returns from this helper. Callers go on, but gtest still marks
    // the test as failed.
    void addPlugin() { ASSERT_TRUE(sdk->getPluginManager().addPlugin(plugin).success); }

    // Starts with `configure`; the outcome as "completion true|false <error code>", logged with
    // whether the SDK ran when it was told.
    void start(OvrixUniversalSDKInternal::Configure configure = nullptr) {
        // The completion also logs isRunning at the moment it is called. This lets tests check
        // whether the SDK was already marked running when it reported.
        sdk->start(std::move(configure), [this](bool success, std::unique_ptr<Error> error) {
            log.add(std::string("completion ") + (success ? "true" : "false") +
                    (error ? " " + std::to_string(error->getCode()) : "") +
                    (sdk->isRunning() ? " running" : " not running"));
        });
    }
};

// An SDK built without a tracking factory has no tracker manager and cannot create the
// ComputerVision service. It uses its own "bare" temporary directory.
TEST_F(OvrixUniversalSDKInternalTest, WithoutATrackingLayerThereIsNoTrackerManager) {
    OvrixUniversalSDKInternal bare(std::make_shared<LoggingComponent>(directory.file("bare"), log), SDKEdition::Default);
    EXPECT_EQ(bare.getTrackerManager(), nullptr);
    EXPECT_EQ(bare.createComputerVisionService(bare.getServiceManager()), nullptr);
}

// Construction registers the Scheduling service and prepares the plug-in directory, but no
// component or render step runs, so the shared log stays empty.
TEST_F(OvrixUniversalSDKInternalTest, ConstructionConnectsTheComponentAndStartsNothing) {
    EXPECT_FALSE(sdk->isRunning());
    EXPECT_TRUE(sdk->getServiceManager().isServiceRegistered(ServiceIdentifier::Scheduling));
    EXPECT_FALSE(sdk->getServiceManager().isServiceRegistered(ServiceIdentifier::Camera));
    EXPECT_EQ(sdk->getPluginSpecificTemporaryDirectory(), directory.path() + "/plugins");
    EXPECT_EQ(common_code::FileManager::directoryExists(directory.path() + "/plugins"), 0) << "made at once";
    EXPECT_NE(sdk->getTrackerManager(), nullptr);
    EXPECT_EQ(sdk->getPlatformComponent(), component.get());
    EXPECT_TRUE(log.events().empty()) << "no platform step runs before start";
}

// A temporary directory ending in a slash is joined with no second separator, and the path reaches
// the plug-in's initialize.
TEST_F(OvrixUniversalSDKInternalTest, ATemporaryDirectoryEndingInASlashGetsNoSecondOne) {
    EventLog otherLog;
    auto other = std::make_shared<LoggingComponent>(directory.path() + "/nested/", otherLog);
    OvrixUniversalSDKInternal second(other, SDKEdition::Default);
    EXPECT_EQ(second.getPluginSpecificTemporaryDirectory(), directory.path() + "/nested/plugins");
    EXPECT_EQ(common_code::FileManager::directoryExists(directory.path() + "/nested/plugins"), 0);
    // The fixture's plug-in logs into the fixture's log, so it leaves otherLog untouched. That
    // keeps the second plug-in's initialize as the first entry there.
    addPlugin();
    auto secondPlugin = std::make_shared<RecordingPlugin>("second", otherLog);
    ASSERT_TRUE(second.getPluginManager().addPlugin(secondPlugin).success);
    EXPECT_EQ(otherLog.events().front(), "second initialize " + directory.path() + "/nested/plugins");
}

// The configure callback runs before the component starts. The plug-in then gets update 0 and
// resume between render start and render resume. The completion comes last, with the SDK already
// running.
TEST_F(OvrixUniversalSDKInternalTest, StartAppliesTheConfigurationRunsComponentAndRenderStartThenRuns) {
    addPlugin();
    log.clear();
    // Preset to Error, so the Debug check below proves that start applied the configured logging
    // level to the process-wide logger.
    common_code::Logger::_currentLevel = common_code::LoggerLevelTag::Error;

    start([this](StartupConfiguration& configuration) {
        log.add("configure");
        configuration.setLoggingLevel(ovrix::sdk::LoggingLevel::Debug);
    });

    EXPECT_EQ(log.events(), (Events{"configure", "component start", "render start", "recorder update 0",
                                    "recorder resume 0", "render resume", "completion true running"}));
    EXPECT_TRUE(sdk->isRunning());
    EXPECT_EQ(common_code::Logger::_currentLevel.load(), common_code::LoggerLevelTag::Debug);
    EXPECT_FALSE(sdk->getServiceManager().isServiceRegistered(ServiceIdentifier::Camera))
        << "the camera waits for a tracker unless the configuration asks for it";
}

// When the component's doStart fails, its error code (4711) reaches the completion. No render or
// plug-in step runs, and the SDK stays stopped.
TEST_F(OvrixUniversalSDKInternalTest, FailingComponentStartReportsItsErrorAndLeavesTheSdkStopped) {
    addPlugin();
    // The Error is built with the last argument true; only its code is checked here.
    component->startStatus = CallStatus::Failure(Error(4711, "test.component", "no camera permission", nullptr, true));
    log.clear();

    start();

    EXPECT_EQ(log.events(), (Events{"component start", "completion false 4711 not running"}));
    EXPECT_FALSE(sdk->isRunning());
    EXPECT_FALSE(sdk->isOvrixUniversalSDKRunning());

    // A later start tries again.
    component->startStatus = CallStatus::Success();
    // Clears the failed attempt's entries so front() and back() see only the retry.
    log.clear();
    start();
    EXPECT_TRUE(sdk->isRunning());
    EXPECT_EQ(log.events().front(), "component start");
    EXPECT_EQ(log.events().back(), "completion true running");
}

// The stop steps come after "completion true" in the log. So the completion runs once the start
// steps are done, and a stop issued from inside it is carried out fully before start returns.
TEST_F(OvrixUniversalSDKInternalTest, AStopFromTheStartsCompletionStopsTheSdk) {
    addPlugin();
    log.clear();
    sdk->start(nullptr, [this](bool success, std::unique_ptr<Error>) {
        log.add(std::string("completion ") + (success ? "true" : "false"));
        sdk->stop();
    });
    // Checked right after start returns: the stop inside the completion has already taken effect.
    EXPECT_FALSE(sdk->isRunning());
    EXPECT_EQ(log.events(), (Events{"component start", "render start", "recorder update 0", "recorder resume 0",
                                    "render resume", "completion true", "render suspend", "recorder pause",
                                    "render stop", "component stop"}));

    // Stopped like any other stop: a later start runs again.
    start();
    EXPECT_TRUE(sdk->isRunning());
}

// A failed start with a null completion must neither crash nor leave the SDK running.
TEST_F(OvrixUniversalSDKInternalTest, FailedStartWithoutACompletionIsDropped) {
    component->startStatus = CallStatus::Failure(Error(1, "test.component", "refused", nullptr, true));
    sdk->start(nullptr, nullptr);
    EXPECT_FALSE(sdk->isRunning());
}

// A second start while running calls the completion synchronously with success. It skips the
// configure callback and repeats no platform, plug-in or service step.
TEST_F(OvrixUniversalSDKInternalTest, StartWhileRunningCompletesWithSuccessBeforeItReturnsAndChangesNothing) {
    addPlugin();
    start();
    log.clear();
    bool configured = false;
    start([&configured](StartupConfiguration&) { configured = true; });
    // Logged by the completion, so before start returned; no platform step, plug-in or service
    // was started again, and the running configuration stays.
    EXPECT_EQ(log.events(), (Events{"completion true running"}));
    EXPECT_FALSE(configured);
    EXPECT_TRUE(sdk->isRunning());

    // Without a completion there is nothing to tell.
    log.clear();
    // With a null completion, a start while running logs nothing at all.
    sdk->start(nullptr, nullptr);
    EXPECT_TRUE(log.events().empty());
}

// Asking for the camera on startup registers the Camera service during start and marks it to be
// kept alive.
TEST_F(OvrixUniversalSDKInternalTest, CameraOnStartupIsRegisteredAndKeptAlive) {
    start([](StartupConfiguration& configuration) { configuration.setEnsureRunningCameraOnStartup(true); });
    ASSERT_TRUE(sdk->getServiceManager().isServiceRegistered(ServiceIdentifier::Camera));
    EXPECT_TRUE(sdk->getServiceManager().getKeepServiceAlive(ServiceIdentifier::Camera).value);
}

// A Camera service registered before start is kept as the same object, and start does not turn on
// its keep-alive flag.
TEST_F(OvrixUniversalSDKInternalTest, CameraAlreadyRegisteredKeepsItsRegistrationAndFlag) {
    ASSERT_TRUE(sdk->getServiceManager().registerService(ServiceIdentifier::Camera));
    Service* camera = sdk->getServiceManager().getServiceForName(ServiceIdentifier::Camera);
    start([](StartupConfiguration& configuration) { configuration.setEnsureRunningCameraOnStartup(true); });
    EXPECT_EQ(sdk->getServiceManager().getServiceForName(ServiceIdentifier::Camera), camera);
    EXPECT_FALSE(sdk->getServiceManager().getKeepServiceAlive(ServiceIdentifier::Camera).value);
}

// Each tick runs render update, plug-in prepare, service update, plug-in update, render draw, then
// the services' start and end render. The first tick's ComputerVision update sets the processed
// frame id to 7. Its change handler fires only after the second tick's render update, so the
// expected log is 7 + 2 + 6 = 15 entries.
TEST_F(OvrixUniversalSDKInternalTest, EveryTickEvaluatesPreparesRunsServicesThenUpdates) {
    addPlugin();
    start();
    ASSERT_TRUE(sdk->getServiceManager().registerService(ServiceIdentifier::ComputerVision));
    // The handler is added after start and after ComputerVision is registered, and the log is
    // cleared next, so only the ticks produce entries.
    component->getPlatformTrackingModule()->getTrackingParameters().addProcessedFrameIdChangedHandler(
        1, [this](long id) { log.add("evaluate frame " + std::to_string(id)); });
    log.clear();

    component->tick();
    component->tick();

    // The frame id the services set in one tick is evaluated at the start of the next.
    const Events tick = {"render update", "recorder prepare", "cv update", "recorder update 0",
                         "render draw", "cv start render", "cv end render"};
    Events expected = tick;
    expected.push_back("render update");
    expected.push_back("evaluate frame 7");
    expected.insert(expected.end(), tick.begin() + 1, tick.end());
    EXPECT_EQ(log.events(), expected);
}

// Calling update directly, without a component tick, runs only the plug-in prepare, the services'
// update and the plug-in update. No render handler is involved.
TEST_F(OvrixUniversalSDKInternalTest, UpdateBeforeStartRunsAllFourSteps) {
    addPlugin();
    ASSERT_TRUE(sdk->getServiceManager().registerService(ServiceIdentifier::ComputerVision));
    log.clear();
    sdk->update();
    EXPECT_EQ(log.events(), (Events{"recorder prepare", "cv update", "recorder update 0"}));
}

// Stop suspends rendering, pauses the plug-in and the ComputerVision service, stops rendering, and
// then stops the component. Afterwards camera frames and device rotation events reach no plug-in,
// and a second stop logs nothing.
TEST_F(OvrixUniversalSDKInternalTest, StopRunsItsStepsInOrderAndNothingReachesThePluginAfterwards) {
    addPlugin();
    start([](StartupConfiguration& configuration) { configuration.setEnsureRunningCameraOnStartup(true); });
    ASSERT_TRUE(sdk->getServiceManager().registerService(ServiceIdentifier::ComputerVision));
    ovrix::test::FrameSource frames(8, 4);
    component->getCameraModule()->notifyNewCameraFrame(frames.frame(1));
    // ASSERT, so the later empty log shows that stop cut the frame flow rather than that frames
    // never flowed.
    ASSERT_EQ(log.events().back(), "recorder frames 1") << "frames flow while running";
    log.clear();

    sdk->stop();

    EXPECT_EQ(log.events(), (Events{"render suspend", "recorder pause", "cv pause", "render stop", "component stop"}));
    EXPECT_FALSE(sdk->isRunning());
    log.clear();
    component->getCameraModule()->notifyNewCameraFrame(frames.frame(2));
    component->getDeviceMotionModule()->notifyNewDeviceRotationEvent(
        ovrix::sdk::DeviceRotationEvent(ovrix::sdk::DeviceMotionData(new float[16]())));
    sdk->stop();
    EXPECT_TRUE(log.events().empty());

    // Start again resumes.
    start();
    EXPECT_TRUE(sdk->isRunning());
}

TEST_F(OvrixUniversalSDKInternalTest, StopWithoutStartDoesNothing) {
    sdk->stop();
    EXPECT_TRUE(log.events().empty());
}

// Destroying the SDK while it runs skips the stop sequence. It disconnects the component, destroys
// the plug-in and the ComputerVision service, destroys the tracker manager, releases the eye
// calculation and the tracking factory, and the component is destroyed last.
TEST_F(OvrixUniversalSDKInternalTest, DestructionDisconnectsRemovesPluginsUnregistersServicesThenMembersInReverse) {
    addPlugin();
    start();
    ASSERT_TRUE(sdk->getServiceManager().registerService(ServiceIdentifier::ComputerVision));
    std::weak_ptr<UniversalCameraInterface> cameraBridge = sdk->getCameraInterface();
    std::weak_ptr<LoggingComponent> weakComponent = component;
    // Dropping the test's reference leaves the SDK holding the last one. That makes "component
    // destroyed" part of the destruction log and lets weakComponent expire.
    component.reset();
    log.clear();

    sdk.reset();

    // No stop: the rendering and the component are not stopped, the plug-in is not paused.
    EXPECT_EQ(log.events(), (Events{"component disconnect", "recorder destroy", "cv destroyed",
                                    "tracker manager destroyed", "eye calculation released",
                                    "tracking factory released", "component destroyed"}));
    // The camera bridge handed out by the SDK does not outlive the SDK.
    EXPECT_TRUE(cameraBridge.expired());
    EXPECT_TRUE(weakComponent.expired());
}

// Only a plug-in whose camera frame input module is built with true causes the Camera service to
// be registered. The component is told about both plug-ins.
TEST_F(OvrixUniversalSDKInternalTest, APluginWhoseFramesAreDrawnMakesTheCameraRun) {
    auto input = std::make_shared<RecordingPlugin>("input", log);
    input->setCameraFrameInputPluginModule(std::make_unique<test::FrameSourceModule>(true));
    auto silent = std::make_shared<RecordingPlugin>("silent", log);
    silent->setCameraFrameInputPluginModule(std::make_unique<test::FrameSourceModule>(false));

    ASSERT_TRUE(sdk->getPluginManager().addPlugin(silent).success);
    EXPECT_FALSE(sdk->getServiceManager().isServiceRegistered(ServiceIdentifier::Camera));
    ASSERT_TRUE(sdk->getPluginManager().addPlugin(input).success);
    EXPECT_TRUE(sdk->getServiceManager().isServiceRegistered(ServiceIdentifier::Camera));
    const Events events = log.events();
    EXPECT_NE(std::find(events.begin(), events.end(), "component added input"), events.end());
    EXPECT_NE(std::find(events.begin(), events.end(), "component added silent"), events.end());
}

// The camera bridge forwards the platform camera module's enabled state to the Camera service: off
// disables the service and on enables it again.
TEST_F(OvrixUniversalSDKInternalTest, PlatformCameraSwitchedOffPausesTheCameraService) {
    start([](StartupConfiguration& configuration) { configuration.setEnsureRunningCameraOnStartup(true); });
    ServiceManager& services = sdk->getServiceManager();
    ASSERT_TRUE(services.isServiceEnabled(ServiceIdentifier::Camera));

    sdk->getCameraInterface()->platformCameraModuleChangedEnabledState(false);
    EXPECT_FALSE(services.isServiceEnabled(ServiceIdentifier::Camera));
    sdk->getCameraInterface()->platformCameraModuleChangedEnabledState(true);
    EXPECT_TRUE(services.isServiceEnabled(ServiceIdentifier::Camera));
}

// A bridge copy kept after the SDK is destroyed can still be called without effect. A use_count of
// 1 shows the SDK gave up its own reference.
TEST_F(OvrixUniversalSDKInternalTest, ACameraBridgeKeptBeyondTheSdkNoLongerReachesIt) {
    start([](StartupConfiguration& configuration) { configuration.setEnsureRunningCameraOnStartup(true); });
    const std::shared_ptr<UniversalCameraInterface> bridge = sdk->getCameraInterface();
    sdk.reset();
    // Would reach the destroyed SDK object's service manager (ASan reports it) if the bridge
    // still held its handler.
    bridge->platformCameraModuleChangedEnabledState(false);
    EXPECT_EQ(bridge.use_count(), 1);
}

// The width given to the component's surfaceChanged becomes the calibration manager's device
// width.
TEST_F(OvrixUniversalSDKInternalTest, SurfaceSizeReachesTheCalibrationManager) {
    component->surfaceChanged(ovrix::sdk::Size<int>{1280, 720});
    EXPECT_EQ(sdk->getInternalCalibrationManager().getDeviceWidth(), 1280);
}

// unlock returns whether a lock was actually released. Locking twice from the same thread throws
// std::system_error with resource_deadlock_would_occur instead of blocking.
TEST_F(OvrixUniversalSDKInternalTest, ASecondLockRaisesADeadlockErrorInsteadOfBlocking) {
    EXPECT_FALSE(sdk->unlock());
    sdk->lock();
    try {
        sdk->lock();
        FAIL() << "a second lock must raise";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::make_error_code(std::errc::resource_deadlock_would_occur));
        // rfind with start position 0 finds a match only at index 0, so this checks that the
        // message begins with the text.
        EXPECT_EQ(std::string(error.what()).rfind("unique_lock::lock: already locked", 0), 0u) << error.what();
    }
    EXPECT_TRUE(sdk->unlock());
    EXPECT_FALSE(sdk->unlock());
}

// The plug-in parameter collection hands out references to the platform modules' own parameter
// objects; the addresses are compared, not the values.
TEST_F(OvrixUniversalSDKInternalTest, PluginParametersAreThePlatformModulesFacades) {
    const PluginParameterCollectionInternal parameters = sdk->getPluginParameterCollection();
    EXPECT_EQ(&parameters.getRuntimeParameters(), &component->getPlatformRuntimeModule()->getRuntimeParameters());
    EXPECT_EQ(&parameters.getTrackingParameters(), &component->getPlatformTrackingModule()->getTrackingParameters());
}

}  // namespace
}  // namespace ovrix::universal_sdk
