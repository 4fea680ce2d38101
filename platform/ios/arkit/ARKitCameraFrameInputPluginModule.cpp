#include "platform/ios/arkit/ARKitCameraFrameInputPluginModule.h"

#include "common/camera/CameraFrame.h"
#include "common/camera/ColorCameraFrameMetadata.h"
#include "common/camera/IntrinsicsCalibration.h"
#include "engine/foundation/SaturatingCast.h"
#include "platform/compat/arkit/ARFrame.h"
#include "platform/compat/corevideo/CVPixelBuffer.h"
#include "platform/compat/foundation/NSLog.h"
#include "platform/ios/arkit/ARKitCameraFrameInputPluginModuleLifecycleObserver.h"
#include "platform/ios/arkit/OXARKitTracker.h"

#include <climits>
#include <cstring>
#include <optional>

namespace ovrix::ios {

namespace {

constexpr int kTimestampTimescale = 1000000000;

// Whether the image is one the packed chunk can hold: even sizes, chroma exactly half the luma
// plane each way (a copy of h / 2 rows of w bytes would otherwise overrun or leave holes), rows
// at least as long as their pixels, and sizes the frame's plane and metadata can state.
bool packable(const CVPixelBufferRef& image) {
    const std::size_t w = CVPixelBufferGetWidthOfPlane(image, 0);
    const std::size_t h = CVPixelBufferGetHeightOfPlane(image, 0);
    if (w == 0 || h == 0 || w % 2 != 0 || h % 2 != 0 || w > INT_MAX || h > INT_MAX) {
        return false;
    }
    if (w > (UINT_MAX / 3) * 2 / h) {
        return false;
    }
    return CVPixelBufferGetWidthOfPlane(image, 1) == w / 2 && CVPixelBufferGetHeightOfPlane(image, 1) == h / 2 &&
           CVPixelBufferGetBytesPerRowOfPlane(image, 0) >= w && CVPixelBufferGetBytesPerRowOfPlane(image, 1) >= w;
}

// Rows of `rowBytes` each, read with `stride`, written back to back; one piece when unpadded.
void copyRows(uint8_t* destination, const uint8_t* source, std::size_t rowBytes, std::size_t stride,
              std::size_t rows) {
    if (stride == rowBytes) {
        std::memcpy(destination, source, rowBytes * rows);
        return;
    }
    for (std::size_t row = 0; row < rows; ++row) {
        std::memcpy(destination + row * rowBytes, source + row * stride, rowBytes);
    }
}

}  // namespace

ARKitCameraFrameInputPluginModule::ARKitCameraFrameInputPluginModule(
    ARKitCameraFrameInputPluginModuleLifecycleObserver& observer)
    : ovrix::sdk::CameraFrameInputPluginModule(true), _observer(observer) {
    setEnabled(true);
}

ARKitCameraFrameInputPluginModule::~ARKitCameraFrameInputPluginModule() {
    _intrinsics.reset();
    _pool.reset();
}

ovrix::sdk::Matrix4 ARKitCameraFrameInputPluginModule::devicePose(const simd_float4x4& cameraTransform) {
    // The turns on either side are the same for every frame.
    static const ovrix::sdk::Matrix4 before =
        ovrix::sdk::Matrix4().rotateZ(90.0f) * ovrix::sdk::Matrix4().rotateX(90.0f);
    static const ovrix::sdk::Matrix4 after = ovrix::sdk::Matrix4().rotateX(180.0f);
    ovrix::sdk::Matrix4 transform;
    OXARKitTracker::matrix_float4x4(&cameraTransform, transform.get());
    return before * transform * after;
}

void ARKitCameraFrameInputPluginModule::updateFrameData(long frameId, const ARFrame* frame) {
    if (frame == nullptr) {
        return;
    }
    const CVPixelBufferRef& image = frame->capturedImage();
    if (CVPixelBufferGetPlaneCount(image) < 2 || !frame->camera() || !packable(image)) {
        return;
    }
    // Nanoseconds: a time that is not finite or beyond what they hold has no value the core could
    // order frames by.
    const std::optional<long long> timestamp = keldra::checkedCast<long long>(frame->timestamp() * 1e9);
    if (!timestamp) {
        NSLog("ARKit frame %ld dropped: its time %g s is not finite or beyond the nanoseconds of a frame time.",
              frameId, frame->timestamp());
        return;
    }
    const std::size_t w = CVPixelBufferGetWidthOfPlane(image, 0);
    const std::size_t h = CVPixelBufferGetHeightOfPlane(image, 0);
    if (!_pool || w != _poolWidth || h != _poolHeight) {
        _pool = std::make_unique<Pool>((w * h * 3) >> 1, kMaximumChunkCount);
        _poolWidth = w;
        _poolHeight = h;
        _intrinsics.reset();
    }
    if (!_intrinsics) {
        const simd_float3x3 intrinsics = frame->camera()->intrinsics();
        // A focal length that is not positive gives no field of view (NaN) the core could use.
        if (!(intrinsics.columns[0][0] > 0.0f) || !(intrinsics.columns[1][1] > 0.0f)) {
            return;
        }
        _intrinsics = std::make_unique<simd_float3x3>(intrinsics);
    }
    std::shared_ptr<uint8_t> chunk = _pool->allocateOrRecycleChunk();
    if (!chunk) {
        return;
    }
    if (CVPixelBufferLockBaseAddress(image, kCVPixelBufferLock_ReadOnly) != kCVReturnSuccess) {
        return;
    }
    const auto* luma = static_cast<const uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(image, 0));
    const auto* chroma = static_cast<const uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(image, 1));
    if (luma == nullptr || chroma == nullptr) {
        CVPixelBufferUnlockBaseAddress(image, kCVPixelBufferLock_ReadOnly);
        return;
    }
    copyRows(chunk.get(), luma, w, CVPixelBufferGetBytesPerRowOfPlane(image, 0), h);
    copyRows(chunk.get() + w * h, chroma, w, CVPixelBufferGetBytesPerRowOfPlane(image, 1), h / 2);
    CVPixelBufferUnlockBaseAddress(image, kCVPixelBufferLock_ReadOnly);

    const simd_float3x3& k = *_intrinsics;
    const ovrix::sdk::IntrinsicsCalibration calibration(
        ovrix::sdk::DistortionMode::None, ovrix::sdk::Point<double>{k.columns[2][0], k.columns[2][1]},
        ovrix::sdk::Point<double>{k.columns[0][0], k.columns[1][1]}, {});
    const ovrix::sdk::ColorCameraFrameMetadata metadata(
        calibration, ovrix::sdk::Size<int>{static_cast<int>(w), static_cast<int>(h)},
        ovrix::sdk::CameraPosition::Back, ovrix::sdk::ColorSpace::YuvNv21, kTimestampTimescale);
    // Reused, so a warm frame allocates no plane list of its own.
    _planes.clear();
    _planes.emplace_back(chunk.get(), static_cast<unsigned>((w * h * 3) >> 1), 1, static_cast<int>(w));
    const ovrix::sdk::CameraFrame cameraFrame(frameId, *timestamp, metadata, _planes,
                                              devicePose(frame->camera()->transform()));
    notifyNewUnmanagedCameraFrameToSDK(cameraFrame);
}

void ARKitCameraFrameInputPluginModule::onCameraReleased() {
    _observer.platformCameraResourceAvailable();
}

void ARKitCameraFrameInputPluginModule::onCameraReleaseFailed(const ovrix::sdk::Error& /*error*/) {}

void ARKitCameraFrameInputPluginModule::pauseCameraFrameUpdates() {
    _observer.pauseCameraFrameUpdates();
}

void ARKitCameraFrameInputPluginModule::resumeCameraFrameUpdates() {
    _observer.resumeCameraFrameUpdates();
}

void ARKitCameraFrameInputPluginModule::releaseCamera() {
    notifyPluginCameraReleased();
}

void ARKitCameraFrameInputPluginModule::cameraError(const ovrix::sdk::Error& error) {
    onPluginCameraError(error);
}

}  // namespace ovrix::ios
