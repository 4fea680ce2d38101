#pragma once

#include "engine/map/KeyFrame.h"
#include "engine/map/SDTrackingPoint.h"

#include <TooN/TooN.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <random>
#include <vector>

namespace keldra::test {

using Descriptor = std::vector<unsigned char>;

// `bytes` zero bytes with bits [from, from + bits) set.
inline Descriptor withBits(int bytes, int bits, int from = 0) {
    Descriptor d(static_cast<std::size_t>(bytes), 0);
    for (int b = from; b < from + bits; ++b) {
        d[static_cast<std::size_t>(b / 8)] |= static_cast<unsigned char>(1u << (b % 8));
    }
    return d;
}

// `d` with bits [from, from + bits) flipped.
inline Descriptor flipped(Descriptor d, int bits, int from = 0) {
    for (int b = from; b < from + bits; ++b) {
        d[static_cast<std::size_t>(b / 8)] ^= static_cast<unsigned char>(1u << (b % 8));
    }
    return d;
}

struct FeaturePlacement {
    float x = 0.0f;
    float y = 0.0f;
    int level = 0;
    double angle = 0.0;
    Descriptor descriptor;
};

// A keyframe whose grey level 0 is width x height (levels 1 to 3 without images, scale factors
// 2, 4, 8) with these feature points, made the way detection makes them (sorted, with their row
// table). Descriptors must all be of one length.
inline KeyFrame keyFrameWith(int width, int height, const std::vector<FeaturePlacement>& features) {
    KeyFrame frame;
    frame.getLevel(0).image = Image<unsigned char>(width, height, nullptr, FrameColorSpace::Grey);
    for (int level = 0; level < 4; ++level) {
        const auto factor = static_cast<float>(1 << level);
        frame.getLevel(level).scaleFactors = TooN::makeVector(factor, factor);
    }
    const int length = features.empty() ? 32 : static_cast<int>(features.front().descriptor.size());
    frame->descriptors =
        Layer<unsigned char>(length, static_cast<int>(features.size()), nullptr, FrameColorSpace::Grey);
    for (std::size_t i = 0; i < features.size(); ++i) {
        InterestPoint point;
        point.coordsPixel = TooN::makeVector(features[i].x, features[i].y);
        point.level = features[i].level;
        point.angle = features[i].angle;
        frame->interestPoints.push_back(point);
        for (int b = 0; b < length; ++b) {
            *frame->descriptors.ptr(b, static_cast<int>(i)) = features[i].descriptor[static_cast<std::size_t>(b)];
        }
    }
    frame.fillLUT(height);
    return frame;
}

// A tracking point predicted at (x, y) on `level`.
inline std::shared_ptr<SDTrackingPoint> trackingPointAt(float x, float y, int level = 0) {
    auto point = std::make_shared<SDTrackingPoint>(MapPoint());
    point->pixProjected = TooN::makeVector(x, y);
    point->sceneLevel = level;
    return point;
}

inline DescriptorWithWorldPos measurement(const Descriptor& descriptor, int level = 0, float orientation = 0.0f) {
    DescriptorWithWorldPos record;
    record.descriptor = descriptor;
    record.level = level;
    record.orientation = orientation;
    return record;
}

// A frame of `features` random 32-byte feature points over width x height (levels 0 to 3,
// angles 0 to 360) and `count` tracking points on level 0, each predicted within 4 pixels of a
// feature of its own with `measurements` measurement descriptors: the first is the feature's
// descriptor with 8 bits flipped, the others are random. The own descriptor is the feature's
// with 12 bits flipped. With `twins`, every odd feature repeats the one before it, as a
// repetitive texture does: within 5 pixels of it, its descriptor with 0 to 30 bits flipped.
struct TrackingScene {
    TrackingScene(int width, int height, int features, int count, int measurements, unsigned seed,
                  bool twins = false) {
        std::mt19937 random(seed);
        std::uniform_real_distribution<float> across(0.0f, static_cast<float>(width) - 1.0f);
        std::uniform_real_distribution<float> down(0.0f, static_cast<float>(height) - 1.0f);
        std::uniform_real_distribution<float> near(-4.0f, 4.0f);
        std::uniform_int_distribution<int> level(0, 3);
        std::uniform_real_distribution<double> angle(0.0, 360.0);
        const auto randomDescriptor = [&random] {
            Descriptor d(32);
            for (unsigned char& b : d) {
                b = static_cast<unsigned char>(random());
            }
            return d;
        };
        std::uniform_real_distribution<float> beside(-5.0f, 5.0f);
        std::uniform_int_distribution<int> twinFlips(0, 30);
        std::uniform_int_distribution<int> bit(0, 255);
        for (int i = 0; i < features; ++i) {
            placements.push_back(
                FeaturePlacement{across(random), down(random), level(random), angle(random), randomDescriptor()});
            if (twins && i % 2 == 1) {
                FeaturePlacement& twin = placements.back();
                const FeaturePlacement& original = placements[placements.size() - 2];
                twin.x = std::clamp(original.x + beside(random), 0.0f, static_cast<float>(width) - 1.0f);
                twin.y = std::clamp(original.y + beside(random), 0.0f, static_cast<float>(height) - 1.0f);
                twin.descriptor = original.descriptor;
                for (int f = twinFlips(random); f > 0; --f) {
                    twin.descriptor = flipped(twin.descriptor, 1, bit(random));
                }
            }
        }
        keyFrame = keyFrameWith(width, height, placements);
        for (int i = 0; i < count; ++i) {
            const FeaturePlacement& feature = placements[static_cast<std::size_t>(i % features)];
            const float x = feature.x + near(random);
            const float y = feature.y + near(random);
            auto point = trackingPointAt(x, y);
            for (int m = 0; m < measurements; ++m) {
                DescriptorWithWorldPos record =
                    measurement(m == 0 ? flipped(feature.descriptor, 8, 8 * (i % 20)) : randomDescriptor(), m);
                record.cameraCentre = TooN::makeVector(static_cast<float>(i), static_cast<float>(m), 1.0f);
                point->addMeasDescriptor(record);
            }
            point->ownDescriptor()->descriptor = flipped(feature.descriptor, 12, 4 * (i % 40));
            points.push_back(std::move(point));
        }
    }

    std::vector<FeaturePlacement> placements;
    KeyFrame keyFrame;
    std::vector<std::shared_ptr<SDTrackingPoint>> points;
};

}  // namespace keldra::test
