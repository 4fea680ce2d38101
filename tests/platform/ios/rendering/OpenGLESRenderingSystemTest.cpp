// The OpenGL ES rendering systems drawing on Mesa, read back: the external one inside an app's
// context (its framebuffer or its texture, the app's state and context kept, context loss) and the
// internal one on its own render loop, ticked by hand.
#include "platform/compat/dispatch/queue.h"
#include "platform/compat/eagl/EAGL.h"
#include "platform/compat/egl/GlesApi.h"
#include "platform/compat/quartzcore/CADisplayLink.h"
#include "platform/compat/quartzcore/CAEAGLLayer.h"
#include "platform/ios/camera/textures/CameraFrameRenderer.h"
#include "platform/ios/camera/textures/OpenGLESCameraFrameRenderer.h"
#include "platform/ios/rendering/ExternalOpenGLESRenderingSystemInternal.h"
#include "platform/ios/rendering/InternalOpenGLESRenderer.h"
#include "platform/ios/rendering/InternalOpenGLESRenderingSystemInternal.h"
#include "platform/ios/rendering/OXEAGLView.h"
#include "platform/ios/rendering/OXGCDDriver.h"
#include "platform/ios/rendering/OXOpenGLESRenderTarget.h"
#include "tests/platform/ios/support/RenderingSystemRig.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace {

using ovrix::compat::gles;
using ovrix::sdk::ExternalOpenGLESRenderDestination;
using ovrix::sdk::OpenGLESRenderingAPI;
using ovrix::test::RecordingOpenGLESModule;
using ovrix::test::RenderingSystemRig;
using Calls = std::vector<std::string>;
using Rgb = std::array<int, 3>;

// The grey level of every channel of the rig's camera frames; kCamera is that level on all three
// channels.
constexpr std::uint8_t kCameraGrey = 200;
constexpr Rgb kCamera{kCameraGrey, kCameraGrey, kCameraGrey};
constexpr Rgb kBlack{0, 0, 0};
// The colour the target-texture test expects outside the camera's region of the app's texture.
constexpr Rgb kTextureClear{255, 150, 43};
// The colour InternalApp's draw handler clears the left half of each frame to.
constexpr Rgb kAppBlue{0, 0, 255};

// Compares each channel within a tolerance of 2, so {199, 201, 200} is near kCamera but {197, 200,
// 200} is not.
bool near(const Rgb& actual, const Rgb& expected) {
    for (std::size_t i = 0; i < 3; ++i) {
        if (std::abs(actual[i] - expected[i]) > 2) {
            return false;
        }
    }
    return true;
}

// Formats a colour as "r, g, b" for assertion failure messages.
std::string text(const Rgb& c) {
    return std::to_string(c[0]) + ", " + std::to_string(c[1]) + ", " + std::to_string(c[2]);
}

// The RGBA pixels of the framebuffer bound in the current context, rows bottom-up.
std::vector<Rgb> readPixels(int width, int height) {
    // Four bytes per pixel, with the size computed in int, so a 4 x 4 read takes 64 bytes. The
    // loop below keeps only the first three bytes of each pixel and drops alpha.
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width * height * 4));
    gles().glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    std::vector<Rgb> pixels;
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        pixels.push_back({rgba[i], rgba[i + 1], rgba[i + 2]});
    }
    return pixels;
}

// The app of an external system: its context, the camera and camera-to-texture contexts in its
// share group, a framebuffer with a width x height RGBA texture of its own, and the texture the
// camera image goes into.
class ExternalApp : public ovrix::sdk::ExternalOpenGLESRenderingDataSource {
public:
    ExternalApp() { makeContexts(); }

