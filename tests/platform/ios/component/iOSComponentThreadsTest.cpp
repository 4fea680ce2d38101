// Plug-ins added, disabled, enabled and removed on one thread while another renders: each pass
// draws the plug-in's module whole or not at all, and nothing races.

#include "platform/compat/avfoundation/CaptureRig.h"
#include "platform/ios/component/iOSComponent.h"
#include "platform/ios/rendering/ExternalMetalRenderingSystem.h"
#include "sdk/runtime/plugins/Plugin.h"
#include "sdk/runtime/sdk_object/OvrixUniversalSDK.h"
#include "tests/platform/ios/support/ComponentSources.h"
#include "tests/platform/ios/support/RenderingSystemRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// A plug-in whose one module is a recording Metal module labelled "metal". Each render pass that
// uses the module logs "metal start" and then "metal end" into the shared log, and the pairing
// check below reads those entries.
class MetalPlugin : public ovrix::sdk::Plugin {
public:
    explicit MetalPlugin(ovrix::sdk::test::CallLog& log) : Plugin("com.ovrix.test.metal") {
        setMetalRenderingPluginModule(std::make_unique<ovrix::test::RecordingMetalModule>(log, "metal"));
    }
};

TEST(ComponentThreads, PluginsChangeWhileAnotherThreadRenders) {
    // Camera access is granted on the shared capture rig before the SDK starts, and the rig is
    // reset after the SDK's scope closes so later tests see its default state again.
    ovrix::compat::CaptureRig::shared().setAuthorizationStatus(AVAuthorizationStatusAuthorized);
    std::shared_ptr<ovrix::sdk::ExternalMetalRenderingSystem> facade;
    // The configuration callback stores the external Metal system in facade, which is captured by
    // reference. It must have run by the time the handlers are fetched below, or facade is still
    // null there.
    auto component = std::make_shared<ovrix::sdk::iOSComponent>([&](ovrix::ios::iOSComponentConfiguration& c) {
        facade = c.createExternalMetalRenderingSystem(std::make_shared<ovrix::ios::test::NilMetalSource>());
    });
    {
        ovrix::sdk::OvrixUniversalSDK sdk(component, ovrix::sdk::SDKEdition{});
        sdk.start(nullptr, nullptr);
        ASSERT_TRUE(sdk.isRunning());
        ovrix::sdk::test::CallLog log;
        MetalPlugin plugin(log);
        const std::function<void()> update = facade->getExternalUpdateHandler();
        const auto draw = facade->getExternalDrawHandler();
        std::atomic<bool> stop{false};
        // Runs update and then draw with no drawable, over and over until stop is set, while the
        // main thread cycles the plug-in through added, disabled, enabled and removed 200 times.
        std::thread renderer([&] {
            while (!stop.load()) {
                update();
                draw(nullptr);
            }
        });
        for (int i = 0; i < 200; ++i) {
            component->pluginAdded(plugin);
            component->pluginDisabled(plugin);
            component->pluginEnabled(plugin);
            component->pluginRemoved(plugin);
        }
        // stop is set only after every cycle, and the join comes before the log is read, so no
        // pass is still writing when the entries are checked.
        stop = true;
        renderer.join();
        const std::vector<std::string> calls = log.calls();
        // An odd count would mean a start without its end. Strict start/end pairs show that each
        // pass kept the module to its end once it had begun with it.
        ASSERT_EQ(calls.size() % 2, 0u);
        for (std::size_t i = 0; i < calls.size(); i += 2) {
            ASSERT_EQ(calls[i], "metal start");
            ASSERT_EQ(calls[i + 1], "metal end") << "a pass never loses its module half-way";
        }
        sdk.stop();
    }
    ovrix::compat::CaptureRig::shared().reset();
}

}  // namespace
