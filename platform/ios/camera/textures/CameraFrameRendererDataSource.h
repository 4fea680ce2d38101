#pragma once

#include "common/camera/CameraPosition.h"
#include "common/camera/RenderableCameraFrame.h"
#include "common/core/Scale2D.h"
#include "common/core/Size.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>

namespace ovrix::sdk {
class CameraParameters;
class RuntimeParameters;
}  // namespace ovrix::sdk

namespace ovrix::universal_sdk {

// What a camera-frame renderer calls to rebuild its quad: the camera-to-surface angle in degrees,
// the aspect-fill scale and the texture coordinates of the four corners (u, v pairs).
using CameraFrameGeometryHandler = std::function<void(float, ovrix::sdk::Scale2D<float>, const std::array<float, 8>&)>;

// Where a camera-frame renderer gets the frame to draw for a frame id. The source watches the
// camera position and frame size and the surface size and angle: any change (on whatever thread
// makes it) only raises the geometry-update flag; the next frame looked up on the rendering
// thread then hands the new geometry to the renderer's handler. A new source starts flagged.
class CameraFrameRendererDataSource {
public:
    virtual ~CameraFrameRendererDataSource();
    CameraFrameRendererDataSource(const CameraFrameRendererDataSource&) = delete;
    CameraFrameRendererDataSource& operator=(const CameraFrameRendererDataSource&) = delete;

    // Removes the four parameter handlers (the destructor does too).
    virtual void disconnect();
    // The frame to draw for `frameId`, empty when there is nothing to draw.
    virtual std::shared_ptr<common_code::RenderableCameraFrame> getRenderableCameraFrameForId(long frameId) = 0;
    virtual void setGeometryUpdateRequiredHandler(CameraFrameGeometryHandler handler);

    // The texture coordinates of the quad's corners: the front camera's image mirrored in v.
    static std::array<float, 8> updateUVLayout(bool frontCamera);
    bool isGeometryUpdateRequired() const { return _geometryUpdateRequired.load(); }

protected:
    // Registers the change handlers under this source's address.
    CameraFrameRendererDataSource(ovrix::sdk::RuntimeParameters& runtimeParameters,
                                  ovrix::sdk::CameraParameters& cameraParameters);

    // When flagged and a handler is set, hands the geometry for a frame of `frameSize` to the
    // handler and lowers the flag. Without a positive surface and frame size the flag stays up
    // and the handler is not called (the scale would be undefined). A change made while the
    // geometry is computed raises the flag again, so it is not lost.
    void updateGeometryIfRequired(ovrix::sdk::Size<int> frameSize, ovrix::sdk::CameraPosition position);

    ovrix::sdk::RuntimeParameters& _runtimeParameters;
    ovrix::sdk::CameraParameters& _cameraParameters;

private:
    unsigned long handlerId() const { return reinterpret_cast<unsigned long>(this); }
    void removeHandlers();

    CameraFrameGeometryHandler _geometryHandler;
    std::atomic<bool> _geometryUpdateRequired{true};
};

}  // namespace ovrix::universal_sdk