    // All three contexts are made anew, with the camera and camera-to-texture ones in the app's
    // share group so textures made in one are visible in the others. The app's context is left
    // current. The GL names are zeroed because names from earlier contexts mean nothing in the new
    // ones, which matters when the context-loss test calls this again.
    void makeContexts() {
        app = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES3);
        camera = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES3, app->getSharegroup());
        toTexture = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES3, app->getSharegroup());
        EAGLContext::setCurrentContext(app);
        framebuffer = 0;
        framebufferTexture = 0;
        targetTexture = 0;
    }
    // The app's framebuffer over a new texture, bound.
    void bindFramebuffer(int width, int height) {
        // The texture gets storage, is attached as colour attachment 0, and the viewport is set to
        // its size. The framebuffer is left bound, so it is the framebuffer bound when the
        // system's tick runs.
        framebufferTexture = texture(width, height, true);
        gles().glGenFramebuffers(1, &framebuffer);
        gles().glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        gles().glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, framebufferTexture, 0);
        gles().glViewport(0, 0, width, height);
    }
    // With withStorage false, the name is only generated and never bound or given an image; the
    // storage-less test relies on that. The NEAREST minification filter avoids the default
    // mipmapped filter, under which a texture with only level 0 is incomplete for sampling.
    static GLuint texture(int width, int height, bool withStorage) {
        GLuint name = 0;
        gles().glGenTextures(1, &name);
        if (withStorage) {
            gles().glBindTexture(GL_TEXTURE_2D, name);
            gles().glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            gles().glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            gles().glBindTexture(GL_TEXTURE_2D, 0);
        }
        return name;
    }
    // The texture's pixels, read in the app's context through a framebuffer made for it.
    static std::vector<Rgb> readTexture(GLuint name, int width, int height) {
        // The current framebuffer binding is saved here and restored after the read, so reading a
        // texture leaves the app's bound framebuffer as it was.
        GLint bound = 0;
        gles().glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
        GLuint reader = 0;
        gles().glGenFramebuffers(1, &reader);
        gles().glBindFramebuffer(GL_FRAMEBUFFER, reader);
        gles().glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, name, 0);
        std::vector<Rgb> pixels = readPixels(width, height);
        gles().glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(bound));
        gles().glDeleteFramebuffers(1, &reader);
        return pixels;
    }

    // The view size the app reports is fixed at 4 x 4, whatever size the framebuffer or texture
    // has.
    ovrix::sdk::Size<int> getEAGLRenderingViewSize() override { return {4, 4}; }
    std::shared_ptr<EAGLContext> getEAGLContextForCameraRendering() override { return camera; }
    std::shared_ptr<EAGLContext> getEAGLContextForCameraToTextureRendering() override { return toTexture; }
    // Stays 0 until a test sets targetTexture, so only the texture-destination tests hand the
    // system a real texture.
    uint32_t getCameraFrameRenderingTargetTextureId() override { return targetTexture; }

    std::shared_ptr<EAGLContext> app;
    std::shared_ptr<EAGLContext> camera;
    std::shared_ptr<EAGLContext> toTexture;
    GLuint framebuffer = 0;
    GLuint framebufferTexture = 0;
    GLuint targetTexture = 0;
};

class ExternalOpenGLESRendering : public ::testing::Test {
protected:
    void SetUp() override {
        // When the EAGL layer reports a reason it cannot run, each test in the fixture is skipped
        // with that reason.
        if (!ovrix::compat::eaglUnavailableReason().empty()) {
            GTEST_SKIP() << ovrix::compat::eaglUnavailableReason();
        }
        app = std::make_shared<ExternalApp>();
        // The system renders through the app as its data source. The rig connects it and gives it
        // a 4 x 4 surface before the module is added.
        system = std::make_shared<ovrix::ios::ExternalOpenGLESRenderingSystemInternal>(OpenGLESRenderingAPI::OpenGLES3,
                                                                                         app);
        rig = std::make_unique<RenderingSystemRig>(system);
        rig->connect();
        rig->setSurface({4, 4});
        module = std::make_unique<RecordingOpenGLESModule>(rig->log, "module");
        // Records the current context and the bound framebuffer at the moment the module's pass
        // begins, so tests can compare them with the app's. moduleContext stays null when no pass
        // runs.
        module->onStart = [this] {
            moduleContext = EAGLContext::currentContext();
            GLint bound = 0;
            gles().glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
            moduleFramebuffer = bound;
        };
        system->addOpenGLESRenderingPluginModule(module.get());
        // Both handlers are fetched once here, and tick calls them in update-then-draw order.
        update = system->getExternalUpdateHandler();
        draw = system->getExternalDrawHandler();
    }
    void TearDown() override {
        // The rig's parameters outlive the system's data sources.
        system.reset();
        // module.get() was handed to the system as a raw pointer, so the module is destroyed only
        // after the system and the rig. Clearing the current context afterwards means the next
        // test starts with no context current.
        rig.reset();
        module.reset();
        EAGLContext::setCurrentContext(nullptr);
    }

