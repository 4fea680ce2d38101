/*
 * Finds the stored OpenGL ES frame for an id and hands it to the renderer in renderable form.
 * Before converting it, the data source updates the drawing geometry from that frame's size and
 * the current camera position. A missing storage, an unknown id or a stored frame of another type
 * yields null.
 */
#include "platform/ios/camera/textures/OpenGLESCameraFrameRendererDataSource.h"

#include "platform/ios/camera/textures/OXCameraFrameOpenGLES.h"
#include "sdk/runtime/parameters/CameraParameters.h"

#include <utility>

namespace ovrix::ios {

OpenGLESCameraFrameRendererDataSource::OpenGLESCameraFrameRendererDataSource(
    std::shared_ptr<OXCameraFrameStorage> storage, ovrix::sdk::CameraParameters& cameraParameters,
    ovrix::sdk::RuntimeParameters& runtimeParameters)
    : CameraFrameRendererDataSource(runtimeParameters, cameraParameters), _storage(std::move(storage)) {}

std::shared_ptr<common_code::RenderableCameraFrame> OpenGLESCameraFrameRendererDataSource::getRenderableCameraFrameForId(
    long frameId) {
    if (!_storage) {
        return nullptr;
    }
    // dynamic_pointer_cast gives null both for an id the storage lacks and for a frame that is not
    // an OpenGL ES frame.
    const auto frame = std::dynamic_pointer_cast<OXCameraFrameOpenGLES>(_storage->cameraFrameForId(frameId));
    if (!frame) {
        return nullptr;
    }
    const CGSize size = frame->frameSize();
    // The geometry is updated before conversion so the quad matches this frame's size; CGFloat
    // sides are truncated to int.
    updateGeometryIfRequired({static_cast<int>(size.width), static_cast<int>(size.height)},
                             _cameraParameters.getCameraPosition());
    return frame->convertToRenderableCameraFrame();
}

}  // namespace ovrix::ios
