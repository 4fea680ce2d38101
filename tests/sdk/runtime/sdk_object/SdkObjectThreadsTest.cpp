// The SDK object where the app's threads meet it: plug-ins added while start or stop runs, and
// plug-in changes on one thread while services come and go on another.
#include "sdk/runtime/sdk_object/OvrixUniversalSDKInternal.h"

#include "sdk/runtime/platform/UniversalComponent.h"
#include "sdk/runtime/services/ServiceIdentifier.h"
#include "sdk/runtime/services/ServiceManager.h"
#include "tests/sdk/runtime/plugins/PluginTestDoubles.h"
#include "tests/sdk/runtime/sdk_object/SdkObjectDoubles.h"
#include "tests/support/Gate.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RunOnOwnThread.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace ovrix::universal_sdk {
namespace {

using ovrix::sdk::SDKEdition;
using test::EventLog;
using test::FrameSourceModule;
using test::LoggingComponent;
using test::RecordingPlugin;

// --- A plug-in added while start or stop runs ---

struct LateAdditionCase {
    const char* name;
    bool duringStart;
    // The platform step of start or stop during which another thread adds the plug-in.
    const char* step;
    int resumes;
    int pauses;
};

void PrintTo(const LateAdditionCase& c, std::ostream* out) {
    *out << c.name;
}

class LateAdditionTest : public testing::TestWithParam<LateAdditionCase> {
protected:
    EventLog log;
    ovrix::test::TempDir directory;
    std::shared_ptr<LoggingComponent> component = std::make_shared<LoggingComponent>(directory.path(), log);
    OvrixUniversalSDKInternal sdk{component, SDKEdition::Default};
    ovrix::test::LogCapture logger;

    long count(const std::string& event) {
        const std::vector<std::string> events = log.events();
        return std::count(events.begin(), events.end(), event);
    }
};

TEST_P(LateAdditionTest, PluginEndsResumedExactlyWhenTheSdkRuns) {
    const LateAdditionCase& c = GetParam();
    if (!c.duringStart) {
        sdk.start(nullptr, nullptr);
    }
    auto late = std::make_shared<RecordingPlugin>("late", log);
    bool added = false;
    component->onStep = [&](const std::string& step) {
        if (added || step != c.step) {
            return;
        }
        added = true;
        // Another thread adds the plug-in while this one is inside start or stop.
        auto adding = std::async(std::launch::async, [&] { return sdk.getPluginManager().addPlugin(late).success; });
        if (adding.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            std::fprintf(stderr, "Adding a plug-in did not finish while %s ran: deadlock.\n", c.step);
            std::abort();
        }
        EXPECT_TRUE(adding.get());
    };

    if (c.duringStart) {
        sdk.start(nullptr, nullptr);
    } else {
        sdk.stop();
    }
    component->onStep = nullptr;

    ASSERT_TRUE(added) << "the step " << c.step << " ran";
    EXPECT_EQ(sdk.isRunning(), c.duringStart);
    EXPECT_EQ(count("late resume 0"), c.resumes);
    EXPECT_EQ(count("late pause"), c.pauses);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, LateAdditionTest,
    testing::Values(
        // Start: the plug-ins are resumed between the render start and the render resume.
        LateAdditionCase{"BeforeThePluginsAreResumed", true, "component start", 1, 0},
        LateAdditionCase{"JustBeforeThePluginsAreResumed", true, "render start", 1, 0},
        LateAdditionCase{"AfterThePluginsWereResumed", true, "render resume", 1, 0},
        // Stop: the plug-ins are paused between the render suspend and the render stop.
        LateAdditionCase{"BeforeThePluginsArePaused", false, "render suspend", 1, 1},
        LateAdditionCase{"AfterThePluginsWerePaused", false, "render stop", 0, 0},
        LateAdditionCase{"AtTheVeryEndOfStop", false, "component stop", 0, 0}),
    [](const testing::TestParamInfo<LateAdditionCase>& info) { return std::string(info.param.name); });

// --- Plug-ins and services changing on two threads ---

// A plug-in whose camera-frame input module wants its frames drawn: adding it makes the SDK
// object register the Camera service, from inside the plug-in manager's notice.
std::shared_ptr<RecordingPlugin> drawnInputPlugin(const std::string& identifier, EventLog& log) {
    auto plugin = std::make_shared<RecordingPlugin>(identifier, log);
    plugin->setCameraFrameInputPluginModule(std::make_unique<FrameSourceModule>(true));
    return plugin;
}

TEST(SdkObjectThreadsTest, PluginChangesAndServiceRegistrationsOnTwoThreadsNeverWaitForEachOther) {
    // The app adds and removes input plug-ins (the SDK object registers the Camera service when
    // told of one) while the tracking layer registers and unregisters the Camera and
    // DeviceMotion services (which subscribe to the plug-in manager while they initialise and
    // unsubscribe when they go). Locks taken in two orders deadlock here within a few rounds,
    // and a ThreadSanitizer build reports the inversion at once.
    EventLog log;
    ovrix::test::TempDir directory;
    ovrix::test::LogCapture logger;
    auto component = std::make_shared<ovrix::sdk::UniversalComponent>(directory.path(), directory.path(), "Linux");
    OvrixUniversalSDKInternal sdk(component, SDKEdition::Default);
    ServiceManager& services = sdk.getServiceManager();
    sdk.start(nullptr, nullptr);
    constexpr int kRounds = 300;

    ovrix::test::runOnOwnThread([&] {
        ovrix::test::Gate go;
        std::thread app([&] {
            go.wait();
            for (int i = 0; i < kRounds; ++i) {
                const std::string identifier = "input" + std::to_string(i);
                EXPECT_TRUE(sdk.getPluginManager().addPlugin(drawnInputPlugin(identifier, log)).success);
                EXPECT_TRUE(sdk.getPluginManager().removePlugin(identifier).success);
            }
        });
        std::thread tracking([&] {
            go.wait();
            for (int i = 0; i < kRounds; ++i) {
                services.registerService(ServiceIdentifier::Camera);
                services.registerService(ServiceIdentifier::DeviceMotion);
                services.unregisterService(ServiceIdentifier::Camera);
                services.unregisterService(ServiceIdentifier::DeviceMotion);
            }
        });
        go.open();
        app.join();
        tracking.join();
    });

    // The registries agree afterwards: a new input plug-in brings the Camera service back, and
    // every plug-in of the rounds was destroyed once.
    services.unregisterService(ServiceIdentifier::Camera);
    ASSERT_FALSE(services.isServiceRegistered(ServiceIdentifier::Camera));
    ASSERT_TRUE(sdk.getPluginManager().addPlugin(drawnInputPlugin("last", log)).success);
    EXPECT_TRUE(services.isServiceRegistered(ServiceIdentifier::Camera));
    const std::vector<std::string> events = log.events();
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const std::string& event) { return event.find(" destroy") != std::string::npos; }),
              kRounds);
    sdk.stop();
}

}  // namespace
}  // namespace ovrix::universal_sdk
