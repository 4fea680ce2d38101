#pragma once

#include "engine/camera/CameraModel.h"
#include "engine/foundation/Image.h"
#include "engine/foundation/PlanarGeometry.h"
#include "engine/geometry/StereoInitializer.h"
#include "engine/image_tracking/TemplateOptimizer.h"

#include <TooN/se3.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

namespace keldra::test {

// A planar template seen by a camera: the template level, the frame rendered from a smooth
// pattern through the template-to-frame homography of a pose, and the run buffers of one
// evaluation.

// A smooth grey pattern over template pixel coordinates, slopes below 12 grey levels a pixel.
inline float smoothPattern(float x, float y) {
    return 128.0f + 55.0f * std::sin(x / 6.3f + 0.4f) * std::cos(y / 7.1f) + 35.0f * std::sin((x - 0.6f * y) / 9.7f);
}

inline unsigned char toGrey(float value) {
    return static_cast<unsigned char>(std::clamp(std::lround(value), 0L, 255L));
}

template <typename Pattern>
Image<unsigned char> patternImage(int width, int height, Pattern pattern) {
    Image<unsigned char> image(width, height, nullptr, FrameColorSpace::Grey);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            *image.ptr(x, y) = toGrey(pattern(static_cast<float>(x), static_cast<float>(y)));
        }
    }
    return image;
}

// `image` sampled bilinearly at (x, y), positions clamped to its pixels: a pattern over template
// coordinates that shows a picture.
inline float sampledAt(const Image<unsigned char>& image, float x, float y) {
    const float cx = std::clamp(x, 0.0f, static_cast<float>(image.width - 1));
    const float cy = std::clamp(y, 0.0f, static_cast<float>(image.height - 1));
    const int ix = std::min(static_cast<int>(cx), image.width - 2);
    const int iy = std::min(static_cast<int>(cy), image.height - 2);
    const float fx = cx - static_cast<float>(ix);
    const float fy = cy - static_cast<float>(iy);
    const auto p = [&image](int px, int py) { return static_cast<float>(*image.ptr(px, py)); };
    return (1.0f - fy) * ((1.0f - fx) * p(ix, iy) + fx * p(ix + 1, iy)) +
           fy * ((1.0f - fx) * p(ix, iy + 1) + fx * p(ix + 1, iy + 1));
}

// K (R + t e3^T) planeFromTemplate: template pixels to frame pixels at `pose`.
inline PlanarMatrix templateToFrame(const CameraModel_<float>& camera, const TooN::SE3<float>& pose,
                                    const PlanarMatrix& planeFromTemplate) {
    PlanarMatrix plane;
    StereoInitializer().calculateHomographyFromSE3(pose, plane);
    return camera.spaceConversionMatrix * plane * planeFromTemplate;
}

// A frame whose pixels show `pattern` at the template position they see through
// `templateToFrame`, and `background` where they see no template pixel.
template <typename Pattern>
Image<unsigned char> renderFrame(int width, int height, const PlanarMatrix& templateToFrame, int templateWidth,
                                 int templateHeight, Pattern pattern, unsigned char background) {
    const PlanarMatrix frameToTemplate = invertMatrix(templateToFrame);
    Image<unsigned char> frame(width, height, nullptr, FrameColorSpace::Grey);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            PlanarPoint at;
            transformPoint(frameToTemplate, TooN::makeVector(static_cast<float>(x), static_cast<float>(y)), at);
            const bool seen = at[0] >= -0.5f && at[1] >= -0.5f && at[0] <= templateWidth - 0.5f &&
                              at[1] <= templateHeight - 0.5f;
            *frame.ptr(x, y) = seen ? toGrey(pattern(at[0], at[1])) : background;
        }
    }
    return frame;
}

// The buffers of one evaluation of a level: residuals at the largest float, the rest zero.
struct RunBuffers {
    explicit RunBuffers(int width, int height)
        : residuals(static_cast<std::size_t>(width) * height, FLT_MAX),
          weighted(residuals.size(), 0.0f),
          jacobians(residuals.size(), TemplateOptimizer::JacobianRow{}) {}

    int validCount() const {
        const auto valid = [](float r) { return r != FLT_MAX; };
        return static_cast<int>(std::count_if(residuals.begin(), residuals.end(), valid));
    }

    std::vector<float> residuals;
    std::vector<float> weighted;
    std::vector<TemplateOptimizer::JacobianRow> jacobians;
};

}  // namespace keldra::test
