// The OpenGL ES render target on EGL with its pixels read back from the layer, the Metal render
// target on the CPU device, both driven by the GCD driver, and the two views that hand their
// layers over.
#include "platform/compat/dispatch/queue.h"
#include "platform/compat/eagl/EAGL.h"
#include "platform/compat/eagl/EAGLDrawable.h"
#include "platform/compat/egl/GlesApi.h"
#include "platform/compat/foundation/NSNumber.h"
#include "platform/compat/metal/MTLDevice.h"
#include "platform/compat/metal/MTLRenderCommandEncoder.h"
#include "platform/compat/quartzcore/CAEAGLLayer.h"
#include "platform/compat/quartzcore/CAMetalLayer.h"
#include "platform/compat/uikit/UIImage.h"
#include "platform/compat/uikit/UIScreen.h"
#include "platform/ios/rendering/OXEAGLView.h"
#include "platform/ios/rendering/OXGCDDriver.h"
#include "platform/ios/rendering/OXMetalRenderTarget.h"
#include "platform/ios/rendering/OXMetalView.h"
#include "platform/ios/rendering/OXOpenGLESRenderTarget.h"
#include "platform/ios/rendering/OXRenderer.h"
#include "platform/ios/rendering/OXSingleThreadedDriver.h"
#include "tests/platform/ios/support/ScriptedRenderTarget.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace {

using ovrix::compat::gles;
using ovrix::test::eventually;
using Rgba = std::array<uint8_t, 4>;

// Expected pixel colours as R, G, B, A bytes with full alpha, compared byte for byte against
// pixels read back from a presented layer or a captured image.
constexpr Rgba kRed{255, 0, 0, 255};
constexpr Rgba kBlue{0, 0, 255, 255};

// Reads one pixel from a tightly packed, row-major RGBA buffer of 4 bytes per pixel at offset (y *
// width + x) * 4. For example, width 80 and (40, 30) gives (30 * 80 + 40) * 4 = 9760. The caller
// must keep x below width and y within the buffer's rows.
Rgba pixelAt(const std::vector<uint8_t>& rgba, int width, int x, int y) {
    // Each term is widened to size_t before multiplying, so the offset is computed in size_t
    // rather than int.
    const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4;
    return {rgba[at], rgba[at + 1], rgba[at + 2], rgba[at + 3]};
}

// Builds an EAGL layer with a frame in points and a contents scale. The tests expect the surface
// in pixels to be points times scale: 375 x 667 at 2 gives 750 x 1334.
std::shared_ptr<CAEAGLLayer> eaglLayer(CGFloat width, CGFloat height, CGFloat scale) {
    auto layer = std::make_shared<CAEAGLLayer>();
    layer->setFrame(CGRectMake(0, 0, width, height));
    layer->setContentsScale(scale);
    return layer;
}

// Each test gets a fresh OpenGL ES 3 target. The whole fixture is skipped where
// eaglUnavailableReason() reports a reason.
class OXOpenGLESRenderTargetTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ovrix::compat::eaglUnavailableReason().empty()) {
            GTEST_SKIP() << "no EAGL context can be made here: " << ovrix::compat::eaglUnavailableReason();
        }
        target = std::make_shared<OXOpenGLESRenderTarget>(kEAGLRenderingAPIOpenGLES3);
    }
    void TearDown() override {
        // Leaves no context current and restores the default main screen, so one test's state does
        // not reach the next.
        EAGLContext::setCurrentContext(nullptr);
        ovrix::compat::resetMainScreen();
    }

    // The frame's colour: the upper half (OpenGL ES rows from the middle up) red, the rest blue.
    void drawRedOverBlue() {
        target->enableBasis();
        const int width = target->framebufferWidth();
        const int height = target->framebufferHeight();
        gles().glClearColor(0, 0, 1, 1);
        gles().glClear(GL_COLOR_BUFFER_BIT);
        gles().glEnable(GL_SCISSOR_TEST);
        // OpenGL ES puts the scissor origin at the bottom left, so starting at height / 2 covers
        // the upper half. height - height / 2 also covers odd heights: 1334 gives y 667 with 667
        // rows, and 7 gives y 3 with 4 rows.
        gles().glScissor(0, height / 2, width, height - height / 2);
        gles().glClearColor(1, 0, 0, 1);
        gles().glClear(GL_COLOR_BUFFER_BIT);
        gles().glDisable(GL_SCISSOR_TEST);
    }

    std::shared_ptr<OXOpenGLESRenderTarget> target;
};

