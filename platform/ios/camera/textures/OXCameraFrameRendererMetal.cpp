/*
 * Runs the Metal side of the camera copy. It sizes a ring of storage frames, blits each camera
 * image's luma and chroma textures into the storage's drawable frame, and reports the copy with
 * its frame id to the storage. A flag is set by the storage's delivery callback and consumed by
 * the next copy; it tells the storage whether a frame was looked up since the last copy. The
 * renderer size is read and written only under a mutex.
 */
#include "platform/ios/camera/textures/OXCameraFrameRendererMetal.h"

namespace {

constexpr NSUInteger kNumberOfCameraFrames = 5;

// A source may be larger than the copied region but never smaller or of another pixel format; a
// 1920x1080 luma texture covers a 1280x720 renderer.
bool covers(const std::shared_ptr<MTLTexture>& texture, MTLPixelFormat format, unsigned long width,
            unsigned long height) {
    return texture && texture->pixelFormat() == format && texture->width() >= width && texture->height() >= height;
}

}  // namespace

std::shared_ptr<OXCameraFrameRendererMetal> OXCameraFrameRendererMetal::initWithMetalDevice(
    const std::shared_ptr<MTLDevice>& device) {
    // Built with new because the constructor is private; the delegate is set afterwards because it
    // needs the renderer's shared pointer.
    std::shared_ptr<OXCameraFrameRendererMetal> renderer(new OXCameraFrameRendererMetal(device));
    renderer->_cameraFrameStorage->setDelegate(renderer);
    return renderer;
}

OXCameraFrameRendererMetal::OXCameraFrameRendererMetal(const std::shared_ptr<MTLDevice>& device)
    : _device(device), _cameraFrameStorage(std::make_shared<OXCameraFrameStorageMetal>()) {}

bool OXCameraFrameRendererMetal::setupRenderingForSize(CGSize size) {
    const std::shared_ptr<MTLDevice> device = _device.lock();
    // The negated comparisons also reject NaN sides, and a device that has gone leaves the size
    // and flags untouched.
    if (!device || !(size.width >= 1) || !(size.height >= 1)) {
        return false;
    }
    {
        const std::lock_guard<std::mutex> lock(_sizeMutex);
        _rendererSize = size;
    }
    // Each call asks the storage for a new ring of kNumberOfCameraFrames frames of this size on
    // the locked device.
    _cameraFrameStorage->createCameraFrames(kNumberOfCameraFrames, size, device);
    // Lookups of the former ring say nothing about the new one: its first copy must land in frame 0.
    _storageDelivered = false;
    _isCameraFrameRenderingSetup = true;
    return true;
}

void OXCameraFrameRendererMetal::takeDownRendering() {
    _cameraFrameStorage->removeAllCameraFrames();
}

void OXCameraFrameRendererMetal::renderCameraFrameForLumaTexture(const std::shared_ptr<MTLTexture>& lumaTexture,
                                                                 const std::shared_ptr<MTLTexture>& chromaTexture,
                                                                 std::int64_t frameId,
                                                                 const std::shared_ptr<MTLCommandQueue>& commandQueue) {
    const CGSize size = rendererSize();
    const auto width = static_cast<unsigned long>(size.width);
    const auto height = static_cast<unsigned long>(size.height);
    const MTLSize lumaSize = MTLSizeMake(width, height, 1);
    // The chroma region is half of each side, truncated, so a 1280x720 renderer copies 640x360 of
    // chroma.
    const MTLSize chromaSize = MTLSizeMake(static_cast<unsigned long>(size.width * 0.5),
                                           static_cast<unsigned long>(size.height * 0.5), 1);
    if (!covers(lumaTexture, MTLPixelFormatR8Unorm, lumaSize.width, lumaSize.height) ||
        !covers(chromaTexture, MTLPixelFormatRG8Unorm, chromaSize.width, chromaSize.height) || !commandQueue) {
        return;
    }
    const std::shared_ptr<OXCameraFrameMetal> frame = _cameraFrameStorage->getDrawableCameraFrame();
    if (!frame || !frame->lumaTexture() || !frame->chromaTexture()) {
        return;
    }
    // The frame is marked ready as soon as a copy is being encoded into it.
    frame->setReady(true);
    const std::shared_ptr<MTLCommandBuffer> commandBuffer = commandQueue->commandBuffer();
    const std::shared_ptr<MTLBlitCommandEncoder> blit = commandBuffer->blitCommandEncoder();
    const MTLOrigin origin = MTLOriginMake(0, 0, 0);
    blit->copyFromTexture(lumaTexture, 0, 0, origin, lumaSize, frame->lumaTexture(), 0, 0, origin);
    blit->copyFromTexture(chromaTexture, 0, 0, origin, chromaSize, frame->chromaTexture(), 0, 0, origin);
    blit->endEncoding();
    // Committed without waiting for completion, so the method returns once the blit is queued.
    commandBuffer->commit();

    // exchange reads and clears the delivery flag in one step, so a lookup that comes after this
    // point counts toward the next copy.
    const bool lookedUp = _storageDelivered.exchange(false);
    // The last argument is true only for the first copy made while _hasCameraFrame was false, for
    // example after stopCameraFrameRendering.
    _cameraFrameStorage->completeCopyForFrameId(frameId, lookedUp, !_hasCameraFrame.exchange(true));
}

void OXCameraFrameRendererMetal::cameraFrameStorageDidDeliverPresentableCameraFrame(OXCameraFrameStorage*) {
    // Called by the storage; the flag stays set until the next copy consumes it.
    _storageDelivered = true;
}

CGSize OXCameraFrameRendererMetal::rendererSize() const {
    const std::lock_guard<std::mutex> lock(_sizeMutex);
    return _rendererSize;
}
