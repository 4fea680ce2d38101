#pragma once

// Camera frames for tests, over memory the source owns: a grey or NV21 image whose bytes all
// carry one value, chosen per frame, so a consumer can tell which frame's pixels it read.

#include "common/camera/CameraFrame.h"
#include "common/camera/CameraFramePlane.h"
#include "common/camera/CameraPosition.h"
#include "common/camera/CameraType.h"
#include "common/camera/ColorCameraFrameMetadata.h"
#include "common/camera/ColorSpace.h"
#include "common/core/Size.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace ovrix::test {

class FrameSource {
public:
    // Grey frames unless `nv21`; a horizontal field of view of `fieldOfView` degrees, back
    // camera.
    FrameSource(int width, int height, bool nv21 = false, float fieldOfView = 60.0f)
        : _size{width, height},
          _fieldOfView(fieldOfView),
          _colorSpace(nv21 ? sdk::ColorSpace::YuvNv21 : sdk::ColorSpace::Grayscale),
          _luma(static_cast<size_t>(width) * height),
          _chroma(nv21 ? static_cast<size_t>(width) * height / 2 : 0) {}

    FrameSource(const FrameSource&) = delete;
    FrameSource& operator=(const FrameSource&) = delete;

    // Frame `id`, whose bytes all read `value`; valid until the next call (the memory is
    // rewritten) and while the source lives.
    sdk::CameraFrame frame(long id, uint8_t value = 0, sdk::CameraType type = sdk::CameraType::WideAngle) {
        std::fill(_luma.begin(), _luma.end(), value);
        std::fill(_chroma.begin(), _chroma.end(), value);
        std::vector<sdk::CameraFramePlane> planes{
            sdk::CameraFramePlane(_luma.data(), static_cast<unsigned>(_luma.size()), 1, _size.width)};
        if (!_chroma.empty()) {
            planes.emplace_back(_chroma.data(), static_cast<unsigned>(_chroma.size()), 2, _size.width);
        }
        const sdk::ColorCameraFrameMetadata metadata(_fieldOfView, _size, sdk::CameraPosition::Back, _colorSpace,
                                                     1000000000);
        return sdk::CameraFrame(id, "test camera", 0, type, id * 1000, metadata, planes);
    }

    sdk::Size<int> size() const { return _size; }

private:
    sdk::Size<int> _size;
    float _fieldOfView;
    sdk::ColorSpace _colorSpace;
    std::vector<uint8_t> _luma;
    std::vector<uint8_t> _chroma;
};

}  // namespace ovrix::test
