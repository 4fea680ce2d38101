#pragma once

#include "engine/foundation/Image.h"
#include "engine/map/KeyFrame.h"
#include "engine/map/SDTrackingPoint.h"
#include "tests/engine/slam_tracking/support/SlamPointScene.h"
#include "tests/engine/support/SmoothTexture.h"

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace keldra::test {

// A keyframe of `image` with a halving pyramid (scale factors 1, 2, 4, 8 for 640 x 480), a
// pinhole camera of f = 500, and, when asked, the gradient images of every level.
inline KeyFrame kltKeyFrame(const Image<unsigned char>& image, bool gradients = false) {
    KeyFrame keyFrame;
    keyFrame.getLevel(0).image = Image<unsigned char>(image.width, image.height, image.data, FrameColorSpace::Grey);
    keyFrame.preparePyramid(SubSampling::Half);
    if (gradients) {
        keyFrame.computeGradientImage();
    }
    keyFrame.setCameraModel(pinholeCamera(image.width, image.height));
    return keyFrame;
}

// Paints a pyramid level one grey: nothing there can be tracked.
inline void flattenLevel(const KeyFrame& keyFrame, int level) {
    Image<unsigned char>& image = keyFrame.getLevel(level).image;
    std::memset(image.data, 128, static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
}

// weight a + (1 - weight) b, pixel by pixel.
inline Image<unsigned char> blend(const Image<unsigned char>& a, const Image<unsigned char>& b, float weight) {
    std::vector<unsigned char> pixels(static_cast<std::size_t>(a.width) * static_cast<std::size_t>(a.height));
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = static_cast<unsigned char>(
            std::lround(weight * static_cast<float>(a.data[i]) + (1.0f - weight) * static_cast<float>(b.data[i])));
    }
    return Image<unsigned char>(a.width, a.height, pixels.data(), FrameColorSpace::Grey);
}

// A found point at level-0 pixel (x, y) of the previous frame. Its map point lies 4 in front of a
// camera at the origin, which saw it last from `referenceDistance` (so the viewing-distance
// ratio at the identity pose is 4 / referenceDistance) on `referenceLevel`.
inline std::shared_ptr<SDTrackingPoint> kltPoint(float x, float y, int referenceLevel = 0, float referenceDistance = 4.0f,
                                                 int sceneLevel = 0) {
    auto point = std::make_shared<SDTrackingPoint>(MapPoint());
    point->pixFound = TooN::makeVector(x, y);
    point->found = true;
    point->worldPos = TooN::makeVector(0.0f, 0.0f, 4.0f);
    point->referenceCameraCentre = TooN::makeVector(0.0f, 0.0f, 4.0f - referenceDistance);
    point->referenceLevel = referenceLevel;
    point->sceneLevel = sceneLevel;
    return point;
}

// A textured plane z = depth seen by a 640 x 480 pinhole camera of f = 500 at `pose` (camera from
// world): each pixel shows the texture at 100 times the world x and y its ray meets. The ray's
// world direction is linear in the pixel, so each row steps it by one column's change. A texture
// is anything that answers a grey value for a position (SmoothTexture, PhotoTexture).
template <typename Texture>
Image<unsigned char> renderPlane(const TooN::SE3<float>& pose, float depth, const Texture& texture) {
    const TooN::SE3<float> worldFromCamera = pose.inverse();
    const TooN::Vector<3, float> centre = worldFromCamera.get_translation();
    const TooN::Matrix<3, 3, float>& R = worldFromCamera.get_rotation().get_matrix();
    // ray(u, v) = R ((u - 320) / 500, (v - 240) / 500, 1) = origin + u perColumn + v perRow.
    const TooN::Vector<3, float> perColumn = R.T()[0] / 500.0f;
    const TooN::Vector<3, float> perRow = R.T()[1] / 500.0f;
    const TooN::Vector<3, float> origin = R.T()[2] - 320.0f * perColumn - 240.0f * perRow;
    std::vector<unsigned char> pixels(640 * 480);
    for (int v = 0; v < 480; ++v) {
        const float rowX = origin[0] + static_cast<float>(v) * perRow[0];
        const float rowY = origin[1] + static_cast<float>(v) * perRow[1];
        const float rowZ = origin[2] + static_cast<float>(v) * perRow[2];
        for (int u = 0; u < 640; ++u) {
            const auto column = static_cast<float>(u);
            const float rayX = rowX + column * perColumn[0];
            const float rayY = rowY + column * perColumn[1];
            const float t = (depth - centre[2]) / (rowZ + column * perColumn[2]);
            const float value = texture(100.0f * (centre[0] + t * rayX), 100.0f * (centre[1] + t * rayY));
            pixels[static_cast<std::size_t>(v) * 640 + static_cast<std::size_t>(u)] =
                static_cast<unsigned char>(std::clamp(std::lround(value), 0L, 255L));
        }
    }
    return Image<unsigned char>(640, 480, pixels.data(), FrameColorSpace::Grey);
}

}  // namespace keldra::test
