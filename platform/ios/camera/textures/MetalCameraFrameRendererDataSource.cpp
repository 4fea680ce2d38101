/*
 * Looks up a stored Metal camera frame by id and hands it out as a renderable frame. Before that,
 * the base class gets the chance to refresh the geometry for that frame's size and the camera's
 * current position. A missing storage, an unknown id or a frame of another type gives no frame.
 */
#include "platform/ios/camera/textures/MetalCameraFrameRendererDataSource.h"

#include "platform/ios/camera/textures/OXCameraFrameMetal.h"
#include "sdk/runtime/parameters/CameraParameters.h"

#include <utility>

namespace ovrix::apple {

MetalCameraFrameRendererDataSource::MetalCameraFrameRendererDataSource(std::shared_ptr<OXCameraFrameStorage> storage,
                                                                       ovrix::sdk::CameraParameters& cameraParameters,
                                                                       ovrix::sdk::RuntimeParameters& runtimeParameters)
    : CameraFrameRendererDataSource(runtimeParameters, cameraParameters), _storage(std::move(storage)) {}

std::shared_ptr<common_code::RenderableCameraFrame> MetalCameraFrameRendererDataSource::getRenderableCameraFrameForId(
    long frameId) {
    if (!_storage) {
        return nullptr;
    }
    // The dynamic cast yields null both when the storage has no frame for the id and when it holds
    // a frame that is not a Metal one.
    const auto frame = std::dynamic_pointer_cast<OXCameraFrameMetal>(_storage->cameraFrameForId(frameId));
    if (!frame) {
        return nullptr;
    }
    const CGSize size = frame->frameSize();
    // The geometry is refreshed before the frame goes out; CGFloat sides are truncated, so 1280.7
    // becomes 1280.
    updateGeometryIfRequired({static_cast<int>(size.width), static_cast<int>(size.height)},
                             _cameraParameters.getCameraPosition());
    return frame->convertToRenderableCameraFrame();
}

}  // namespace ovrix::apple