    // Hands the system a 4 x 4 camera frame of kCameraGrey through the rig's input plug-in.
    void deliverCameraFrame() { rig->useInputPluginFrame({4, 4}, kCameraGrey); }
    void tick() {
        // The log is cleared first so each tick's calls can be checked on their own.
        rig->log.clear();
        update();
        draw();
    }

    std::shared_ptr<ExternalApp> app;
    std::shared_ptr<ovrix::ios::ExternalOpenGLESRenderingSystemInternal> system;
    std::unique_ptr<RenderingSystemRig> rig;
    std::unique_ptr<RecordingOpenGLESModule> module;
    std::shared_ptr<EAGLContext> moduleContext;
    GLint moduleFramebuffer = -1;
    std::function<void()> update;
    std::function<void()> draw;
};

TEST_F(ExternalOpenGLESRendering, IntoTheAppsFramebufferBlackBeforeAFrameThenTheCameraImageThenThePlugins) {
    // Before any camera frame, the module still runs and the app's framebuffer reads black. After
    // a frame arrives, the image is the camera's and the pass ran in the app's context on the
    // app's own framebuffer, which stays current afterwards.
    app->bindFramebuffer(4, 4);
    tick();
    EXPECT_EQ(rig->log.calls(), (Calls{"core update", "module start", "module end", "core draw"}));
    for (const Rgb& pixel : readPixels(4, 4)) {
        ASSERT_TRUE(near(pixel, kBlack)) << text(pixel);
    }

    deliverCameraFrame();
    tick();
    for (const Rgb& pixel : readPixels(4, 4)) {
        ASSERT_TRUE(near(pixel, kCamera)) << text(pixel);
    }
    EXPECT_EQ(moduleContext, app->app) << "the plug-in pass runs in the app's context";
    EXPECT_EQ(moduleFramebuffer, static_cast<GLint>(app->framebuffer));
    EXPECT_EQ(EAGLContext::currentContext(), app->app);
}

TEST_F(ExternalOpenGLESRendering, IntoTheAppsTextureCameraInTheViewportClearColourAroundStateKept) {
    // The target texture (8 x 8) is larger than the app's framebuffer (2 x 2). The viewport and
    // clear colour set just before the tick are app state that must come out of the tick
    // unchanged.
    app->bindFramebuffer(2, 2);
    app->targetTexture = ExternalApp::texture(8, 8, true);
    deliverCameraFrame();
    system->setRenderDestination(ExternalOpenGLESRenderDestination::Texture);
    gles().glViewport(1, 1, 1, 1);
    gles().glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
    tick();

    EXPECT_EQ(rig->log.calls(), (Calls{"core update", "module start", "module end", "core draw"}));
    EXPECT_EQ(moduleContext, app->app);
    EXPECT_EQ(EAGLContext::currentContext(), app->app) << "the app's context is current again";
    GLint viewport[4] = {};
    gles().glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(std::vector<GLint>(viewport, viewport + 4), (std::vector<GLint>{1, 1, 1, 1}));
    GLfloat clear[4] = {};
    gles().glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    EXPECT_EQ(std::vector<GLfloat>(clear, clear + 4), (std::vector<GLfloat>{0.25f, 0.5f, 0.75f, 1.0f}));
    GLint bound = 0;
    gles().glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(bound, static_cast<GLint>(app->framebuffer));
    // In texture mode the system makes a framebuffer of its own for the app's texture.
    EXPECT_NE(system->getCameraToTextureFramebuffer(), 0u);

    const std::vector<Rgb> pixels = ExternalApp::readTexture(app->targetTexture, 8, 8);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            const Rgb& pixel = pixels[static_cast<std::size_t>(y * 8 + x)];
            // The camera image fills only the lower-left 4 x 4 region, which matches the 4 x 4
            // view size the app reports. The rest of the texture is expected to be kTextureClear.
            const bool inViewport = x < 4 && y < 4;
            EXPECT_TRUE(near(pixel, inViewport ? kCamera : kTextureClear)) << x << ", " << y << ": " << text(pixel);
        }
    }
}

