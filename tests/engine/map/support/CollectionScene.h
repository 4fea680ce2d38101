#pragma once

#include "engine/foundation/FeaturePoint.h"
#include "engine/map/Map.h"
#include "engine/map/MapWriter.h"

#include <TooN/TooN.h>

#include <cstddef>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace keldra::test {

inline std::vector<unsigned char> randomBytes(std::size_t count, std::mt19937& random) {
    std::vector<unsigned char> bytes(count);
    for (unsigned char& byte : bytes) {
        byte = static_cast<unsigned char>(random());
    }
    return bytes;
}

// Fills `map` as a read map would be: named, good, in the unified coordinate system, one keyframe
// that observes `count` points, each with a random descriptor of `descriptorBytes` bytes. Returns
// the points. Written under the map's writer guard, so another thread may read the map meanwhile.
inline std::vector<MapPoint> fillMap(Map& map, const std::string& name, std::size_t count, std::mt19937& random,
                                     std::size_t descriptorBytes = 32) {
    const MapWriter writer(map);
    KeyFrame keyFrame;
    writer.addKeyFrame(keyFrame);
    std::vector<MapPoint> points(count);
    std::vector<Map::Observation> observations;
    for (std::size_t i = 0; i < count; ++i) {
        points[i].setWorldPos(TooN::makeVector(static_cast<float>(i % 7), static_cast<float>(i % 5), 2.0f));
        points[i]->descriptor = randomBytes(descriptorBytes, random);
        observations.emplace_back(keyFrame, points[i], Measurement());
    }
    writer.addPoints(points);
    writer.addMeasurements(observations);
    writer.setName(name);
    writer.useUnifiedCoordSystem(true);
    writer.setGood(true);
    return points;
}

// Feature points carrying the descriptors of `points`, in order.
inline std::vector<std::shared_ptr<FeaturePoint>> featuresOf(const std::vector<MapPoint>& points) {
    std::vector<std::shared_ptr<FeaturePoint>> features;
    for (const MapPoint& point : points) {
        auto feature = std::make_shared<FeaturePoint>(static_cast<int>(point->descriptor.size()));
        feature->descriptor = point->descriptor;
        features.push_back(std::move(feature));
    }
    return features;
}

}  // namespace keldra::test
