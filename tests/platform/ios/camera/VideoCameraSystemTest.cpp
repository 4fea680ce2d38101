// The video camera systems between the video camera and the camera-frame storage: samples before
// prepare, a stop without a start, a missing or unusable camera context, the texture formats the
// context's API chooses.
#include "platform/compat/foundation/NSException.h"
#include "platform/ios/camera/textures/OXVideoCameraSystemOpenGLES.h"
#include "platform/ios/camera/textures/OXVideoCameraSystemOpenGLESConnector.h"
#include "tests/platform/ios/support/CameraModuleRig.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using ovrix::test::CameraSystemApi;

// Answers a fixed camera context and counts how often it was asked.
class ContextOwner : public OXVideoCameraSystemOpenGLESDelegate {
public:
    // Answers the same context every time and counts the requests in asked. It offers no extension
    // manager and a zero view size.
    explicit ContextOwner(std::shared_ptr<EAGLContext> context) : context(std::move(context)) {}
    std::shared_ptr<EAGLContext> eaglContextForVideoCameraSystem(OXVideoCameraSystem*) override {
        ++asked;
        return context;
    }
    std::shared_ptr<OXOpenGLESExtensionManager> openGLESExtensionManagerForVideoCameraSystem(OXVideoCameraSystem*) override {
        return nullptr;
    }
    CGSize openGLESViewSizeForVideoCameraSystem(OXVideoCameraSystem*) override { return CGSize{}; }

    std::shared_ptr<EAGLContext> context;
    int asked = 0;
};

class VideoCameraSystem : public ovrix::test::CameraModuleRig {
protected:
    // Null when the built system is not the OpenGL ES one.
    std::shared_ptr<OXVideoCameraSystemOpenGLES> glesSystem() const {
        return std::dynamic_pointer_cast<OXVideoCameraSystemOpenGLES>(system);
    }
    // Collects the first of each entry in the storage's presentable-texture-to-frame-id mapping.
    std::vector<std::int64_t> storedIds() const {
        std::vector<std::int64_t> ids;
        for (const auto& entry : glesSystem()->openGLESCameraFrameRenderer()->cameraFrameStorage()->presentableTextureIdToFrameId()) {
            ids.push_back(entry.first);
        }
        return ids;
    }
};

TEST_F(VideoCameraSystem, ASampleBeforePrepareIsDropped) {
    if (!build(CameraSystemApi::OpenGLES)) {
        GTEST_SKIP() << skipReason;
    }
    startAndWait();
    EXPECT_TRUE(glesSystem()->isOpenGLESVideoCameraSystemInitialized());
    // Handed straight to the system after start, while no texture cache exists yet. It is dropped:
    // no cache is created and the storage stays empty.
    const CVPixelBufferRef early = ovrix::compat::makeBiPlanarPixelBuffer(1280, 720, 1344, 1344);
    ASSERT_EQ(CVPixelBufferLockBaseAddress(early, kCVPixelBufferLock_ReadOnly), kCVReturnSuccess);
    glesSystem()->videoCameraDidOutputNextCameraImageBuffer(early, 99, CMTime{});
    CVPixelBufferUnlockBaseAddress(early, kCVPixelBufferLock_ReadOnly);
    EXPECT_FALSE(glesSystem()->openGLESCaptureDataOutputHandler()->textureCache());
    EXPECT_TRUE(glesSystem()->openGLESCameraFrameRenderer()->cameraFrameStorage()->cameraFrames().empty());

    ASSERT_TRUE(rig().deliverSample());
    // The rig's first sample is stored under its own id 1; the dropped buffer's 99 appears
    // nowhere.
    EXPECT_EQ(storedIds(), std::vector<std::int64_t>{1});
    stopAndWait();
    // Stopping releases the OpenGL ES state and the context.
    EXPECT_FALSE(glesSystem()->isOpenGLESVideoCameraSystemInitialized());
    EXPECT_FALSE(glesSystem()->videoCameraSystemContext());
}

TEST_F(VideoCameraSystem, AStopWithoutAStartDoesNoOpenGLESWork) {
    const auto owner = std::make_shared<ContextOwner>(nullptr);
    const std::shared_ptr<OXVideoCameraSystemOpenGLES> gles = OXVideoCameraSystemOpenGLES::initWithDelegate(owner);
    // Stop, release and setup without a start: the context is never asked for, nothing is created
    // and no context is left current.
    gles->videoCameraWillStopCapturing(nullptr);
    gles->releaseOpenGLESResources();
    gles->setupOpenGLESResources();
    EXPECT_FALSE(gles->isOpenGLESVideoCameraSystemInitialized());
    EXPECT_EQ(owner->asked, 0);
    EXPECT_FALSE(gles->openGLESCaptureDataOutputHandler()->textureCache());
    EXPECT_FALSE(gles->openGLESCameraFrameRenderer()->isCameraFrameRenderingSetup());
    EXPECT_FALSE(EAGLContext::currentContext());
}

