/*
 * Projects a picture target's model corners through a reported model-view matrix and a perspective
 * projection built from the camera's focal length into image pixels. It also gives per-corner
 * distances between two outlines and quantiles of such values for the tests' checks.
 */
#include "tests/scene/TargetOverlay.h"

#include "common/math/Vector3.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ovrix::test {

namespace {
constexpr double kPi = 3.14159265358979323846;
}  // namespace

std::array<Point2, 4> overlayCorners(const sdk::Matrix4& modelView, const PinholeCamera& camera, double aspect) {
    // The longer side is one unit: aspect 4/3 gives 1 x 0.75, aspect 0.5 gives 0.5 x 1.
    const double w = aspect >= 1.0 ? 1.0 : aspect;
    const double h = aspect >= 1.0 ? 1.0 / aspect : 1.0;
    const std::array<Point2, 4> model = {Point2{-0.5 * w, -0.5 * h}, Point2{0.5 * w, -0.5 * h},
                                         Point2{0.5 * w, 0.5 * h}, Point2{-0.5 * w, 0.5 * h}};
    // The vertical field of view of the camera's focal length, as an app sets up its projection.
    const float fovY = static_cast<float>(2.0 * std::atan(0.5 * camera.height / camera.fy) * 180.0 / kPi);
    sdk::Matrix4 projection;
    projection.perspective(fovY, static_cast<float>(camera.width) / static_cast<float>(camera.height), 0.01f, 100.0f);
    const sdk::Matrix4 toClip = projection * modelView;
    std::array<Point2, 4> out;
    for (std::size_t k = 0; k < 4; ++k) {
        // The model's x-y corner goes into the x-z plane at y = 0.
        sdk::Vector3 corner(static_cast<float>(model[k].x), 0.0f, static_cast<float>(model[k].y));
        const sdk::Vector3 inCamera = sdk::Vector3(corner).apply(modelView);
        // In front of the camera means z < 0, so a corner at z >= 0, or a NaN z, gets NaN
        // coordinates.
        if (!(inCamera.z < 0.0f)) {
            out[k] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
            continue;
        }
        corner.apply(toClip);
        // Normalised device coordinates to pixels, the image's y downwards.
        out[k] = {(corner.x + 1.0) * 0.5 * camera.width, (1.0 - corner.y) * 0.5 * camera.height};
    }
    return out;
}

std::array<double, 4> cornerDistances(const std::array<Point2, 4>& a, const std::array<Point2, 4>& b) {
    std::array<double, 4> out;
    for (std::size_t k = 0; k < 4; ++k) {
        const double d = std::hypot(a[k].x - b[k].x, a[k].y - b[k].y);
        // A NaN or infinite coordinate makes the distance non-finite, and every such corner reads
        // as infinitely far.
        out[k] = std::isfinite(d) ? d : std::numeric_limits<double>::infinity();
    }
    return out;
}

// Taken by value, so sorting leaves the caller's vector as it was.
double quantile(std::vector<double> values, double share) {
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    // Index floor(share x count), clamped to the last: share 0.5 of 5 values gives index 2, and
    // share 1 gives the largest.
    const std::size_t k =
        std::min(values.size() - 1, static_cast<std::size_t>(share * static_cast<double>(values.size())));
    return values[k];
}

}  // namespace ovrix::test
