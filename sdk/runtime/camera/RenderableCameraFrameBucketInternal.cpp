/*
 * Hands rendering modules the ring's camera frames for one render call, keeping each found frame
 * under the id asked for so later requests in the call get that same frame.
 */
#include "sdk/runtime/camera/RenderableCameraFrameBucketInternal.h"

#include "sdk/runtime/camera/RenderableCameraFrameInternal.h"

#include <string>

namespace ovrix::universal_sdk {

RenderableCameraFrameBucketInternal::RenderableCameraFrameBucketInternal(ManagedCameraFrameRingBuffer& ring)
    : _ring(ring) {
    _cache.max_load_factor(1.0f);
}

void RenderableCameraFrameBucketInternal::getRenderableCameraFrameForId(
    long id, std::function<void(ovrix::sdk::RenderableCameraFrame&)> found,
    std::function<void(const ovrix::sdk::Error&)> failed) {
    std::shared_ptr<ovrix::sdk::ManagedCameraFrame> frame;
    const auto cached = _cache.find(id);
    if (cached != _cache.end()) {
        frame = cached->second;
    } else {
        frame = _ring.getManagedCameraFrameForId(id);
        if (!frame) {
            const ovrix::sdk::Error error(
                kFrameNotFoundCode, kErrorDomain,
                "Unable to find renderable camera frame for the given id '" + std::to_string(id) + "'.");
            failed(error);
            return;
        }
        // Misses are not stored, so a later request for the same id asks the ring again; a request
        // for -1 is stored under -1, which pins the newest frame for the rest of the call.
        _cache.emplace(id, frame);
    }
    RenderableCameraFrameInternal renderableFrame(frame);
    found(renderableFrame);
}

}  // namespace ovrix::universal_sdk
