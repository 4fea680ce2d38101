#pragma once

// A target collection made from textured target images and a frame that shows the first target
// under a known pose: the targets' BRISK keypoints and rows as the classifier's own detector
// finds them, stored through the collection writer, and the frame drawn by a camera of focal
// length 500 (the two-view test camera) over a flat grey background.

#include "engine/foundation/Image.h"
#include "engine/recognition/BriskDescriptorExtractor.h"
#include "engine/recognition/BriskFeatureDetector.h"
#include "engine/recognition/OXC.h"
#include "tests/engine/geometry/support/TwoViewScene.h"
#include "tests/engine/recognition/CollectionWriter.h"

#include <TooN/se3.h>
#include <TooN/so3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace keldra::test {

// The binary16 bit pattern nearest to `value` (normal range and zero only, which is all the
// scene stores).
inline std::uint16_t halfBits(float value) {
    const std::uint16_t sign = value < 0.0f ? 0x8000 : 0;
    const float magnitude = std::fabs(value);
    if (magnitude < 6.2e-5f) {
        return sign;
    }
    int exponent = 0;
    const float fraction = std::frexp(magnitude, &exponent);  // magnitude = fraction 2^exponent
    int mantissa = static_cast<int>(std::lround((fraction * 2.0f - 1.0f) * 1024.0f));
    exponent -= 1;
    if (mantissa == 1024) {
        mantissa = 0;
        exponent += 1;
    }
    return static_cast<std::uint16_t>(sign | (exponent + 15) << 10 | mantissa);
}

// Rectangles of random grey levels on mid-grey: corners BRISK finds at every scale.
inline Image<unsigned char> blockTexture(int width, int height, unsigned seed, int rectangles = 60) {
    std::mt19937 random(seed);
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height, 128);
    for (int r = 0; r < rectangles; ++r) {
        const int w = 6 + static_cast<int>(random() % 30);
        const int h = 6 + static_cast<int>(random() % 30);
        const int x0 = static_cast<int>(random() % static_cast<unsigned>(width));
        const int y0 = static_cast<int>(random() % static_cast<unsigned>(height));
        const auto grey = static_cast<unsigned char>(random() % 256);
        for (int y = y0; y < std::min(height, y0 + h); ++y) {
            for (int x = x0; x < std::min(width, x0 + w); ++x) {
                pixels[static_cast<std::size_t>(y) * width + x] = grey;
            }
        }
    }
    return Image<unsigned char>(width, height, pixels.data(), FrameColorSpace::Grey);
}

// Camera from target for the scene's frame: the target's centre near the frame's centre, well
// inside the centred 320 x 240 crop.
inline TooN::SE3<float> scenePose() {
    return TooN::SE3<float>(TooN::SO3<float>(TooN::makeVector(0.12f, -0.1f, 0.05f)),
                            TooN::makeVector(0.03f, -0.02f, 2.0f));
}

// Where the two-view camera sees target pixel (u, v) of a width x height target under `pose`:
// the target lies on z = 1, its longer side spanning -0.5 to 0.5 around its centre.
inline TooN::Vector<2, float> targetSeenAt(const TooN::SE3<float>& pose, float u, float v, int width, int height) {
    const float longer = static_cast<float>(std::max(width, height));
    const TooN::Vector<3, float> onPlane =
        TooN::makeVector(u / longer - 0.5f * width / longer, v / longer - 0.5f * height / longer, 1.0f);
    const Point2d_<float> pixel = projectToPixels(pose * onPlane);
    return TooN::makeVector(pixel.x, pixel.y);
}