TEST_F(OXOpenGLESRenderTargetTest, LayersWithoutPixelsOrOfAnotherKindLeaveItUnusable) {
    // A layer set before setupBasis has no context to build a surface with.
    target->setLayer(eaglLayer(375, 667, 2));
    EXPECT_FALSE(target->isUsable()) << "no context before the driver's start";

    target->setupBasis();
    ASSERT_NE(target->renderingContext(), nullptr);
    // Zero width, zero height or both give no usable target.
    for (CGSize size : {CGSizeMake(0, 667), CGSizeMake(375, 0), CGSizeMake(0, 0)}) {
        target->setLayer(eaglLayer(size.width, size.height, 2));
        EXPECT_FALSE(target->isUsable()) << size.width << " x " << size.height;
        // After each of these layers no context is left current.
        EXPECT_EQ(EAGLContext::currentContext(), nullptr) << "a layer without pixels reaches no OpenGL ES";
    }
    // A layer with pixels but not an EAGL layer is also refused, and so is a null layer.
    auto plain = std::make_shared<CALayer>();
    plain->setFrame(CGRectMake(0, 0, 375, 667));
    target->setLayer(plain);
    EXPECT_FALSE(target->isUsable());
    target->setLayer(nullptr);
    EXPECT_FALSE(target->isUsable());
}

TEST_F(OXOpenGLESRenderTargetTest, SurfaceHasTheLayersPixelsWithDepthAndIsRebuiltOnEachLayer) {
    target->setupBasis();
    auto layer = eaglLayer(375, 667, 2);
    target->setLayer(layer);
    ASSERT_TRUE(target->isUsable());
    // 375 points x 2 gives 750, and 667 x 2 gives 1334.
    EXPECT_EQ(target->framebufferWidth(), 750);
    EXPECT_EQ(target->framebufferHeight(), 1334);
    EXPECT_EQ(target->eaglLayer(), layer);
    GLint depthBits = 0;
    gles().glGetIntegerv(GL_DEPTH_BITS, &depthBits);
    // The surface carries a 16-bit depth buffer as well as colour.
    EXPECT_EQ(depthBits, 16);
    // setup refuses while a surface exists. After clear() it succeeds again, as checked below.
    EXPECT_FALSE(target->setup(layer)) << "a surface exists already";

    // Setting the same layer again after a resize rebuilds the surface at the new size: 100 x 50
    // at scale 2 gives 200 x 100.
    layer->setFrame(CGRectMake(0, 0, 100, 50));
    target->setLayer(layer);
    ASSERT_TRUE(target->isUsable());
    EXPECT_EQ(target->framebufferWidth(), 200);
    EXPECT_EQ(target->framebufferHeight(), 100);

    target->clear();
    EXPECT_FALSE(target->isUsable());
    EXPECT_TRUE(target->setup(layer));
}

TEST_F(OXOpenGLESRenderTargetTest, PresentShowsTheFrameInTheLayerAndLeavesNoContextCurrent) {
    target->setupBasis();
    auto layer = eaglLayer(40, 30, 2);
    target->setLayer(layer);
    ASSERT_TRUE(target->isUsable());
    target->begin();
    target->enableBasis();
    gles().glClearColor(1, 0, 0, 1);
    gles().glClear(GL_COLOR_BUFFER_BIT);
    target->end();
    target->present();
    // present leaves no context current, and the layer counts exactly one present.
    EXPECT_EQ(EAGLContext::currentContext(), nullptr);
    EXPECT_EQ(layer->presentCount(), 1u);
    const ovrix::compat::PresentedImage shown = layer->presentedImage();
    ASSERT_EQ(shown.width, 80);
    ASSERT_EQ(shown.height, 60);
    // Two opposite corners and the centre of the 80 x 60 image (40 x 30 at scale 2) must all be
    // red.
    for (auto [x, y] : {std::pair{0, 0}, std::pair{79, 59}, std::pair{40, 30}}) {
        EXPECT_EQ(pixelAt(shown.rgba, shown.width, x, y), kRed) << x << ", " << y;
    }
}

