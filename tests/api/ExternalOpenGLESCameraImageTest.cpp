// An app that renders with OpenGL ES itself, through the public API: its own context and a
// framebuffer of its own, cleared to one colour each frame before it calls the SDK's update and
// draw handlers; the back camera on the capture rig delivers one grey. After the draw the app's
// framebuffer holds the camera image, the grey of the delivered frame's luma, whichever context
// the app answers for the camera: one of its own in its share group, or its rendering context
// itself (which it may keep current on its thread, as apps do).

#include "api/OXExternalOpenGLESRenderingMode.h"
#include "api/OXExternalOpenGLESRenderingProtocol.h"
#include "api/OXNativeSDKStartupConfiguration.h"
#include "api/OXOpenGLESRenderingConfiguration.h"
#include "api/OXOvrixNativeSDK.h"
#include "platform/compat/avfoundation/CaptureRig.h"
#include "platform/compat/corevideo/CVPixelBuffer.h"
#include "platform/compat/dispatch/queue.h"
#include "platform/compat/eagl/EAGL.h"
#include "platform/compat/egl/GlesApi.h"
#include "tests/api/support/NativeSDKScripts.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace {

using ovrix::compat::gles;

constexpr int kAppViewWidth = 64;
constexpr int kAppViewHeight = 48;
constexpr std::uint8_t kCameraLuma = 150;
constexpr std::array<int, 3> kAppClearColour{64, 128, 191};

// Which context the app answers for the camera, and whether it keeps its rendering context
// current on its thread between frames.
struct CameraContextCase {
    const char* name;
    bool cameraContextOfItsOwn;
    bool keepsItsContextCurrent;
};

void PrintTo(const CameraContextCase& c, std::ostream* out) {
    *out << c.name;
}

// The app: its context, a framebuffer over a texture of its own, and how it answers the SDK's
// questions.
class CameraImageGlesApp : public OXExternalOpenGLESRenderingProtocol {
public:
    explicit CameraImageGlesApp(const CameraContextCase& c)
        : context(EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES3)),
          cameraContext(c.cameraContextOfItsOwn && context
                            ? EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES3, context->getSharegroup())
                            : context),
          keepsItsContextCurrent(c.keepsItsContextCurrent) {
        if (!context || !EAGLContext::setCurrentContext(context)) {
            return;
        }
        const auto& gl = gles();
        gl.glGenTextures(1, &texture);
        gl.glBindTexture(GL_TEXTURE_2D, texture);
        gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kAppViewWidth, kAppViewHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        gl.glBindTexture(GL_TEXTURE_2D, 0);
        gl.glGenFramebuffers(1, &framebuffer);
        gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        if (!keepsItsContextCurrent) {
            EAGLContext::setCurrentContext(nullptr);
        }
    }
    ~CameraImageGlesApp() override { EAGLContext::setCurrentContext(nullptr); }

    CGRect eaglViewSizeForExternalRenderingInOvrixNativeSDK(OXOvrixNativeSDK*) override {
        return CGRectMake(0, 0, kAppViewWidth, kAppViewHeight);
    }
    std::shared_ptr<EAGLContext> eaglContextForVideoCameraInOvrixNativeSDK(OXOvrixNativeSDK*) override {
        return cameraContext;
    }
    void ovrixNativeSDKDidCreateExternalOpenGLESUpdateHandler(OXOvrixNativeSDK*, std::function<void()> handler) override {
        update = std::move(handler);
    }
    void ovrixNativeSDKDidCreateExternalOpenGLESDrawHandler(OXOvrixNativeSDK*, std::function<void()> handler) override {
        draw = std::move(handler);
    }

    // One frame of the app's render loop: its framebuffer cleared, the SDK's update and draw, and
    // the framebuffer's middle pixel read back; the GL error after the draw is kept.
    std::array<int, 3> renderFrame() {
        EAGLContext::setCurrentContext(context);
        const auto& gl = gles();
        gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        gl.glViewport(0, 0, kAppViewWidth, kAppViewHeight);
        gl.glClearColor(kAppClearColour[0] / 255.0f, kAppClearColour[1] / 255.0f, kAppClearColour[2] / 255.0f, 1.0f);
        gl.glClear(GL_COLOR_BUFFER_BIT);
        update();
        draw();
        error = gl.glGetError();
        std::array<std::uint8_t, 4> rgba{};
        gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        gl.glReadPixels(kAppViewWidth / 2, kAppViewHeight / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        if (!keepsItsContextCurrent) {
            EAGLContext::setCurrentContext(nullptr);
        }
        return {rgba[0], rgba[1], rgba[2]};
    }

    const std::shared_ptr<EAGLContext> context;
    const std::shared_ptr<EAGLContext> cameraContext;
    const bool keepsItsContextCurrent;
    GLuint texture = 0;
    GLuint framebuffer = 0;
    GLenum error = GL_NO_ERROR;
    std::function<void()> update;
    std::function<void()> draw;
};

