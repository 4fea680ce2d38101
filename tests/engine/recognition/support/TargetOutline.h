#pragma once

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <algorithm>
#include <array>
#include <cstddef>

namespace keldra::test {

// The corners of a recognised planar target in the image: top-left, top-right, bottom-right,
// bottom-left.
using TargetCorners = std::array<TooN::Vector<2, float>, 4>;

// Where a pinhole camera of focal length f and principal point (cx, cy) sees the corners of a
// width x height target under `pose`: the target spans -0.5 to 0.5 along its longer side, in the
// plane z = 1, as recognition places it.
inline TargetCorners targetOutline(const TooN::SE3<float>& pose, int width, int height, float f, float cx, float cy) {
    const float longer = static_cast<float>(std::max(width, height));
    const float x = 0.5f * static_cast<float>(width) / longer;
    const float y = 0.5f * static_cast<float>(height) / longer;
    const TooN::Vector<3, float> plane[4] = {TooN::makeVector(-x, -y, 1.0f), TooN::makeVector(x, -y, 1.0f),
                                             TooN::makeVector(x, y, 1.0f), TooN::makeVector(-x, y, 1.0f)};
    TargetCorners corners;
    for (std::size_t i = 0; i < 4; ++i) {
        const TooN::Vector<3, float> seen = pose * plane[i];
        corners[i] = TooN::makeVector(f * seen[0] / seen[2] + cx, f * seen[1] / seen[2] + cy);
    }
    return corners;
}

}  // namespace keldra::test
