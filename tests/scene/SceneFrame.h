#pragma once

// A rendered camera frame's bytes in the layout a platform hands over: grey, or NV21 (the luma
// plane, then interleaved V and U at half resolution, here neutral), and the SDK's camera frame
// over them.

#include "common/camera/CameraFrame.h"
#include "tests/scene/GreyImage.h"

#include <cstdint>
#include <vector>

namespace ovrix::test {

class SceneFrame {
public:
    SceneFrame(int width, int height, bool nv21);

    int width() const { return _width; }
    int height() const { return _height; }
    bool nv21() const { return _nv21; }
    std::uint8_t* luma() { return _luma.data(); }
    // The luma plane as a picture (for writing out).
    GreyImage grey() const;

    // Frame `id` of a back camera with the horizontal field of view `fieldOfView` (degrees),
    // over this object's bytes: valid while they are neither rewritten nor gone.
    sdk::CameraFrame cameraFrame(long id, long long timestamp, float fieldOfView) const;

private:
    int _width;
    int _height;
    bool _nv21;
    std::vector<std::uint8_t> _luma;
    std::vector<std::uint8_t> _chroma;
};

}  // namespace ovrix::test