TEST_F(OXOpenGLESRenderTargetTest, CaptureAnswersTheLastHandlerOnceWithTheUprightPresentedFrame) {
    target->setupBasis();
    auto layer = eaglLayer(375, 667, 2);
    target->setLayer(layer);
    ASSERT_TRUE(target->isUsable());
    int firstCalls = 0;
    std::vector<std::shared_ptr<UIImage>> images;
    // A second captureImage replaces the first handler, so only the later one answers; firstCalls
    // stays 0.
    target->captureImage([&](std::shared_ptr<UIImage>) { ++firstCalls; });
    target->captureImage([&](std::shared_ptr<UIImage> image) { images.push_back(image); });

    drawRedOverBlue();
    target->end();
    target->present();
    EXPECT_EQ(firstCalls, 0);
    ASSERT_EQ(images.size(), 1u);
    ASSERT_NE(images[0], nullptr);
    const UIImage& image = *images[0];
    // The image size is in points (375 x 667) with scale 2, so pixelWidth and pixelHeight are 750
    // and 1334.
    EXPECT_EQ(image.size().width, 375);
    EXPECT_EQ(image.size().height, 667);
    EXPECT_EQ(image.scale(), 2);
    // Row 10 counts from the top of the image. Red there shows the OpenGL ES rows, drawn
    // bottom-up, were flipped upright.
    EXPECT_EQ(pixelAt(image.rgba(), image.pixelWidth(), 10, 10), kRed) << "the top of the frame is up";
    EXPECT_EQ(pixelAt(image.rgba(), image.pixelWidth(), 10, image.pixelHeight() - 10), kBlue);

    // The captured frame, not the rebuilt empty surface, is what the layer shows.
    EXPECT_EQ(layer->presentCount(), 1u);
    const ovrix::compat::PresentedImage shown = layer->presentedImage();
    EXPECT_EQ(pixelAt(shown.rgba, shown.width, 10, 10), kRed);
    EXPECT_EQ(pixelAt(shown.rgba, shown.width, 10, shown.height - 10), kBlue);
    EXPECT_TRUE(target->isUsable()) << "the surface is rebuilt on the same layer";
    // The rebuilt surface keeps the layer's 750-pixel width.
    EXPECT_EQ(target->framebufferWidth(), 750);

    drawRedOverBlue();
    target->end();
    target->present();
    // The handler is not called on the next present, while the layer still counts that present.
    EXPECT_EQ(images.size(), 1u) << "a handler answers once";
    EXPECT_EQ(layer->presentCount(), 2u);
}

TEST_F(OXOpenGLESRenderTargetTest, SharedContextsLiveInTheMainContextsShareGroupUntilAStop) {
    // With no main context there is no share group to join, so the request answers null.
    EXPECT_EQ(target->createSharedContextWithId(std::string("early")), nullptr) << "no main context yet";
    target->setupBasis();
    const std::shared_ptr<EAGLContext> main = target->renderingContext();
    ASSERT_NE(main, nullptr);
    // camContext makes its context once and returns the same one afterwards. It is distinct from
    // the main context but shares its share group and API.
    const std::shared_ptr<EAGLContext> cam = target->camContext();
    ASSERT_NE(cam, nullptr);
    EXPECT_EQ(target->camContext(), cam);
    EXPECT_NE(cam, main);
    EXPECT_EQ(cam->getSharegroup(), main->getSharegroup());
    EXPECT_EQ(cam->getAPI(), main->getAPI());
    // toTextureContext is registered under kOXEAGLContextId_ToTexture, so a lookup by that id
    // finds it until removeSharedContext drops it.
    const std::shared_ptr<EAGLContext> toTexture = target->toTextureContext();
    EXPECT_NE(toTexture, cam);
    EXPECT_EQ(target->sharedContextForId(std::string(kOXEAGLContextId_ToTexture)), toTexture);
    // A missing id neither creates nor finds a context.
    EXPECT_EQ(target->createSharedContextWithId(std::nullopt), nullptr);
    EXPECT_EQ(target->sharedContextForId(std::nullopt), nullptr);
    target->removeSharedContext(kOXEAGLContextId_ToTexture);
    EXPECT_EQ(target->sharedContextForId(std::string(kOXEAGLContextId_ToTexture)), nullptr);

    // A second setupBasis keeps both the main and the camera context.
    target->setupBasis();
    EXPECT_EQ(target->renderingContext(), main) << "a basis that exists is kept";
    EXPECT_EQ(target->camContext(), cam);

    target->enableBasis();
    // pauseRendering(true) keeps the main context. pauseRendering(false) drops it, drops the
    // shared contexts and leaves none current.
    target->pauseRendering(true);
    EXPECT_EQ(target->renderingContext(), main);
    target->pauseRendering(false);
    EXPECT_EQ(target->renderingContext(), nullptr);
    EXPECT_EQ(target->sharedContextForId(std::string(kOXEAGLContextId_Cam)), nullptr);
    EXPECT_EQ(EAGLContext::currentContext(), nullptr);
}