TEST_F(ExternalOpenGLESRendering, ATextureWithoutStorageEndsTheFrameWithTheMessageAndNoPluginPass) {
    app->bindFramebuffer(2, 2);
    // A texture name without storage cannot make a complete framebuffer. Each frame then prints
    // the message, skips the module, and keeps no framebuffer.
    app->targetTexture = ExternalApp::texture(8, 8, false);
    deliverCameraFrame();
    system->setRenderDestination(ExternalOpenGLESRenderDestination::Texture);
    // Two frames, to show the failed framebuffer is not kept and the attempt and its message
    // repeat every frame.
    for (int frame = 0; frame < 2; ++frame) {
        ::testing::internal::CaptureStdout();
        tick();
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Failed to create framebuffer. OpenGL error 0x8CD6 occured\n")
            << "every frame tries a new framebuffer";
        EXPECT_EQ(rig->log.calls(), (Calls{"core update", "core draw"}));
        EXPECT_EQ(system->getCameraToTextureFramebuffer(), 0u);
        EXPECT_EQ(EAGLContext::currentContext(), app->app);
    }
    EXPECT_EQ(moduleContext, nullptr) << "no plug-in pass";
}

TEST_F(ExternalOpenGLESRendering, BackToTheFramebufferDeletesTheSystemsFramebufferAndAnyOtherValueMeansFramebuffer) {
    app->bindFramebuffer(4, 4);
    app->targetTexture = ExternalApp::texture(4, 4, true);
    deliverCameraFrame();
    system->setRenderDestination(ExternalOpenGLESRenderDestination::Texture);
    tick();
    // The system's own framebuffer must exist after a texture frame, and the app's framebuffer
    // must not have received the camera image.
    const GLuint own = system->getCameraToTextureFramebuffer();
    ASSERT_NE(own, 0u);
    for (const Rgb& pixel : readPixels(4, 4)) {
        ASSERT_FALSE(near(pixel, kCamera)) << "the app's framebuffer was not drawn";
    }

    // 7 is not a named destination; the test expects it to act as the framebuffer destination and
    // delete the system's own framebuffer.
    system->setRenderDestination(static_cast<ExternalOpenGLESRenderDestination>(7));
    tick();
    EXPECT_EQ(system->getCameraToTextureFramebuffer(), 0u);
    // Framebuffer objects are not shared between contexts, so the deleted name is looked up in the
    // camera-to-texture context that made it.
    EAGLContext::setCurrentContext(app->toTexture);
    EXPECT_FALSE(gles().glIsFramebuffer(own)) << "deleted in the context that made it";
    EAGLContext::setCurrentContext(app->app);
    for (const Rgb& pixel : readPixels(4, 4)) {
        ASSERT_TRUE(near(pixel, kCamera)) << text(pixel);
    }
    EXPECT_EQ(rig->log.calls(), (Calls{"core update", "module start", "module end", "core draw"}));
}

TEST_F(ExternalOpenGLESRendering, NewContextAvailableHandsTheDestinationsContextToTheParameters) {
    std::vector<std::shared_ptr<EAGLContext>> heard;
    // In the default destination, newContextAvailable hands over the camera context. After the
    // switch to Texture it hands over the camera-to-texture context, and the parameters then keep
    // that context.
    system->getExternalOpenGLESRenderingParametersInternal().addEAGLContextChangedHandler(
        1, [&](std::shared_ptr<EAGLContext> context) { heard.push_back(context); });
    system->newContextAvailable();
    system->setRenderDestination(ExternalOpenGLESRenderDestination::Texture);
    system->newContextAvailable();
    EXPECT_EQ(heard, (std::vector<std::shared_ptr<EAGLContext>>{app->camera, app->toTexture}));
    EXPECT_EQ(system->getExternalOpenGLESRenderingParametersInternal().getEAGLContext(), app->toTexture);
}

