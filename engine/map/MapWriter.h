#pragma once

#include "engine/map/Map.h"

#include <TooN/se3.h>

#include <cstdint>
#include <string>
#include <vector>

namespace keldra {

// Exclusive access to one map for the guard's lifetime: construction waits while another
// thread writes or reads. Re-entrant on its thread (a writer may nest writers and readers; a
// thread that only reads may write when no other thread reads). Released on the thread that
// made it, never copied nor handed on.
class MapWriter : public ReadWriteAccess<Map>::Writer {
public:
    explicit MapWriter(Map& map) : ReadWriteAccess<Map>::Writer(map) {}

    std::vector<MapPoint>& getPoints() const { return get().getPoints(); }
    std::vector<KeyFrame>& getKeyFrames() const { return get().getKeyFrames(); }
    void addKeyFrame(const KeyFrame& keyFrame) const { get().addKeyFrame(keyFrame); }
    void removeKeyFrame(const KeyFrame& keyFrame, int minObservations) const {
        get().removeKeyFrame(keyFrame, minObservations);
    }
    void addPoints(const std::vector<MapPoint>& added) const { get().addPoints(added); }
    void removeBadPoints(std::vector<MapPoint>& bad) const { get().removeBadPoints(bad); }
    void addMeasurements(const std::vector<Map::Observation>& observations) const {
        get().addMeasurements(observations);
    }
    void removeMeasurements(const std::vector<Map::Link>& links) const { get().removeMeasurements(links); }
    void buildForest(const std::vector<MapPoint>& forestPoints, unsigned treeParameter, long ownerId) const {
        get().buildRandomForest(forestPoints, treeParameter, ownerId);
    }
    void resetForest() const { get().resetForest(); }
    void swapForest(RandomForest& built) const { get().swapForest(built); }
    void reset() const { get().reset(); }
    void setName(const std::string& name) const { get().setName(name); }
    void setGood(bool good) const { get().setGood(good); }
    void applyGlobalTransformationToMap(const TooN::SE3<float>& transform) const {
        get().applyGlobalTransformationToMap(transform);
    }
    void applyGlobalScaleToMap(double scale) const { get().applyGlobalScaleToMap(scale); }
    // A copy of the keyframes that see the point; std::out_of_range when none ever did.
    Map::Observations::Observers getMeasurements(const MapPoint& point) const { return get().getMeasurements(point); }
    void setMapScale(const MapScales& scales) const { get().setMapScale(scales); }
    void updateMapScale() const { get().updateMapScale(); }
    void setMapVersion(std::int32_t version) const { get().setMapVersion(version); }
    void useUnifiedCoordSystem(bool unified) const { get().setUseUnifiedCoordSystem(unified); }
    void incrementUpdateCounter() const { get().incrementUpdateCounter(); }
    void setThumbnail(const std::vector<unsigned char>& bytes) const { get().setThumbnail(bytes); }
    void doSanityCheck() const { get().sanityCheck(); }
};

}  // namespace keldra
