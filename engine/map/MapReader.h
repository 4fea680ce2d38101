#pragma once

#include "engine/foundation/Match.h"
#include "engine/map/Map.h"

#include <TooN/se3.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace keldra {

class FeaturePoint;

// Shared access to one map for the guard's lifetime: any number of readers on any threads hold
// it together while no other thread writes. Construction waits for that; the guard is released
// on the thread that made it, and is neither copied nor handed to another thread. A thread may
// nest readers, and read while it holds a writer.
//
// The references returned stay valid while the guard lives.
class MapReader : public ReadWriteAccess<Map>::Reader {
public:
    explicit MapReader(const Map& map) : ReadWriteAccess<Map>::Reader(map) {}

    const std::vector<KeyFrame>& getKeyFrames() const { return get().getKeyFrames(); }
    const std::vector<MapPoint>& getPoints() const { return get().getPoints(); }
    bool isGood() const { return get().isGood(); }
    bool hasMeasurement(const MapPoint& point, const KeyFrame& keyFrame) const {
        return get().hasMeasurement(point, keyFrame);
    }
    // std::out_of_range when the link does not exist.
    const Measurement& getMeasurement(const MapPoint& point, const KeyFrame& keyFrame) const {
        return get().getMeasurement(point, keyFrame);
    }
    std::vector<Match> matchAgainstMapPoints(const std::vector<std::shared_ptr<FeaturePoint>>& features, float ratio,
                                             int maxDistance) const {
        return get().matchAgainstMapPoints(features, ratio, maxDistance);
    }
    void matchAgainstMapPoints(const std::vector<std::shared_ptr<FeaturePoint>>& features, float ratio,
                               int maxDistance, std::vector<Match>& matches) const {
        get().matchAgainstMapPoints(features, ratio, maxDistance, matches);
    }
    // A copy: the name may change once the guard is gone.
    std::string getName() const { return get().getName(); }
    bool hasBadPoints() const { return get().hasBadPoints(); }
    // A plain atomic store, allowed to readers.
    void raiseBadPointFlag() const { get().raiseBadPointFlag(); }
    const MapScales& getMapScale() const { return get().getMapScale(); }
    MapScales getMapScaleWithoutOutliers() const { return get().getMapScaleWithoutOutliers(); }
    std::vector<KeyFrame> getClosestKeyFrames(const TooN::SE3<float>& pose, std::size_t n) const {
        return get().getClosestKeyFrames(pose, n);
    }
    std::vector<KeyFrame> getClosestKeyFrames(const TooN::SE3<float>& pose, std::size_t n,
                                              const std::function<bool(const KeyFrame&)>& skip) const {
        return get().getClosestKeyFrames(pose, n, skip);
    }
    std::vector<KeyFrame> getCoVisibleKeyFrames(const KeyFrame& keyFrame, std::size_t n, bool includeSelf) const {
        return get().getCoVisibleKeyFrames(keyFrame, n, includeSelf);
    }
};

}  // namespace keldra
