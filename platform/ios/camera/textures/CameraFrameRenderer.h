#pragma once

#include "platform/ios/camera/textures/CameraFrameRendererDataSource.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

namespace ovrix::universal_sdk {

// Draws the camera image as the background of every frame: one quad covering the surface (aspect
// fill), turned to the camera-to-surface angle, textured with the frame its data source gives for
// the processed frame id. The data source may be replaced from another thread (when a plug-in
// with its own camera frames comes or goes) while `render` runs on the rendering thread: the two
// are serialised, and the old source is disconnected and destroyed outside the draw.
class CameraFrameRenderer {
public:
    explicit CameraFrameRenderer(CameraFrameGeometryHandler geometryHandler);
    virtual ~CameraFrameRenderer();
    CameraFrameRenderer(const CameraFrameRenderer&) = delete;
    CameraFrameRenderer& operator=(const CameraFrameRenderer&) = delete;

    // Removes the data source's parameter handlers; nothing without a source.
    virtual void disconnect();
    // Releases the graphics API objects; the next draw builds them again.
    virtual void destroy() = 0;
    // Draws the frame of `frameId` (-1: the latest); `suppressDrawing` true draws no camera image.
    virtual void render(long frameId, bool suppressDrawing) = 0;

    // Installs `dataSource` (which gets the renderer's geometry handler and makes the next drawn
    // frame recompute the geometry); the previous one is disconnected and destroyed.
    void setDataSource(std::unique_ptr<CameraFrameRendererDataSource> dataSource);

    // The quad's two triangles: vertices (0, 1, 2) and (2, 3, 0).
    static constexpr std::array<std::uint16_t, 6> kIndexData = {0, 1, 2, 2, 3, 0};

    // The quad's four vertices as (x, y, u, v): positions (sx, -sy), (sx, sy), (-sx, sy),
    // (-sx, -sy) in normalised device coordinates, texture coordinates the UV layout's pairs
    // turned by the angle (0, 90, 180; any other value as 270), so that the image's first pixel
    // sits at the top-left corner at 0, top-right at 90, bottom-right at 180, bottom-left at 270.
    static std::array<float, 16> quadVertices(float angle, ovrix::sdk::Scale2D<float> scale,
                                              const std::array<float, 8>& uvLayout);

protected:
    // Held by `render` for the whole draw.
    std::mutex _dataSourceMutex;
    // Guarded by _dataSourceMutex.
    std::unique_ptr<CameraFrameRendererDataSource> _dataSource;

private:
    const CameraFrameGeometryHandler _geometryHandler;
};

}  // namespace ovrix::universal_sdk
