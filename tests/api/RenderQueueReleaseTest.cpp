// An app lets go of a running SDK object on the render queue of internal rendering, as a view
// controller dismissed without stop does when its delegate gives up the last reference while the
// render loop asks it for its update or draw block: the process goes on, and the SDK object goes
// on the main thread once the main queue has its turn (its destruction waits for the render
// queue, which cannot wait for itself).

#include "api/OXInternalMetalRenderingProtocol.h"
#include "api/OXInternalOpenGLESRenderingProtocol.h"
#include "api/OXNativeSDKManager.h"
#include "api/OXOvrixNativeSDK.h"
#include "api/OXRenderingConfiguration.h"
#include "platform/compat/dispatch/queue.h"
#include "platform/compat/foundation/NSThread.h"
#include "platform/compat/quartzcore/CADisplayLink.h"
#include "platform/compat/uikit/UIView.h"
#include "platform/ios/OXACSGCDQueueManager.h"
#include "sdk/runtime/plugins/Plugin.h"
#include "tests/api/support/NativeSDKScripts.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace {

using ovrix::api::test::Outcome;

enum class Request { Update, Draw };

// The app's internal rendering delegate, for either API: it holds the SDK object (the only
// reference once the test has let go of its own) and lets go of it when the render loop asks for
// the block of `request`.
class ReleasingApp : public OXInternalOpenGLESRenderingProtocol, public OXInternalMetalRenderingProtocol {
public:
    explicit ReleasingApp(Request request) : _request(request) {}

    std::function<void()> ovrixNativeSDKNeedsExternalOpenGLESUpdateHandler(OXOvrixNativeSDK*) override {
        asked(Request::Update);
        return nullptr;
    }
    std::function<void()> ovrixNativeSDKNeedsExternalOpenGLESDrawHandler(OXOvrixNativeSDK*) override {
        asked(Request::Draw);
        return nullptr;
    }
    std::function<void()> ovrixNativeSDKNeedsExternalMetalUpdateHandler(OXOvrixNativeSDK*) override {
        asked(Request::Update);
        return nullptr;
    }
    std::function<void(std::shared_ptr<MTLRenderCommandEncoder>)> ovrixNativeSDKNeedsExternalMetalDrawHandler(
        OXOvrixNativeSDK*) override {
        asked(Request::Draw);
        return nullptr;
    }

    // Before the first frame.
    void hold(std::shared_ptr<OXOvrixNativeSDK> sdk) { _sdk = std::move(sdk); }
    bool released() const { return _released.load(); }
    // The queue the release came on; read once released() holds.
    const std::string& releasedOn() const { return _releasedOn; }

private:
    // On the render queue.
    void asked(Request request) {
        if (request != _request || !_sdk) {
            return;
        }
        _releasedOn = dispatch_queue_get_label(DISPATCH_CURRENT_QUEUE_LABEL);
        _sdk.reset();
        _released.store(true);
    }

    const Request _request;
    std::shared_ptr<OXOvrixNativeSDK> _sdk;
    std::string _releasedOn;
    std::atomic<bool> _released{false};
};

// Tells on which thread the SDK core let it go.
class WatchingPlugin : public ovrix::sdk::Plugin {
public:
    WatchingPlugin() : Plugin("com.ovrix.test.watching") {}
    void destroy() override {
        _onMainThread.store(NSThread::isMainThread());
        _destroyed.store(true);
    }
    bool destroyed() const { return _destroyed.load(); }
    bool destroyedOnMainThread() const { return _onMainThread.load(); }

private:
    std::atomic<bool> _destroyed{false};
    std::atomic<bool> _onMainThread{false};
};

class RenderQueueRelease : public ovrix::api::test::NativeSDKFixture {
protected:
    void SetUp() override {
        NativeSDKFixture::SetUp();
        ovrix::compat::CaptureRig::shared().addDevice(backCamera());
    }
};

TEST_F(RenderQueueRelease, TheLastReferenceLetGoInsideTheDelegatesCallEndsTheSdkOnTheMainThread) {
    using Make = std::function<std::shared_ptr<OXRenderingConfiguration>(const std::shared_ptr<ReleasingApp>&)>;
    const Make openGLES = [](const std::shared_ptr<ReleasingApp>& app) {
        return OXOvrixNativeSDK::createInternalOpenGLESRenderingConfiguration(app);
    };
    const Make metal = [](const std::shared_ptr<ReleasingApp>& app) {
        return OXOvrixNativeSDK::createInternalMetalRenderingConfiguration(app);
    };
    struct Case {
        const char* name;
        Make make;
        Request request;
    };
    const Case cases[] = {
        {"OpenGL ES, update block", openGLES, Request::Update},
        {"OpenGL ES, draw block", openGLES, Request::Draw},
        {"Metal, update block", metal, Request::Update},
        {"Metal, draw block", metal, Request::Draw},
    };
    double time = 100.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto app = std::make_shared<ReleasingApp>(c.request);
        const std::shared_ptr<OXRenderingConfiguration> configuration = c.make(app);
        if (!configuration) {
            std::printf("skipped %s: not available here\n", c.name);
            continue;
        }
        auto sdk = OXOvrixNativeSDK::initWithRenderingConfiguration(configuration, {});
        const auto plugin = std::make_shared<WatchingPlugin>();
        ASSERT_TRUE(sdk->registerPlugin(plugin));
        const std::weak_ptr<OXNativeSDKManager> manager = sdk->nativeSDKManager();
        const std::shared_ptr<UIView> view = configuration->view();
        ASSERT_NE(view, nullptr);
        view->setFrame(CGRectMake(0, 0, 64, 48));
        view->layoutIfNeeded();
        sdk->shouldTransitionToSize(CGSizeMake(64, 48), nullptr);
        Outcome started;
        sdk->start(nullptr, started.completion());
        ASSERT_TRUE(started.success) << (started.error ? started.error->localizedDescription() : "");
        app->hold(std::move(sdk));

        // Frames until the app has let go; the main queue has no turn meanwhile.
        ASSERT_TRUE(ovrix::test::eventually([&] {
            view->layoutIfNeeded();
            ovrix::compat::tickDisplayLinks(time += 1.0 / 60);
            return app->released();
        }));
        EXPECT_EQ(app->releasedOn(), OXGCDQueueIdentifier_RenderQueueIdentifier);
        EXPECT_FALSE(plugin->destroyed()) << "the SDK went on the render queue";

        ASSERT_TRUE(ovrix::test::eventually([&] {
            ovrix::compat::drainMainQueue();
            return manager.expired();
        }));
        EXPECT_TRUE(plugin->destroyed());
        EXPECT_TRUE(plugin->destroyedOnMainThread());
    }
}

}  // namespace