// A 640 x 480 grey frame of level 128 showing `target` under `pose`, sampled bilinearly.
inline Image<unsigned char> frameShowing(const Image<unsigned char>& target, const TooN::SE3<float>& pose) {
    const int width = 640, height = 480;
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height, 128);
    // Frame pixel to target pixel: invert the plane homography column by column.
    const float longer = static_cast<float>(std::max(target.width, target.height));
    const TooN::Matrix<3, 3, float> rotation = pose.get_rotation().get_matrix();
    const TooN::Vector<3, float> t = pose.get_translation();
    TooN::Matrix<3, 3, float> planeToCamera;
    // Plane point (a, b, 1) with a = u / longer - ox, b = v / longer - oy.
    for (int r = 0; r < 3; ++r) {
        planeToCamera(r, 0) = rotation(r, 0);
        planeToCamera(r, 1) = rotation(r, 1);
        planeToCamera(r, 2) = rotation(r, 2) + t[r];
    }
    // The adjugate inverts it up to scale, which the homogeneous division removes.
    TooN::Matrix<3, 3, float> pixelToPlane;
    const TooN::Matrix<3, 3, float>& m = planeToCamera;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
            pixelToPlane(r, c) = m(r1, c1) * m(r2, c2) - m(r1, c2) * m(r2, c1);
        }
    }
    const float ox = 0.5f * target.width / longer, oy = 0.5f * target.height / longer;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const TooN::Vector<3, float> ray =
                TooN::makeVector((x - kTwoViewCx) / kTwoViewFocal, (y - kTwoViewCy) / kTwoViewFocal, 1.0f);
            const TooN::Vector<3, float> plane = pixelToPlane * ray;
            const float u = (plane[0] / plane[2] + ox) * longer;
            const float v = (plane[1] / plane[2] + oy) * longer;
            if (!(u >= 0.0f && v >= 0.0f && u <= target.width - 1.0f && v <= target.height - 1.0f)) {
                continue;
            }
            const int u0 = std::min(static_cast<int>(u), target.width - 2);
            const int v0 = std::min(static_cast<int>(v), target.height - 2);
            const float fu = u - u0, fv = v - v0;
            auto at = [&](int a, int b) { return static_cast<float>(*target.ptr(a, b)); };
            const float value = (1 - fv) * ((1 - fu) * at(u0, v0) + fu * at(u0 + 1, v0)) +
                                fv * ((1 - fu) * at(u0, v0 + 1) + fu * at(u0 + 1, v0 + 1));
            pixels[static_cast<std::size_t>(y) * width + x] = static_cast<unsigned char>(std::lround(value));
        }
    }
    return Image<unsigned char>(width, height, pixels.data(), FrameColorSpace::Grey);
}

// A target entry: the image's BRISK keypoints and 64-byte rows (the classifier's detector and
// extractor settings), the given interest points and the encoded image.
inline TargetContents briskTarget(const std::string& name, std::int32_t physicalHeight,
                                  const Image<unsigned char>& image,
                                  const std::vector<TooN::Vector<2, float>>& interestPoints, const std::string& jpeg,
                                  int octaves = 4) {
    rororiRodorazi::BriskFeatureDetector detector(40, octaves, 1.0f);
    rororiRodorazi::BriskDescriptorExtractor extractor(true, true, 1.0f);
    const Layer<unsigned char> noMask;
    std::vector<InterestPoint> keypoints;
    detector.detect(image, keypoints, noMask);
    Layer<unsigned char> rows;
    extractor.compute(image, keypoints, rows);

    TargetContents target;
    target.name = name;
    target.physicalHeight = physicalHeight;
    target.record.width = image.width;
    target.record.height = image.height;
    for (const InterestPoint& k : keypoints) {
        StoredKeypoint stored;
        stored.angle = halfBits(static_cast<float>(k.angle));
        stored.classId = -1;
        stored.level = k.level;
        stored.x = halfBits(k.coordsPixel[0]);
        stored.y = halfBits(k.coordsPixel[1]);
        stored.response = halfBits(static_cast<float>(k.response));
        stored.size = halfBits(static_cast<float>(k.size));
        target.record.keypoints.push_back(stored);
    }
    for (int r = 0; r < rows.height; ++r) {
        target.record.descriptors.insert(target.record.descriptors.end(), rows.ptr(0, r), rows.ptr(0, r) + rows.width);
    }
    for (const auto& p : interestPoints) {
        StoredInterestPoint stored;
        stored.x = halfBits(p[0]);
        stored.y = halfBits(p[1]);
        stored.level = 1;
        stored.size = halfBits(7.0f);
        stored.angle = halfBits(30.0f);
        stored.response = halfBits(12.0f);
        target.record.interestPoints.push_back(stored);
    }
    target.image = jpeg;
    return target;
}

// A BRISK collection over `targets`, its forest trained; null when it does not load.
inline std::shared_ptr<OXC> loadedCollection(CollectionContents contents, int numCandidates = 5, int octaves = 4,
                                             int descriptorType = 4) {
    contents.descriptorType = descriptorType;
    contents.octaves = octaves;
    contents.numCandidates = numCandidates;
    trainForest(contents);
    auto collection = std::make_shared<OXC>();
    CCfg cfg;
    collection->configure(cfg);
    std::istringstream in(tarCollection(contents));
    in >> *collection;
    return collection->isGood() ? collection : nullptr;
}

}  // namespace keldra::test
