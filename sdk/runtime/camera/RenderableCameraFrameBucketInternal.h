#pragma once

#include "common/camera/ManagedCameraFrame.h"
#include "sdk/runtime/camera/ManagedCameraFrameRingBuffer.h"
#include "sdk/runtime/camera/RenderableCameraFrameBucket.h"

#include <memory>
#include <unordered_map>

namespace ovrix::universal_sdk {

// The view of a rendering system's ring buffer for one render call: built on the stack and
// dropped at the call's end. Frames fetched through it are kept for the rest of the call, so
// every module asking for one id gets the same frame even when the camera thread overwrites
// its slot in between. Used on the render thread only.
class RenderableCameraFrameBucketInternal : public ovrix::sdk::RenderableCameraFrameBucket {
public:
    static constexpr int kFrameNotFoundCode = 10006;
    static constexpr const char* kErrorDomain = "com.ovrix.plugin.rendering_plugin_module";

    explicit RenderableCameraFrameBucketInternal(ManagedCameraFrameRingBuffer& ring);

    // Fails with code 10006 when the ring has no frame for `id`.
    void getRenderableCameraFrameForId(long id, std::function<void(ovrix::sdk::RenderableCameraFrame&)> found,
                                       std::function<void(const ovrix::sdk::Error&)> failed) override;

private:
    ManagedCameraFrameRingBuffer& _ring;
    // Keyed by the id that was asked for.
    std::unordered_map<long, std::shared_ptr<ovrix::sdk::ManagedCameraFrame>> _cache;
};

}  // namespace ovrix::universal_sdk