// A camera that starts (or restarts for another format) while the rendering is stopped asks for
// its context before the rendering has made its own again: the main context is made with it, and
// the next start keeps it, so that the camera's textures are in the share group it draws from.
TEST_F(OXOpenGLESRenderTargetTest, TheCamerasContextAskedForWhileStoppedIsInTheShareGroupOfTheNextStart) {
    target->setupBasis();
    const std::shared_ptr<EAGLContext> before = target->camContext();
    ASSERT_NE(before, nullptr);
    // From here the rendering is stopped and has no main context.
    target->pauseRendering(false);
    ASSERT_EQ(target->renderingContext(), nullptr);

    // Asked for while stopped, camContext makes a new share group, unlike the dropped one. A main
    // context now exists with it.
    const std::shared_ptr<EAGLContext> cam = target->camContext();
    ASSERT_NE(cam, nullptr);
    EXPECT_NE(cam->getSharegroup(), before->getSharegroup());
    const std::shared_ptr<EAGLContext> main = target->renderingContext();
    ASSERT_NE(main, nullptr);
    // The next setupBasis keeps that main context instead of making another, so the camera context
    // stays in its share group.
    target->setupBasis();
    EXPECT_EQ(target->renderingContext(), main);
    EXPECT_EQ(cam->getSharegroup(), main->getSharegroup());
    EXPECT_EQ(target->camContext(), cam);
}

TEST_F(OXOpenGLESRenderTargetTest, EitherRenderingApiGivesAUsableSurface) {
    // Both APIs give a context of the requested API and a usable surface on an 8 x 8 layer.
    for (EAGLRenderingAPI api : {kEAGLRenderingAPIOpenGLES2, kEAGLRenderingAPIOpenGLES3}) {
        auto other = std::make_shared<OXOpenGLESRenderTarget>(api);
        other->setupBasis();
        ASSERT_NE(other->renderingContext(), nullptr) << api;
        EXPECT_EQ(other->renderingContext()->getAPI(), api);
        other->setLayer(eaglLayer(8, 8, 1));
        EXPECT_TRUE(other->isUsable()) << api;
        other->disableBasis();
    }
}

TEST_F(OXOpenGLESRenderTargetTest, DrivenByTheGCDDriverItDrawsOnTheRenderQueueAndStopsCleanly) {
    // A private serial queue stands in for the render queue.
    dispatch_queue_t queue = dispatch_queue_create("com.ovrix.sdk.render_queue", DISPATCH_QUEUE_SERIAL);
    auto driver = std::make_shared<OXGCDDriver>(queue, target, 60);
    auto layer = eaglLayer(32, 16, 2);
    driver->setLayer(layer);
    std::atomic<int> frames{0};
    std::atomic<bool> contextWasCurrent{false};
    // The render block captures a raw pointer, so it holds no ownership of the target.
    OXOpenGLESRenderTarget* t = target.get();
    driver->startRenderingWithTargetFrameRate(
        60, nullptr,
        [&, t](std::shared_ptr<CADisplayLink>) {
            // Records whether the target's context was current while the render block ran.
            contextWasCurrent = EAGLContext::currentContext() == t->renderingContext();
            gles().glClearColor(0, 0, 1, 1);
            gles().glClear(GL_COLOR_BUFFER_BIT);
            ++frames;
        },
        nullptr);
    // The first tick is sent only once the driver reports it is initialised.
    ASSERT_TRUE(eventually([&] { return driver->isInitialized(); }));
    double time = 10;
    // Advances the display-link clock by one 60 Hz interval on every try, until a tick reaches at
    // least one link.
    ASSERT_TRUE(eventually([&] { return ovrix::compat::tickDisplayLinks(time += 1.0 / 60) > 0; }));
    // Waits for one present and for driver->running() to turn false.
    ASSERT_TRUE(eventually([&] { return layer->presentCount() == 1 && !driver->running(); }));
    EXPECT_EQ(frames, 1);
    EXPECT_TRUE(contextWasCurrent);
    const ovrix::compat::PresentedImage shown = layer->presentedImage();
    // 32 points x 2 gives 64 pixels. The blue pixel comes from the render block's clear.
    ASSERT_EQ(shown.width, 64);
    EXPECT_EQ(pixelAt(shown.rgba, shown.width, 3, 3), kBlue);

    // pauseRendering(false) on the driver drops the target's context and surface.
    driver->pauseRendering(false);
    EXPECT_EQ(target->renderingContext(), nullptr);
    EXPECT_FALSE(target->isUsable());
    EXPECT_EQ(EAGLContext::currentContext(), nullptr);
}

