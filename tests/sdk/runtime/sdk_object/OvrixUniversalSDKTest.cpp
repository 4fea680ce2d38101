/*
 * Checks the public OvrixUniversalSDK wrapper over a LoggingComponent and temporary directory. The
 * fixture passes only the component and the edition, and all doubles share one EventLog. Tests
 * cover static build and version information, a plug-in added before start being resumed at start,
 * destruction without a stop, reading a calibration file, and the concrete type of the tracker
 * manager.
 */
#include "sdk/runtime/sdk_object/OvrixUniversalSDK.h"

#include "sdk/runtime/plugins/PluginManager.h"
#include "sdk/runtime/sdk_object/CalibrationManager.h"
#include "sdk/runtime/sdk_object/OvrixUniversalSDKInternal.h"
#include "sdk/tracking/collections/TargetCollectionResource.h"
#include "sdk/tracking/manager/TrackerManagerInternal.h"
#include "tests/sdk/runtime/plugins/PluginTestDoubles.h"
#include "tests/sdk/runtime/sdk_object/SdkObjectDoubles.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace ovrix::sdk {
namespace {

using universal_sdk::test::EventLog;
using universal_sdk::test::LoggingComponent;
using universal_sdk::test::RecordingPlugin;
using Events = std::vector<std::string>;

// The SDK build number must end with the CV build number. rfind returns the last match position,
// which for a suffix equals the size difference: "12345" and "45" give 3, which is 5 - 2.
TEST(OvrixUniversalSDKStaticsTest, BuildInformationAndVersionNeedNoSdkObject) {
    EXPECT_EQ(OvrixUniversalSDK::getBuildInformation().getBuildConfiguration(), "release");
    EXPECT_EQ(OvrixUniversalSDK::getCVBuildInformation().getBuildConfiguration(), "release");
    EXPECT_EQ(OvrixUniversalSDK::getBuildInformation().getBuildNumber().rfind(
                  OvrixUniversalSDK::getCVBuildInformation().getBuildNumber()),
              OvrixUniversalSDK::getBuildInformation().getBuildNumber().size() -
                  OvrixUniversalSDK::getCVBuildInformation().getBuildNumber().size());
    EXPECT_FALSE(OvrixUniversalSDK::getVersionNumber().toString().empty());
}

class OvrixUniversalSDKTest : public testing::Test {
protected:
    EventLog log;
    test::TempDir directory;
    std::shared_ptr<LoggingComponent> component = std::make_shared<LoggingComponent>(directory.path(), log);
    std::unique_ptr<OvrixUniversalSDK> sdk = std::make_unique<OvrixUniversalSDK>(component, SDKEdition::Default);
};

TEST_F(OvrixUniversalSDKTest, APluginAddedBeforeStartIsResumedAtStart) {
    auto plugin = std::make_shared<RecordingPlugin>("recorder", log);
    ASSERT_TRUE(sdk->getPluginManager().addPlugin(plugin).success);
    log.clear();

    bool succeeded = false;
    // Counts as success only if the flag is true and no error object was passed.
    sdk->start(nullptr, [&succeeded](bool success, std::unique_ptr<Error> error) {
        succeeded = success && error == nullptr;
    });

    EXPECT_TRUE(succeeded);
    EXPECT_TRUE(sdk->isRunning());
    const Events events = log.events();
    EXPECT_NE(std::find(events.begin(), events.end(), "recorder resume 0"), events.end());
    sdk->stop();
    EXPECT_FALSE(sdk->isRunning());
}

// Destroying a started SDK logs no stop step. It disconnects the component and destroys both
// plug-ins in the order they were added, the disabled one included.
TEST_F(OvrixUniversalSDKTest, DestroyingWithoutStopDisconnectsTheComponentAndDestroysEveryPlugin) {
    auto first = std::make_shared<RecordingPlugin>("first", log);
    auto second = std::make_shared<RecordingPlugin>("second", log);
    second->setEnabled(false);
    ASSERT_TRUE(sdk->getPluginManager().addPlugin(first).success);
    ASSERT_TRUE(sdk->getPluginManager().addPlugin(second).success);
    sdk->start(nullptr, nullptr);
    log.clear();

    sdk.reset();

    EXPECT_EQ(log.events(), (Events{"component disconnect", "first destroy", "second destroy"}));
}

// A calibration file holding a "size" member is enough for checkForCalibration to mark the manager
// calibrated.
TEST_F(OvrixUniversalSDKTest, CalibrationManagerReadsTheCalibrationFile) {
    const std::string path = directory.file("calibration.json");
    test::writeFile(path, "{\"size\":189}");
    sdk->getCalibrationManager().checkForCalibration(path);
    EXPECT_TRUE(sdk->getCalibrationManager().isCalibrated());
}

TEST_F(OvrixUniversalSDKTest, TheSdkObjectHasTheTrackingLayersTrackerManager) {
    TrackerManager& manager = sdk->getTrackerManager();
    EXPECT_NE(dynamic_cast<universal_sdk::TrackerManagerInternal*>(&manager), nullptr);
    // Creating a target collection resource for a file that does not exist still succeeds, and the
    // resource keeps the URL as given.
    const auto resource = manager.createTargetCollectionResource("file:///nowhere.wtc");
    ASSERT_TRUE(resource.status.success);
    EXPECT_EQ(resource.value->getURL(), "file:///nowhere.wtc");
}

}  // namespace
}  // namespace ovrix::sdk