TEST_F(VideoCameraSystem, NoCameraContextRaisesAndLeavesTheSystemUninitialised) {
    const auto connector = std::make_shared<OXVideoCameraSystemOpenGLESConnector>();
    const std::shared_ptr<OXVideoCameraSystemOpenGLES> gles = OXVideoCameraSystemOpenGLES::initWithDelegate(connector);
    // Both without a transfer handler and with one that returns an empty pointer, the start raises
    // the same assertion exception.
    for (const bool withHandler : {false, true}) {
        SCOPED_TRACE(withHandler);
        if (withHandler) {
            connector->setEAGLContextTransferHandler([] { return std::shared_ptr<EAGLContext>(); });
        }
        try {
            gles->videoCameraWillStartCapturing(nullptr);
            ADD_FAILURE() << "no exception";
        } catch (const NSException& exception) {
            EXPECT_EQ(exception.name(), NSInternalInconsistencyException);
            EXPECT_EQ(exception.reason(), "Invalid parameter not satisfying: context");
        }
        // Each failed start leaves the system uninitialised.
        EXPECT_FALSE(gles->isOpenGLESVideoCameraSystemInitialized());
    }
    // The connector itself answers a zero view size and no extension manager.
    EXPECT_EQ(connector->openGLESViewSizeForVideoCameraSystem(nullptr).width, 0);
    EXPECT_FALSE(connector->openGLESExtensionManagerForVideoCameraSystem(nullptr));
}

TEST_F(VideoCameraSystem, TheCameraContextsApiChoosesTheTextureFormats) {
    struct Case {
        EAGLRenderingAPI api;
        unsigned internalLuma;
        unsigned luma;
        unsigned internalChroma;
        unsigned chroma;
    };
    // ES2 uses the same format internally and externally for each plane. ES3 uses other internal
    // formats while keeping the ES2 external ones.
    const Case cases[] = {
        {kEAGLRenderingAPIOpenGLES2, 0x1903, 0x1903, 0x8227, 0x8227},
        {kEAGLRenderingAPIOpenGLES3, 0x8229, 0x1903, 0x822B, 0x8227},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.api);
        const std::shared_ptr<EAGLContext> context = EAGLContext::initWithAPI(c.api);
        // A rendering API the platform cannot provide skips the rest of the test, including any
        // later cases.
        if (!context) {
            GTEST_SKIP() << ovrix::compat::eaglUnavailableReason();
        }
        const auto owner = std::make_shared<ContextOwner>(context);
        const std::shared_ptr<OXVideoCameraSystemOpenGLES> gles = OXVideoCameraSystemOpenGLES::initWithDelegate(owner);
        gles->videoCameraWillStartCapturing(nullptr);
        const std::shared_ptr<OXCaptureDataOutputHandlerOpenGLES>& handler = gles->openGLESCaptureDataOutputHandler();
        // The cache is made from the context the owner handed out at start.
        handler->setupDataOutputTextureCache();
        EXPECT_TRUE(handler->textureCache());
        EXPECT_EQ(handler->eaglCameraContext(), context);
        EXPECT_EQ(handler->internalLumaFormat(), c.internalLuma);
        EXPECT_EQ(handler->lumaFormat(), c.luma);
        EXPECT_EQ(handler->internalChromaFormat(), c.internalChroma);
        EXPECT_EQ(handler->chromaFormat(), c.chroma);

        // The handler's formats make textures of a sample's planes.
        const CVPixelBufferRef buffer = ovrix::compat::makeBiPlanarPixelBuffer(8, 4, 64, 64);
        ASSERT_EQ(CVPixelBufferLockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly), kCVReturnSuccess);
        // One texture per plane: two names are generated, and both are counted reusable after
        // processing.
        handler->processImageBuffer(buffer, 1);
        CVPixelBufferUnlockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);
        const ovrix::compat::TextureCacheNames names = ovrix::compat::textureCacheNames(handler->textureCache());
        EXPECT_EQ(names.generated, 2u);
        EXPECT_EQ(names.reusable, 2u);
        // Stopping releases the texture cache.
        gles->videoCameraWillStopCapturing(nullptr);
        EXPECT_FALSE(handler->textureCache());
    }
}

TEST_F(VideoCameraSystem, ACacheThatCannotBeMadeDropsEverySample) {
    if (!build(CameraSystemApi::OpenGLES)) {
        GTEST_SKIP() << skipReason;
    }
    // The API is off only while this context is constructed, so this context is unusable for a
    // cache while later contexts are not affected.
    ovrix::compat::setEAGLRenderingAPIAvailable(kEAGLRenderingAPIOpenGLES2, false);
    const auto unusable = std::make_shared<EAGLContext>(kEAGLRenderingAPIOpenGLES2);
    ovrix::compat::setEAGLRenderingAPIAvailable(kEAGLRenderingAPIOpenGLES2, true);
    // The connector hands that unusable context to the system at start.
    glesConnector->setEAGLContextTransferHandler([unusable] { return unusable; });
    int frames = 0;
    module->setCameraFrameNotifier([&frames](const ovrix::sdk::CameraFrame&) { ++frames; });
    startAndWait();
    ASSERT_TRUE(rig().deliverSample());
    ASSERT_TRUE(rig().deliverSample());
    // The core still gets its frames; nothing reaches the storage.
    EXPECT_EQ(frames, 2);
    const std::shared_ptr<OXCaptureDataOutputHandlerOpenGLES>& handler = glesSystem()->openGLESCaptureDataOutputHandler();
    // The cache was never made, the formats stay 0, and no id reaches the storage.
    EXPECT_FALSE(handler->textureCache());
    EXPECT_EQ(handler->internalLumaFormat(), 0u);
    EXPECT_TRUE(storedIds().empty());
    stopAndWait();
}

}  // namespace
