/*
 * Looks up the ring buffer's frame for an id and updates the geometry from that frame's own pixel
 * size and camera position. It then hands the frame to the converter.
 */
#include "platform/ios/camera/textures/ManagedCameraFrameDataSource.h"

namespace ovrix::universal_sdk {

ManagedCameraFrameDataSource::ManagedCameraFrameDataSource(ManagedCameraFrameRingBuffer& ringBuffer,
                                                           ManagedCameraFrameConverter& converter,
                                                           ovrix::sdk::RuntimeParameters& runtimeParameters,
                                                           ovrix::sdk::CameraParameters& cameraParameters)
    : CameraFrameRendererDataSource(runtimeParameters, cameraParameters),
      _ringBuffer(ringBuffer),
      _converter(converter) {}

std::shared_ptr<common_code::RenderableCameraFrame> ManagedCameraFrameDataSource::getRenderableCameraFrameForId(
    long frameId) {
    const std::shared_ptr<ovrix::sdk::ManagedCameraFrame> frame = _ringBuffer.getManagedCameraFrameForId(frameId);
    if (!frame) {
        return nullptr;
    }
    const ovrix::sdk::ColorCameraFrameMetadata& metadata = frame->getColorMetadata();
    // This runs before conversion, so the geometry is current even when the converter refuses the
    // frame. The handler has also run before this frame is drawn.
    updateGeometryIfRequired(metadata.getPixelSize(), metadata.getCameraPosition());
    return _converter.createRenderableCameraFrame(*frame);
}

}  // namespace ovrix::universal_sdk
