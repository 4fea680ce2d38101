#pragma once

#include "engine/serialization/Serializable.h"

#include <limits>

namespace keldra {

// Extent statistics of a SLAM map's points in world coordinates: per-axis minimum, maximum, mean
// and population standard deviation, and the mean depth of the points seen from the keyframes.
// The map computes the values; this record only holds and stores them.
//
// The initial minima are the largest finite double and the maxima its negative, so that the
// first point folded in replaces both; medianDepth is -1.0 until computed.
//
// Record members, all doubles: "xMin", "xMax", "yMin", "yMax", "zMin", "zMax", "xAvg", "xSigma",
// "yAvg", "ySigma", "zAvg", "zSigma", "medianDepth". Reading takes each member that is present
// and removes it; absent ones keep their values, and a value of another kind reads as 0.
class MapScales : public Serializable {
public:
    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const override;
    void fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) override;

    double xMin = std::numeric_limits<double>::max();
    double xMax = -std::numeric_limits<double>::max();
    double yMin = std::numeric_limits<double>::max();
    double yMax = -std::numeric_limits<double>::max();
    double zMin = std::numeric_limits<double>::max();
    double zMax = -std::numeric_limits<double>::max();
    double xAvg = 0.0;
    double xSigma = 0.0;
    double yAvg = 0.0;
    double ySigma = 0.0;
    double zAvg = 0.0;
    double zSigma = 0.0;
    double medianDepth = -1.0;
};

}  // namespace keldra