TEST_F(ExternalOpenGLESRendering, AfterTheContextDiedANewContextIsDrawnInAgain) {
    app->bindFramebuffer(4, 4);
    deliverCameraFrame();
    tick();
    ASSERT_TRUE(near(readPixels(4, 4)[0], kCamera));

    // The old contexts are declared dead and replaced with new ones. The new app context gets a
    // framebuffer before newContextAvailable, so the next tick draws into the new share group.
    system->currentContextDies();
    EAGLContext::setCurrentContext(nullptr);
    app->makeContexts();
    app->bindFramebuffer(4, 4);
    system->newContextAvailable();
    // The plug-in's frames come anew into the new share group.
    deliverCameraFrame();
    tick();
    for (const Rgb& pixel : readPixels(4, 4)) {
        ASSERT_TRUE(near(pixel, kCamera)) << text(pixel);
    }
}

TEST_F(ExternalOpenGLESRendering, StopDeletesTheCameraImagesObjectsInTheCameraContextAndKeepsTheCallers) {
    app->bindFramebuffer(4, 4);
    deliverCameraFrame();
    tick();
    // The cast assumes the camera frame renderer of an OpenGL ES system is the OpenGL ES one,
    // whose program() is read below.
    auto* renderer = static_cast<ovrix::universal_sdk::OpenGLESCameraFrameRenderer*>(system->getCameraFrameRenderer());
    const GLuint program = renderer->program();
    ASSERT_NE(program, 0u);
    // No context is current when stopping, so doStop must make the camera context current to
    // delete the program and must then restore the null context.
    EAGLContext::setCurrentContext(nullptr);
    rig->rendering->doStop();
    EXPECT_EQ(renderer->program(), 0u);
    EXPECT_EQ(EAGLContext::currentContext(), nullptr) << "the stopping thread's context is put back";
    // The app's context still uses the program: unbound there, its deletion completes.
    EAGLContext::setCurrentContext(app->app);
    gles().glUseProgram(0);
    EXPECT_FALSE(gles().glIsProgram(program)) << "deleted in the camera context's share group";
}

// --- Internal ------------------------------------------------------------------------------

// The app of an internal system: its handlers log into the rig's log, and its draw fills the left
// half of the frame with blue.
class InternalApp : public ovrix::sdk::InternalOpenGLESRenderingDataSource {
public:
    // The update handler records whether it ran on the render queue; it records false when
    // renderQueue is not yet set.
    std::function<void()> getInternalUpdateHandler() override {
        return [this] {
            log->add("app update");
            onRenderQueue = renderQueue && ovrix::compat::isCurrentQueue(renderQueue);
        };
    }
    // The draw handler scissors to the left half of the current viewport and clears that half to
    // blue, so an 8-pixel-wide viewport gets x 0 to 3 blue. It disables the scissor test again so
    // later clears are not limited.
    std::function<void(double, double)> getInternalDrawHandler() override {
        return [this](double timestamp, double duration) {
            log->add("app draw");
            lastTimestamp = timestamp;
            lastDuration = duration;
            GLint viewport[4] = {};
            gles().glGetIntegerv(GL_VIEWPORT, viewport);
            gles().glEnable(GL_SCISSOR_TEST);
            gles().glScissor(0, 0, viewport[2] / 2, viewport[3]);
            gles().glClearColor(0, 0, 1, 1);
            gles().glClear(GL_COLOR_BUFFER_BIT);
            gles().glDisable(GL_SCISSOR_TEST);
        };
    }

    // Set before the render loop starts.
    ovrix::sdk::test::CallLog* log = nullptr;
    dispatch_queue_t renderQueue;
    // These fields are atomic because the handlers write them on the render queue while the test
    // thread reads them.
    std::atomic<bool> onRenderQueue{false};
    std::atomic<double> lastTimestamp{0};
    std::atomic<double> lastDuration{0};
};

