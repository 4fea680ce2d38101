/*
 * Turns image positions into world points and surface normals using a keyframe's depth map.
 * getInterpolatedDepth samples the map bilinearly and rates the sample. get3dPositionFromDepth
 * scales the image position into depth-map pixels, samples there, stretches the unprojected camera
 * ray to that depth and moves the point into world coordinates. extractPointNormalFromDepth calls
 * it for eight points around the position and merges two cross-product normals. The functions
 * share no state.
 */
#include "engine/slam_init/DepthSampling.h"

#include "engine/map/KeyFrame.h"

#include <cmath>

namespace keldra {

namespace {

// Below this share of 255 a confidence byte makes the whole sample untrusted.
constexpr float kLeastConfidence = 0.1428571f;
// 2^31. A double holds it exactly, so comparing in double sets an exact bound for the later int
// conversion.
constexpr double kIntRange = 2147483648.0;

bool hasPixels(const BaseLayer<unsigned char>& layer) {
    return layer.width > 0 && layer.height > 0 && layer.data != nullptr;
}

// Whether a coordinate can be truncated to an int at all.
bool convertible(float value) {
    // isfinite rules out NaN and infinity. Converting a float outside the int range to int is
    // undefined behaviour, so such values must be refused before the cast.
    return std::isfinite(value) && static_cast<double>(value) > -kIntRange && static_cast<double>(value) < kIntRange;
}

// In TooN, v * v is the dot product, so this is the Euclidean length.
float length(const TooN::Vector<3, float>& v) { return std::sqrt(v * v); }

}  // namespace

float getInterpolatedDepth(float x, float y, const Layer<float>& depth, const Layer<unsigned char>& confidenceMap,
                           float& confidence) {
    confidence = 0.0f;
    if (!convertible(x) || !convertible(y) || depth.data == nullptr) {
        return 0.0f;
    }
    // Truncation goes toward zero: -0.5 becomes 0, and the border test below then refuses it.
    const int i = static_cast<int>(x);
    const int j = static_cast<int>(y);
    // Stopping one pixel short of the far edge keeps i + 1 and j + 1 inside the map. For width
    // 640, i is at most 638.
    if (i < 1 || i >= depth.width - 1 || j < 1 || j >= depth.height - 1) {
        return 0.0f;
    }
    const float fx = x - static_cast<float>(i);
    const float fy = y - static_cast<float>(j);
    // Example: x = 10.25 and y = 20.5 give fx = 0.25 and fy = 0.5, so the weights are 0.375,
    // 0.125, 0.375 and 0.125, which sum to 1. Corner k is (columns[k], rows[k]).
    const float weights[4] = {(1.0f - fx) * (1.0f - fy), fx * (1.0f - fy), (1.0f - fx) * fy, fx * fy};
    const int columns[4] = {i, i + 1, i, i + 1};
    const int rows[4] = {j, j, j + 1, j + 1};

    // An empty confidence map means full trust. A map of another size matches neither branch, so
    // confidence stays 0.
    if (!hasPixels(confidenceMap)) {
        confidence = 1.0f;
    } else if (confidenceMap.width == depth.width && confidenceMap.height == depth.height) {
        bool trusted = true;
        for (int k = 0; k < 4; ++k) {
            const float share = static_cast<float>(*confidenceMap.ptr(columns[k], rows[k])) / 255.0f;
            trusted = trusted && !(share < kLeastConfidence);
            confidence += weights[k] * share;
        }
        // One weak corner voids the whole sample, even though the weighted sum was still built.
        if (!trusted) {
            confidence = 0.0f;
        }
    }
    float sum = 0.0f;
    for (int k = 0; k < 4; ++k) {
        const float sample = *depth.ptr(columns[k], rows[k]);
        // A zero depth only zeroes the confidence. The sum still adds its zero, so the returned
        // depth is pulled toward 0.
        if (sample == 0.0f) {
            confidence = 0.0f;
        }
        sum += weights[k] * sample;
    }
    return sum;
}

bool get3dPositionFromDepth(const KeyFrame& keyFrame, const TooN::Vector<2, float>& position,
                            TooN::Vector<3, float>& world, float& confidence) {
    const CameraModel_<float>& camera = keyFrame->cameraModel;
    const Layer<float>& depth = keyFrame->depth;
    float d = 0.0f;
    confidence = 0.0f;
    if (camera.cameraWidth > 0 && camera.cameraHeight > 0) {
        // Example: position (320, 240) on a 640x480 camera with a 256x192 depth map samples at
        // (128, 96).
        const float x = position[0] * static_cast<float>(depth.width) / static_cast<float>(camera.cameraWidth);
        const float y = position[1] * static_cast<float>(depth.height) / static_cast<float>(camera.cameraHeight);
        d = getInterpolatedDepth(x, y, depth, keyFrame->depthConfidence, confidence);
    }
    TooN::Vector<2, float> normalized;
    // unprojectPt gives normalized coordinates (x/z, y/z). Scaling by d puts the point at depth d
    // in the camera frame.
    camera.unprojectPt(position, normalized);
    const TooN::Vector<3, float> inCamera = TooN::makeVector(normalized[0] * d, normalized[1] * d, d);
    const TooN::SE3<float>& pose = keyFrame.getCamFromWorld();
    // This inverts camFromWorld (x_c = R x_w + t) as x_w = R^T (x_c - t). With d = 0 the result is
    // -R^T t, the camera centre.
    world = pose.get_rotation().get_matrix().T() * (inCamera - pose.get_translation());
    return confidence > 0.0f;
}

bool extractPointNormalFromDepth(const TooN::Vector<2, float>& position, const KeyFrame& keyFrame,
                                 std::pair<TooN::Vector<3, float>, float>& result) {
    const Layer<float>& depth = keyFrame->depth;
    if (depth.width <= 0 || depth.height <= 0 || depth.data == nullptr) {
        return false;
    }
    const CameraModel_<float>& camera = keyFrame->cameraModel;
    const float u = position[0];
    const float v = position[1];
    // Written so that a position that is not a number is refused.
    if (!(u >= 1.0f && u <= static_cast<float>(camera.cameraWidth) - 1.0f && v >= 1.0f &&
          v <= static_cast<float>(camera.cameraHeight) - 1.0f)) {
        return false;
    }
    // P(s, t) is the world point at (u + s, v + t).
    const auto at = [&](float s, float t, TooN::Vector<3, float>& point) {
        float confidence = 0.0f;
        return get3dPositionFromDepth(keyFrame, TooN::makeVector(u + s, v + t), point, confidence);
    };
    TooN::Vector<3, float> wide[4];
    TooN::Vector<3, float> narrow[4];
    // Rows 0 and 1 are the two ends of one diagonal; rows 2 and 3 are the ends of the other.
    const float signs[4][2] = {{1, 1}, {-1, -1}, {1, -1}, {-1, 1}};
    for (int k = 0; k < 4; ++k) {
        if (!at(2.0f * signs[k][0], 2.0f * signs[k][1], wide[k]) || !at(signs[k][0], signs[k][1], narrow[k])) {
            return false;
        }
    }
    // The cross product of the two diagonals, taken at the 2-pixel and the 1-pixel offsets.
    const TooN::Vector<3, float> wideNormal = (wide[0] - wide[1]) ^ (wide[2] - wide[3]);
    const TooN::Vector<3, float> narrowNormal = (narrow[0] - narrow[1]) ^ (narrow[2] - narrow[3]);
    const float wideLength = length(wideNormal);
    const float narrowLength = length(narrowNormal);
    // A zero or non-finite length means the points were collinear or degenerate.
    if (!(std::isfinite(wideLength) && wideLength > 0.0f && std::isfinite(narrowLength) && narrowLength > 0.0f)) {
        return false;
    }
    const TooN::Vector<3, float> a = wideNormal / wideLength;
    const TooN::Vector<3, float> b = narrowNormal / narrowLength;
    const TooN::Vector<3, float> sum = a + b;
    const float sumLength = length(sum);
    // Two estimates that cancel give no direction.
    if (!(sumLength > 0.0f)) {
        return false;
    }
    // The normalized sum is the bisector of the two unit normals. |a - b| grows with the angle
    // between them: at 90 degrees it is sqrt(2), about 1.414.
    result.first = sum / sumLength;
    result.second = length(a - b);
    return true;
}

}  // namespace keldra
