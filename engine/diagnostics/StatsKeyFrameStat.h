#pragma once

#include "engine/diagnostics/InternalStats.h"
#include "engine/serialization/Serializable.h"
#include "engine/diagnostics/StatsPoint2d.h"

#include <vector>

namespace keldra {

// One keyframe of an inspected map: its frame id, pose (translation then rotation quaternion
// w, x, y, z), field of view, observation count, summed reprojection error, observations per
// pyramid level and projection centre.
//
// Serialized: "index", "pose", "fov", "nMeasurements", "reprojError", "histogramLevel",
// "projectionCenter" (a composite). `isListed` is not.
class InternalStats::KeyFrameStat : public Serializable {
public:
    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const override;
    void fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) override;

    int index = 0;
    std::vector<double> pose;
    double fov = 0.0;
    int nMeasurements = 0;
    double reprojError = 0.0;
    std::vector<int> histogramLevel;
    Point_2d projectionCenter;
    // Whether the keyframe was among those the inspection was asked to mark.
    bool isListed = true;
};

}  // namespace keldra
