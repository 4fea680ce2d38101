#pragma once

#include "engine/serialization/PointXYZ.h"
#include "engine/serialization/Serializable.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace keldra {

// One snapshot of a SLAM map's point cloud as plane detection takes it: the points with their
// per-point parallax and measurement counts, and a few figures of the map. A serialisable record
// so that a run's exact input can be saved and replayed. The per-point lists count only when
// they hold one entry per point.
class SerializedMapInfo : public Serializable {
public:
    // Writes the seven members under their keys.
    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const override;
    // Reads each member present and removes its key from the composite; absent members keep
    // their values.
    void fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) override;

    std::vector<PointXYZ> mapPoints;          // "mapPoints"
    std::vector<float> maxParallax;           // "maxParallax": -1 for a point the map marks invalid
    std::vector<std::int32_t> nMeasurements;  // "nMeasurements"
    std::int32_t nKeyFrames = 0;              // "nKeyFrames"
    std::int32_t nPoints = 0;                 // "nPoints"
    bool mapInitialized = false;              // "mapInitialized": the snapshot has a point
    float medianSceneDepthMean = 0.0f;        // "medianSceneDepthMean"
};

}  // namespace keldra