class InternalOpenGLESRendering : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ovrix::compat::eaglUnavailableReason().empty()) {
            GTEST_SKIP() << ovrix::compat::eaglUnavailableReason();
        }
        app = std::make_shared<InternalApp>();
        rig = std::make_unique<RenderingSystemRig>(std::make_shared<ovrix::ios::InternalOpenGLESRenderingSystemInternal>(
            OpenGLESRenderingAPI::OpenGLES3, 30, app));
        system = std::static_pointer_cast<ovrix::ios::InternalOpenGLESRenderingSystemInternal>(rig->system);
        app->log = &rig->log;
        rig->connect();
        module = std::make_unique<RecordingOpenGLESModule>(rig->log, "module");
        system->addOpenGLESRenderingPluginModule(module.get());
        // The system's view is given an 8 x 8 frame and laid out before any start.
        view = system->getEAGLView();
        view->setFrame(CGRectMake(0, 0, 8, 8));
        view->layoutIfNeeded();
        // The app is given the render queue from the rig's queue manager so its update handler can
        // check that it runs there.
        app->renderQueue = rig->manager.getGCDQueueManager()->queueWithIdentifier(
            OXGCDQueueIdentifier_RenderQueueIdentifier);
    }
    void TearDown() override {
        // The system and rig go before the module, whose raw pointer the system holds.
        system.reset();
        rig.reset();
        module.reset();
        // The layouts the stopped driver asked the main queue for go with the test.
        ovrix::compat::drainMainQueue();
    }

    void deliverCameraFrame() {
        // The surface is 8 x 8 while the camera frame is 4 x 4 of kCameraGrey.
        rig->setSurface({8, 8});
        rig->useInputPluginFrame({4, 4}, kCameraGrey);
    }
    // The view hands its layer over before the start, so the driver's first initialisation
    // attempt finds a usable target and no refresh is needed before the first frame.
    void startAndResume() {
        view->setNeedsLayout();
        view->layoutIfNeeded();
        ASSERT_TRUE(rig->rendering->doStart().success);
        rig->rendering->doResume();
        // Initialisation happens on the driver's own thread, so the test waits, bounded, until it
        // is done.
        ASSERT_TRUE(ovrix::test::eventually([&] { return driver()->isInitialized(); }));
    }
    const std::shared_ptr<OXGCDDriver>& driver() { return system->getRenderer()->getDriver(); }
    // One refresh, and its frame finished (bounded waits).
    bool tickOneFrame() {
        // presentCount is taken before the refresh. Success needs a link to fire and then exactly
        // one more present with the driver idle. time starts at 200 and grows by 1/60 on each
        // firing attempt.
        const unsigned long presented = view->eaglLayer()->presentCount();
        return ovrix::test::eventually([&] { return ovrix::compat::tickDisplayLinks(time += 1.0 / 60) > 0; }) &&
               ovrix::test::eventually(
                   [&] { return view->eaglLayer()->presentCount() == presented + 1 && !driver()->running(); });
    }

    std::shared_ptr<InternalApp> app;
    std::unique_ptr<RenderingSystemRig> rig;
    std::shared_ptr<ovrix::ios::InternalOpenGLESRenderingSystemInternal> system;
    std::unique_ptr<RecordingOpenGLESModule> module;
    std::shared_ptr<OXEAGLView> view;
    double time = 200;
};