// Metal layers here always use contents scale 2.
std::shared_ptr<CAMetalLayer> metalLayer(CGFloat width, CGFloat height) {
    auto layer = std::make_shared<CAMetalLayer>();
    layer->setFrame(CGRectMake(0, 0, width, height));
    layer->setContentsScale(2);
    return layer;
}

TEST(OXMetalRenderTargetTest, UsableOnAMetalLayerWithADeviceAndEncodesFromBeginToEnd) {
    auto target = std::make_shared<OXMetalRenderTarget>();
    auto layer = metalLayer(20, 10);
    target->setLayer(layer);
    // No device exists before setupBasis.
    EXPECT_FALSE(target->isUsable()) << "no device before the start";
    target->setupBasis();
    ASSERT_NE(target->device(), nullptr);
    // A zero-width Metal layer, and a layer that is not a Metal layer, both leave the target
    // unusable.
    target->setLayer(metalLayer(0, 10));
    EXPECT_FALSE(target->isUsable());
    auto plain = std::make_shared<CALayer>();
    plain->setFrame(CGRectMake(0, 0, 20, 10));
    target->setLayer(plain);
    EXPECT_FALSE(target->isUsable());

    target->setLayer(layer);
    ASSERT_TRUE(target->isUsable());
    EXPECT_NE(target->commandQueue(), nullptr);
    // Setting a usable layer gives the layer the target's device.
    EXPECT_EQ(layer->device(), target->device());
    int captures = 0;
    std::shared_ptr<UIImage> captured;
    target->captureImage([&](std::shared_ptr<UIImage> image) {
        ++captures;
        captured = image;
    });
    // An encoder exists only between begin and end.
    EXPECT_EQ(target->renderCommandEncoder(), nullptr);
    target->begin();
    EXPECT_NE(target->renderCommandEncoder(), nullptr);
    target->end();
    EXPECT_EQ(target->renderCommandEncoder(), nullptr);
    target->present();
    EXPECT_EQ(layer->presentCount(), 1u);
    EXPECT_EQ(captures, 1);
    ASSERT_NE(captured, nullptr);
    // 20 x 10 at scale 2 gives a 40 x 20 capture.
    EXPECT_EQ(captured->pixelWidth(), 40);
    EXPECT_EQ(captured->pixelHeight(), 20);
    target->begin();
    target->end();
    target->present();
    // The capture handler is not called again, while the layer still counts the second present.
    EXPECT_EQ(captures, 1) << "a capture answers once";
    EXPECT_EQ(layer->presentCount(), 2u);

    // A layer set after pauseRendering(false) finds no device, so the target stays unusable.
    target->pauseRendering(false);
    target->setLayer(layer);
    EXPECT_FALSE(target->isUsable()) << "a stop drops the device";
}

TEST(OXMetalRenderTargetTest, WithoutASystemDeviceItNeverBecomesUsable) {
    // Turns off the system default Metal device, so setupBasis finds none.
    ovrix::compat::setSystemDefaultMetalDeviceAvailable(false);
    auto target = std::make_shared<OXMetalRenderTarget>();
    target->setupBasis();
    target->setLayer(metalLayer(20, 10));
    // Results are kept in locals so the device flag is turned back on before the checks, for the
    // tests that follow.
    const bool usable = target->isUsable();
    target->begin();
    const bool encoder = target->renderCommandEncoder() != nullptr;
    ovrix::compat::setSystemDefaultMetalDeviceAvailable(true);
    EXPECT_FALSE(usable);
    EXPECT_FALSE(encoder);
}