// Every sample one grey: luma kCameraLuma, neutral chroma.
void uniformGreySamples(std::size_t, const CVPixelBufferRef& buffer) {
    for (std::size_t plane = 0; plane < 2; ++plane) {
        auto* bytes = static_cast<std::uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(buffer, plane));
        const std::size_t size =
            CVPixelBufferGetBytesPerRowOfPlane(buffer, plane) * CVPixelBufferGetHeightOfPlane(buffer, plane);
        std::memset(bytes, plane == 0 ? kCameraLuma : 128, size);
    }
}

class ExternalOpenGLESCameraImage : public ovrix::api::test::NativeSDKFixture,
                                    public ::testing::WithParamInterface<CameraContextCase> {
protected:
    void SetUp() override {
        NativeSDKFixture::SetUp();
        if (!ovrix::compat::eaglUnavailableReason().empty()) {
            GTEST_SKIP() << ovrix::compat::eaglUnavailableReason();
        }
        ovrix::compat::CaptureRig::Device back = backCamera();
        back.formats.clear();
        ovrix::compat::CaptureRig::Format format;
        format.subtype = kCVPixelFormatType_420YpCbCr8BiPlanarFullRange;
        format.width = 640;
        format.height = 480;
        back.formats.push_back(format);
        ovrix::compat::CaptureRig::shared().addDevice(back);
        ovrix::compat::CaptureRig::shared().setFrameSource(uniformGreySamples);
    }
    void TearDown() override {
        if (sdk) {
            sdk->stop();
        }
        sdk.reset();
        app.reset();
        ovrix::compat::drainMainQueue();
        NativeSDKFixture::TearDown();
    }

    std::shared_ptr<CameraImageGlesApp> app;
    std::shared_ptr<OXOvrixNativeSDK> sdk;
};

TEST_P(ExternalOpenGLESCameraImage, TheAppsFramebufferHoldsTheCameraImageAfterTheDraw) {
    app = std::make_shared<CameraImageGlesApp>(GetParam());
    ASSERT_NE(app->context, nullptr);
    const auto configuration = std::make_shared<OXOpenGLESRenderingConfiguration>(
        OXExternalOpenGLESRenderingMode::initWithDelegate(app, 3));
    sdk = OXOvrixNativeSDK::initWithRenderingConfiguration(configuration, {});
    sdk->shouldTransitionToSize(CGSizeMake(kAppViewWidth, kAppViewHeight), nullptr);
    bool started = false;
    sdk->start([](OXNativeSDKStartupConfiguration& c) { c.setCaptureDeviceResolution(1); },
               [&started](bool success, std::optional<NSError>) { started = success; });
    ASSERT_TRUE(started);
    ASSERT_TRUE(app->update && app->draw);

    // The camera runs once the main queue has had its turn; then each frame is one sample.
    ASSERT_TRUE(ovrix::test::eventually([] {
        ovrix::compat::drainMainQueue();
        return ovrix::compat::CaptureRig::shared().deliverSample();
    }));
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        ASSERT_TRUE(ovrix::compat::CaptureRig::shared().deliverSample());
        const std::array<int, 3> shown = app->renderFrame();
        EXPECT_EQ(app->error, static_cast<GLenum>(GL_NO_ERROR));
        for (const int channel : shown) {
            EXPECT_LE(std::abs(channel - kCameraLuma), 3) << shown[0] << ", " << shown[1] << ", " << shown[2];
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    CameraContexts, ExternalOpenGLESCameraImage,
    ::testing::Values(CameraContextCase{"AContextOfItsOwnInItsShareGroup", true, false},
                      CameraContextCase{"ItsRenderingContext", false, false},
                      CameraContextCase{"ItsRenderingContextKeptCurrentOnItsThread", false, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