TEST_F(InternalOpenGLESRendering, EachFrameUpdatesDrawsTheCameraUnderTheAppsPixelsOnTheRenderQueue) {
    EXPECT_EQ(system->getEAGLView(), view);
    deliverCameraFrame();
    startAndResume();
    rig->log.clear();
    ASSERT_TRUE(tickOneFrame());
    EXPECT_EQ(rig->log.calls(),
              (Calls{"core update", "app update", "module start", "module end", "core draw", "app draw"}));
    EXPECT_TRUE(app->onRenderQueue);
    // The draw handler's timestamp is the refresh time the test last passed to the display links.
    EXPECT_DOUBLE_EQ(app->lastTimestamp, time);
    EXPECT_GT(app->lastDuration, 0);
    EXPECT_NE(system->getCurrentContext(), nullptr);

    // Each row of the presented image must be blue on its left half and camera grey on its right
    // half.
    const ovrix::compat::PresentedImage shown = view->eaglLayer()->presentedImage();
    ASSERT_GT(shown.width, 1);
    for (int y = 0; y < shown.height; ++y) {
        for (int x = 0; x < shown.width; ++x) {
            const std::size_t at = static_cast<std::size_t>((y * shown.width + x) * 4);
            const Rgb pixel{shown.rgba[at], shown.rgba[at + 1], shown.rgba[at + 2]};
            ASSERT_TRUE(near(pixel, x < shown.width / 2 ? kAppBlue : kCamera)) << x << ", " << y << ": " << text(pixel);
        }
    }
}

TEST_F(InternalOpenGLESRendering, NothingRunsWhileSuspendedAndStopThenStartDrawsAgain) {
    startAndResume();
    ASSERT_TRUE(tickOneFrame());
    rig->rendering->doSuspend();
    rig->log.clear();
    // tickDisplayLinks returns how many links fired, and after a suspend none do.
    EXPECT_EQ(ovrix::compat::tickDisplayLinks(time += 1.0 / 60), 0u) << "the driver's link is gone";
    EXPECT_TRUE(rig->log.calls().empty());
    rig->rendering->doStop();
    EXPECT_FALSE(system->getRenderer()->isStarted());
    EXPECT_EQ(system->getCurrentContext(), nullptr) << "the render target let go of its contexts";

    // After a stop, start and resume again bring up a fresh driver thread and new contexts.
    startAndResume();
    // The plug-in's frames go into the new share group.
    deliverCameraFrame();
    rig->log.clear();
    ASSERT_TRUE(tickOneFrame());
    EXPECT_EQ(rig->log.calls(),
              (Calls{"core update", "app update", "module start", "module end", "core draw", "app draw"}));
    const ovrix::compat::PresentedImage shown = view->eaglLayer()->presentedImage();
    // Byte offset of the last pixel in the first row: (width - 1) x 4.
    const std::size_t right = static_cast<std::size_t>((shown.width - 1) * 4);
    EXPECT_TRUE(near({shown.rgba[right], shown.rgba[right + 1], shown.rgba[right + 2]}, kCamera));
}

TEST_F(InternalOpenGLESRendering, ANewFrameRateRestartsTheDriversLink) {
    startAndResume();
    // The render thread is kept so the test can show the new frame rate brought a different one.
    const std::shared_ptr<NSThread> firstThread = driver()->renderThread();
    system->setPreferredFramesPerSecond(20);
    EXPECT_EQ(system->getRenderingParametersInternal().getPreferredFramesPerSecond(), 20u);
    EXPECT_EQ(system->getRenderer()->getPreferredFramesPerSecond(), 20u);
    EXPECT_TRUE(system->getRenderer()->isStarted());
    EXPECT_TRUE(system->getRenderer()->isResumed());
    EXPECT_NE(driver()->renderThread(), firstThread) << "a new render thread with a new link";
    // The restarted driver asks the main queue for a layout of the view, as at any start without
    // a layer handed over; the test's run loop lays it out, and refreshes draw again.
    const unsigned long presented = view->eaglLayer()->presentCount();
    ASSERT_TRUE(ovrix::test::eventually([&] {
        ovrix::compat::drainMainQueue();
        view->layoutIfNeeded();
        ovrix::compat::tickDisplayLinks(time += 1.0 / 60);
        return view->eaglLayer()->presentCount() > presented;
    }));
    // The frame in flight is allowed to finish before the suspend below.
    ASSERT_TRUE(ovrix::test::eventually([&] { return !driver()->running(); }));

    rig->rendering->doSuspend();
    // Changing the frame rate while suspended must not resume the loop.
    system->setPreferredFramesPerSecond(30);
    EXPECT_FALSE(system->getRenderer()->isResumed()) << "a suspended loop stays suspended";
}

}  // namespace
