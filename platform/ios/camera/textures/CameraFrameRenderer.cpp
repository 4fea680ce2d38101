/*
 * Keeps the renderer's data source behind a mutex so it can be swapped while the rendering thread
 * draws. Builds the quad vertex data that every API's renderer shares from the angle, scale and UV
 * layout.
 */
#include "platform/ios/camera/textures/CameraFrameRenderer.h"

#include <utility>

namespace ovrix::universal_sdk {

CameraFrameRenderer::CameraFrameRenderer(CameraFrameGeometryHandler geometryHandler)
    : _geometryHandler(std::move(geometryHandler)) {}

CameraFrameRenderer::~CameraFrameRenderer() = default;

void CameraFrameRenderer::disconnect() {
    // The lock stops the source being swapped out and destroyed during the call.
    std::lock_guard<std::mutex> lock(_dataSourceMutex);
    if (_dataSource) {
        _dataSource->disconnect();
    }
}

std::array<float, 16> CameraFrameRenderer::quadVertices(float angle, ovrix::sdk::Scale2D<float> scale,
                                                       const std::array<float, 8>& uvLayout) {
    const float sx = scale.x;
    const float sy = scale.y;
    const float positions[4][2] = {{sx, -sy}, {sx, sy}, {-sx, sy}, {-sx, -sy}};
    // Vertex i takes the layout's pair (i + first) modulo 4.
    int first = 2;
    // Only exact 0, 90 and 180 match. For example, at 0 vertex 2 at (-sx, sy) takes pair 1, which
    // is (0, 0) in the back camera layout.
    if (angle == 0.0f) {
        first = 3;
    } else if (angle == 90.0f) {
        first = 0;
    } else if (angle == 180.0f) {
        first = 1;
    }
    std::array<float, 16> vertices{};
    for (int i = 0; i < 4; ++i) {
        const int pair = (i + first) % 4;
        vertices[i * 4 + 0] = positions[i][0];
        vertices[i * 4 + 1] = positions[i][1];
        vertices[i * 4 + 2] = uvLayout[pair * 2];
        vertices[i * 4 + 3] = uvLayout[pair * 2 + 1];
    }
    return vertices;
}

void CameraFrameRenderer::setDataSource(std::unique_ptr<CameraFrameRendererDataSource> dataSource) {
    // The handler is set before the swap, so the rendering thread never sees the new source
    // without it.
    if (dataSource) {
        dataSource->setGeometryUpdateRequiredHandler(_geometryHandler);
    }
    {
        std::lock_guard<std::mutex> lock(_dataSourceMutex);
        std::swap(_dataSource, dataSource);
    }
    // After the swap this holds the previous source. It is disconnected here and destroyed when it
    // leaves scope, both after the lock is released.
    if (dataSource) {
        dataSource->disconnect();
    }
}

}  // namespace ovrix::universal_sdk