TEST(OXMetalRenderTargetTest, DrivenByTheGCDDriverTheRenderBlockRunsWithTheFramesEncoder) {
    dispatch_queue_t queue = dispatch_queue_create("com.ovrix.sdk.render_queue", DISPATCH_QUEUE_SERIAL);
    auto target = std::make_shared<OXMetalRenderTarget>();
    auto driver = std::make_shared<OXGCDDriver>(queue, target, 60);
    auto layer = metalLayer(20, 10);
    driver->setLayer(layer);
    std::atomic<int> framesWithEncoder{0};
    OXMetalRenderTarget* t = target.get();
    driver->startRenderingWithTargetFrameRate(
        60, nullptr,
        [&, t](std::shared_ptr<CADisplayLink>) { framesWithEncoder += t->renderCommandEncoder() != nullptr; },
        nullptr);
    ASSERT_TRUE(eventually([&] { return driver->isInitialized(); }));
    double time = 20;
    ASSERT_TRUE(eventually([&] { return ovrix::compat::tickDisplayLinks(time += 1.0 / 60) > 0; }));
    ASSERT_TRUE(eventually([&] { return layer->presentCount() == 1 && !driver->running(); }));
    EXPECT_EQ(framesWithEncoder, 1);
    driver->pauseRendering(false);
}

class OXViewsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A scripted target under a single-threaded driver and a renderer, so the views can be
        // tested without a real surface.
        target = std::make_shared<ovrix::test::ScriptedRenderTarget>();
        driver = std::make_shared<OXSingleThreadedDriver>(target, 60);
        renderer = std::make_shared<OXRenderer>(driver, target);
    }
    // Restores the main screen that a test may have changed with setMainScreen.
    void TearDown() override { ovrix::compat::resetMainScreen(); }

    std::shared_ptr<ovrix::test::ScriptedRenderTarget> target;
    std::shared_ptr<OXSingleThreadedDriver> driver;
    std::shared_ptr<OXRenderer> renderer;
};

TEST_F(OXViewsTest, EAGLViewHasAnOpaqueRGBA8LayerAtTheScreensScale) {
    // Screen scale 3 should become the view's contentScaleFactor.
    ovrix::compat::setMainScreen(CGRectMake(0, 0, 414, 896), 3);
    OXEAGLView view(CGRectMake(0, 0, 100, 200));
    ASSERT_NE(view.eaglLayer(), nullptr);
    EXPECT_TRUE(view.layer()->isOpaque());
    EXPECT_EQ(view.contentScaleFactor(), 3);
    const NSDictionary properties = view.eaglLayer()->drawableProperties();
    // The drawable properties ask for no retained backing and for the RGBA8 colour format.
    const NSNumber* retained = properties.objectOfTypeForKey<NSNumber>(kEAGLDrawablePropertyRetainedBacking);
    ASSERT_NE(retained, nullptr);
    EXPECT_FALSE(retained->boolValue());
    const std::string* format = properties.objectOfTypeForKey<std::string>(kEAGLDrawablePropertyColorFormat);
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(*format, kEAGLColorFormatRGBA8);
}

TEST_F(OXViewsTest, BothViewsHandTheirLayerToTheRendererWhenSetAndAtEachLayout) {
    auto eaglView = std::make_shared<OXEAGLView>(CGRectMake(0, 0, 100, 200));
    auto metalView = std::make_shared<OXMetalView>(CGRectMake(0, 0, 100, 200));
    EXPECT_NE(metalView->metalLayer(), nullptr);
    // Pairs each view with a call that sets the fixture's renderer on it.
    struct Case {
        UIView* view;
        std::function<void()> setRenderer;
    };
    for (const Case& c : {Case{eaglView.get(), [&] { eaglView->setRenderer(renderer); }},
                          Case{metalView.get(), [&] { metalView->setRenderer(renderer); }}}) {
        // The driver is first pointed at an unrelated layer, so the check shows the view's own
        // layer was handed over.
        auto elsewhere = std::make_shared<CALayer>();
        driver->setLayer(elsewhere);
        c.setRenderer();
        EXPECT_EQ(driver->currentLayer(), c.view->layer());

        driver->setLayer(elsewhere);
        // A new frame followed by layoutIfNeeded runs a layout, which hands the layer over again.
        c.view->setFrame(CGRectMake(0, 0, 300, 100));
        c.view->layoutIfNeeded();
        EXPECT_EQ(driver->currentLayer(), c.view->layer()) << "a layout hands the layer over again";
    }
    // Setting a null renderer leaves the one already set.
    eaglView->setRenderer(nullptr);
    EXPECT_EQ(eaglView->renderer(), renderer) << "nil changes nothing";
    // A view whose renderer has gone lays out without one.
    renderer.reset();
    eaglView->setFrame(CGRectMake(0, 0, 10, 10));
    eaglView->layoutIfNeeded();
    // After the fixture drops its pointer, renderer() answers null, so the view does not own its
    // renderer.
    EXPECT_EQ(eaglView->renderer(), nullptr);
}

}  // namespace
