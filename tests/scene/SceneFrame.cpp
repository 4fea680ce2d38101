/*
 * Keeps a rendered frame's luma bytes and, for NV21, a chroma plane fixed at the neutral 128, and
 * builds the SDK's camera frame from pointers into them, so a frame handed over stays tied to this
 * object's buffers.
 */
#include "tests/scene/SceneFrame.h"

#include "common/camera/CameraFramePlane.h"
#include "common/camera/CameraPosition.h"
#include "common/camera/ColorCameraFrameMetadata.h"
#include "common/camera/ColorSpace.h"
#include "common/core/Size.h"

#include <algorithm>

namespace ovrix::test {

namespace {
// Ticks per second of the timestamps handed over: nanoseconds.
constexpr int kTimescale = 1000000000;
}  // namespace

SceneFrame::SceneFrame(int width, int height, bool nv21)
    : _width(width),
      _height(height),
      _nv21(nv21),
      _luma(static_cast<std::size_t>(width) * static_cast<std::size_t>(height)),
      _chroma(nv21 ? static_cast<std::size_t>(width) * static_cast<std::size_t>(height) / 2 : 0, 128) {}

GreyImage SceneFrame::grey() const {
    GreyImage image(_width, _height);
    std::copy(_luma.begin(), _luma.end(), image.pixels.begin());
    return image;
}

sdk::CameraFrame SceneFrame::cameraFrame(long id, long long timestamp, float fieldOfView) const {
    std::vector<sdk::CameraFramePlane> planes;
    // The luma plane always comes first; the chroma plane follows only for NV21.
    planes.emplace_back(_luma.data(), static_cast<unsigned>(_luma.size()), 1, _width);
    if (_nv21) {
        planes.emplace_back(_chroma.data(), static_cast<unsigned>(_chroma.size()), 2, _width);
    }
    // The colour space follows the nv21 flag, and the timescale of nanoseconds matches the
    // timestamps the run builds from frame ids.
    const sdk::ColorCameraFrameMetadata metadata(fieldOfView, sdk::Size<int>{_width, _height},
                                                 sdk::CameraPosition::Back,
                                                 _nv21 ? sdk::ColorSpace::YuvNv21 : sdk::ColorSpace::Grayscale,
                                                 kTimescale);
    return sdk::CameraFrame(id, timestamp, metadata, planes);
}

}  // namespace ovrix::test
