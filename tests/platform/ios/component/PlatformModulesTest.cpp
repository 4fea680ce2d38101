/*
 * Checks the iOS platform modules against scripted device values. It covers the metadata module's
 * description of the system and device, the tracking module's availability answer and its ARKit
 * plug-in, and the console writer's route into the system log. Each test sets values through the
 * compat scripts, builds a module and compares what the module reports. The fixture's destructor
 * resets the device scripts, the ARKit rig and the log, so no test sees values left by another.
 */
#include "platform/compat/arkit/ARKitRig.h"
#include "platform/compat/foundation/NSLog.h"
#include "platform/compat/foundation/NSPathUtilities.h"
#include "platform/compat/foundation/NSProcessInfo.h"
#include "platform/compat/sys/sysctl.h"
#include "platform/ios/component/AppleConsoleWriter.h"
#include "platform/ios/component/iOSMetadataModule.h"
#include "platform/ios/component/iOSTrackingModule.h"
#include "sdk/runtime/plugins/Plugin.h"
#include "tests/platform/ios/support/ARKitPluginHarness.h"
#include "tests/platform/support/DeviceScripts.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using ovrix::sdk::TesselAvailability;

// Every scripted device value and the system log go back to their start when a test ends.
class PlatformModules : public ::testing::Test {
protected:
    ~PlatformModules() override {
        ovrix::test::resetDeviceScripts();
        ovrix::compat::ARKitRig::shared().reset();
        ovrix::compat::clearSystemLog();
    }
};

TEST_F(PlatformModules, MetadataDescribesTheSystemAndTheDevice) {
    struct Case {
        NSOperatingSystemVersion version;
        const char* machine;
        const char* versionText;
        const char* model;
    };
    const Case cases[] = {
        {{13, 4, 1}, "iPhone10,3", "13.4.1", "iPhoneX"},
        {{14, 0, 0}, "iPhone10,3", "14.0.0", "iPhoneX"},  // the patch number is always written
        {{12, 10, 0}, "x86_64", "12.10.0", "x86_64"},     // an unknown machine keeps its name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.versionText);
        ovrix::compat::setOperatingSystemVersion(c.version);
        ovrix::compat::setSysctlValue("hw.machine", std::string(c.machine));
        ovrix::ios::iOSMetadataModule metadata;
        // Read at construction: a later change of the device does not reach the module.
        ovrix::compat::setOperatingSystemVersion({1, 2, 3});
        ovrix::compat::setSysctlValue("hw.machine", std::string("iPad8,1"));

        EXPECT_EQ(metadata.getOSName(), "iOS");
        EXPECT_EQ(metadata.getTrackingOSName(), "iOS");
        EXPECT_EQ(metadata.getOSVersion(), c.versionText);
        EXPECT_EQ(metadata.getDeviceManufacturer(), "Apple");
        EXPECT_EQ(metadata.getDeviceModel(), c.model);
        // The document directory is reported as the same path as the temporary directory.
        EXPECT_EQ(metadata.getTemporaryDirectory(), NSTemporaryDirectory());
        EXPECT_EQ(metadata.getDocumentDirectory(), metadata.getTemporaryDirectory());
    }
}

TEST_F(PlatformModules, TheDevelopmentFrameworkNameIsNoneUntilSet) {
    ovrix::ios::iOSMetadataModule metadata;
    EXPECT_EQ(metadata.getDevelopmentFrameworkName(), "none");
    metadata.setDevelopmentFrameworkName("IOS_NATIVE");
    EXPECT_EQ(metadata.getDevelopmentFrameworkName(), "IOS_NATIVE");
    metadata.connect();
    metadata.disconnect();
    EXPECT_EQ(metadata.getDevelopmentFrameworkName(), "IOS_NATIVE") << "connecting changes no value";
}

TEST_F(PlatformModules, AvailabilityFollowsWorldTrackingAndIsAnsweredBeforeReturning) {
    struct Case {
        bool worldTracking;
        TesselAvailability availability;
    };
    const Case cases[] = {{true, TesselAvailability::Supported}, {false, TesselAvailability::NotSupported}};
    ovrix::ios::iOSTrackingModule tracking;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.worldTracking);
        ovrix::compat::ARKitRig::shared().setWorldTrackingSupported(c.worldTracking);
        std::vector<int> answers;
        // The callback runs before the call returns, so answers already holds one value when it is
        // checked.
        tracking.isPlatformAssistedTrackingAvailable(
            [&answers](TesselAvailability availability) { answers.push_back(static_cast<int>(availability)); });
        EXPECT_EQ(answers, std::vector<int>{static_cast<int>(c.availability)});
        EXPECT_EQ(tracking.getCurrentPlatformAssistedTrackingAvailableStatus(), c.availability);
    }
    // The module calls the callback as given, and calling an empty std::function throws
    // bad_function_call.
    EXPECT_THROW(tracking.isPlatformAssistedTrackingAvailable({}), std::bad_function_call);
}

TEST_F(PlatformModules, TheTrackingPluginIsANewARKitPluginOfTheAskedKind) {
    ovrix::ios::iOSTrackingModule tracking;
    for (const bool instantTracking : {true, false}) {
        SCOPED_TRACE(instantTracking);
        const std::shared_ptr<ovrix::sdk::Plugin> plugin = tracking.createPlatformAssistedTrackingPlugin(instantTracking);
        ASSERT_NE(plugin, nullptr);
        EXPECT_NE(plugin, tracking.createPlatformAssistedTrackingPlugin(instantTracking)) << "a new one each time";
        EXPECT_EQ(plugin->getIdentifier(), "com.ovrix.arkit");
        ovrix::ios::test::PluginParameters parameters;
        // The temporary directory and the harness's parameter collection let the plug-in
        // initialise, so its modules can be queried. Each plug-in is destroyed afterwards.
        plugin->initialize(NSTemporaryDirectory(), parameters.collection);
        // Only a plug-in of the instant-tracking kind carries an instant-tracking module.
        EXPECT_EQ(plugin->getInstantTrackingPluginModule() != nullptr, instantTracking);
        EXPECT_NE(plugin->getARBridgePluginModule(), nullptr) << "every ARKit plug-in bridges";
        plugin->destroy();
    }
}

TEST_F(PlatformModules, ConsoleLinesReachTheSystemLogWhole) {
    struct Case {
        std::string message;
        std::string logged;
    };
    // Each message gets the same prefix and is written as it stands, format signs included. Valid
    // multi-byte text passes unchanged, while a stray byte and a cut-off sequence are each
    // replaced.
    const Case cases[] = {
        {"Tracker started", "Universal SDK message: Tracker started"},
        {"", "Universal SDK message: "},
        {"100% of %s and %@", "Universal SDK message: 100% of %s and %@"},  // no format of its own
        {"caf\xC3\xA9", "Universal SDK message: caf\xC3\xA9"},
        {"a\xFF" "b\xC3", "Universal SDK message: a\xEF\xBF\xBD" "b\xEF\xBF\xBD"},
    };
    ovrix::apple::AppleConsoleWriter writer;
    for (const Case& c : cases) {
        ovrix::compat::clearSystemLog();
        // The first argument, 3, leaves no trace in the logged text.
        writer.writeMessageToConsole(3, c.message);
        EXPECT_EQ(ovrix::compat::systemLogLines(), std::vector<std::string>{c.logged});
    }
}

}  // namespace
