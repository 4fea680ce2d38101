/*
 * Builds the Apple camera module over the capture rig with an OpenGL ES or a Metal video camera
 * system. `build` configures two cameras and a frame source with known luma, then creates the
 * resources, the system with its connector, and the module, and selects the back camera.
 * `demolish` frees these in dependency order and empties the rig, and the start and stop helpers
 * wait on the capture queue. `storageLumaTexel` reads the first luma texel back from the texture
 * of a stored frame.
 */
#include "tests/platform/ios/support/CameraModuleRig.h"

#include "platform/compat/egl/GlesApi.h"
#include "platform/ios/camera/textures/OXCameraFrameMetal.h"
#include "platform/ios/camera/textures/OXCameraFrameOpenGLES.h"
#include "platform/ios/camera/textures/OXVideoCameraSystemMetal.h"
#include "platform/ios/camera/textures/OXVideoCameraSystemOpenGLES.h"

#include <cstring>

namespace ovrix::test {

using compat::CaptureRig;
using compat::gles;

const char* apiName(CameraSystemApi api) {
    return api == CameraSystemApi::OpenGLES ? "OpenGL ES" : "Metal";
}

// The module and system are torn down before the base fixture takes the rig away.
void CameraModuleRig::TearDown() {
    demolish();
    CaptureRigFixture::TearDown();
}

bool CameraModuleRig::build(CameraSystemApi systemApi, bool manualDelivery, int width, int height) {
    // Demolishing first lets a case call `build` more than once and start each time from an empty
    // rig.
    demolish();
    api = systemApi;
    rig().setManualDelivery(manualDelivery);
    for (const AVCaptureDevicePosition position : {AVCaptureDevicePositionBack, AVCaptureDevicePositionFront}) {
        CaptureRig::Device device =
            camera(position == AVCaptureDevicePositionBack ? "back.1" : "front.1", position);
        // Only the first format of each camera takes the requested size.
        device.formats[0].width = width;
        device.formats[0].height = height;
        rig().addDevice(device);
    }
    rig().setFrameSource([](std::size_t index, const CVPixelBufferRef& buffer) {
        for (std::size_t plane = 0; plane < 2; ++plane) {
            // Plane 0 gets the sample's luma and plane 1 gets 128, over bytes-per-row times
            // height, so the row padding is filled too.
            std::memset(CVPixelBufferGetBaseAddressOfPlane(buffer, plane), plane == 0 ? lumaOfSample(index) : 128,
                        CVPixelBufferGetBytesPerRowOfPlane(buffer, plane) * CVPixelBufferGetHeightOfPlane(buffer, plane));
        }
    });
    resources = std::make_unique<apple::AppleSystemResourceManager>();
    if (api == CameraSystemApi::OpenGLES) {
        cameraContext = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES3);
        if (!cameraContext) {
            // On failure, `build` returns false with the reason set, so the caller can skip the
            // case.
            skipReason = "no OpenGL ES 3 EAGL context can be made here: " + compat::eaglUnavailableReason();
            return false;
        }
        glesConnector = std::make_shared<OXVideoCameraSystemOpenGLESConnector>();
        // The handler captures its own reference to the context and gives it to the OpenGL ES
        // system on request.
        glesConnector->setEAGLContextTransferHandler([context = cameraContext] { return context; });
        system = OXVideoCameraSystemOpenGLES::initWithDelegate(glesConnector);
    } else {
        // The Metal connector keeps a raw pointer to the resources, so the resources must outlive
        // it; `demolish` resets the connector first.
        metalConnector = std::make_shared<OXVideoCameraSystemMetalConnector>(resources.get());
        system = OXVideoCameraSystemMetal::initWithDelegate(metalConnector);
    }
    module = std::make_unique<apple::AppleCameraModuleInternal>(*resources, system);
    moveCamera(AVCaptureDevicePositionBack);
    return true;
}

void CameraModuleRig::demolish() {
    // The module goes first because it holds the resources by reference and uses the system, and
    // the context goes only after the connector that hands it out.
    module.reset();
    system.reset();
    glesConnector.reset();
    metalConnector.reset();
    resources.reset();
    cameraContext.reset();
    startOver();
}

dispatch_queue_t CameraModuleRig::captureQueue() const {
    return module->getInternalVideoCamera()->captureManager()->outputQueue();
}

void CameraModuleRig::flushCaptureQueue() const {
    // This returns only after the empty block has run on the capture queue, so on a serial queue
    // everything queued before it has also run.
    dispatch_sync(captureQueue(), [] {});
}

void CameraModuleRig::startAndWait(std::function<void(bool)> completion) {
    module->start(std::move(completion));
    flushCaptureQueue();
}

void CameraModuleRig::stopAndWait(std::function<void(bool)> completion) {
    module->stop(std::move(completion));
    flushCaptureQueue();
}

void CameraModuleRig::moveCamera(AVCaptureDevicePosition position) {
    moveTo(*module->getInternalVideoCamera()->captureDevice(), position);
}

std::optional<int> CameraModuleRig::storageLumaTexel(std::int64_t frameId) {
    const std::shared_ptr<OXCameraFrame> frame = module->getCameraFrameForId(static_cast<long>(frameId));
    // A Metal frame answers only if it is ready and has a luma texture, and the single byte is
    // read at (0, 0) of mip level 0.
    if (const auto metal = std::dynamic_pointer_cast<OXCameraFrameMetal>(frame)) {
        if (!metal->ready() || !metal->lumaTexture()) {
            return std::nullopt;
        }
        unsigned char texel = 0;
        metal->lumaTexture()->getBytes(&texel, 1, MTLRegionMake2D(0, 0, 1, 1), 0);
        return texel;
    }
    const auto gl = std::dynamic_pointer_cast<OXCameraFrameOpenGLES>(frame);
    // This fails if the frame is not an OpenGL ES frame or if the camera context cannot be made
    // current on this thread.
    if (!gl || !EAGLContext::setCurrentContext(cameraContext)) {
        return std::nullopt;
    }
    // The copy renderer keeps its framebuffer bound in this context.
    GLint previous = 0;
    gles().glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    GLuint framebuffer = 0;
    // A temporary framebuffer with the luma texture attached allows `glReadPixels` to read it, and
    // the red byte of the pixel at (0, 0) is taken as the luma.
    gles().glGenFramebuffers(1, &framebuffer);
    gles().glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gles().glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, gl->lumaTexture(), 0);
    unsigned char rgba[4] = {};
    gles().glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    // The previous framebuffer binding is restored before the temporary framebuffer is deleted,
    // and the context is then released so it is not left current on this thread.
    gles().glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
    gles().glDeleteFramebuffers(1, &framebuffer);
    EAGLContext::setCurrentContext(nullptr);
    return rgba[0];
}

}  // namespace ovrix::test
