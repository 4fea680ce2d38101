#pragma once

#include "engine/diagnostics/InternalStats.h"
#include "engine/serialization/Serializable.h"
#include "engine/diagnostics/StatisticPair.h"

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace keldra {

// One tracked point as a tracker reports it for display; each tracker fills the fields in its
// own way (the image-target tracker marks coarse points 1 and fine points 0 in `listMarker`).
struct InternalStats::TrackPoint_2d {
    std::int32_t id = 0;
    float x = 0.0f;
    float y = 0.0f;
    std::int32_t level = 0;
    std::int32_t listMarker = 0;
    bool found = false;
    bool isInlier = false;
    std::array<float, 3> worldPos{};
    std::array<float, 3> extra{};
};

// What the three target records share: validity, tracking quality, pose (translation x, y, z
// then the rotation quaternion; 2-D trackers store three values), tracker run time, and the
// tracker's identification.
//
// Serialized: the histories as "valid", "trackingQuality", "pose", "trackerRuntime", and
// "idString", "uniqueID", "physHeight". Reading takes back only the last three (the
// histories are diagnostics output and stay empty); all three target records read this way.
class InternalStats::TargetStats : public Serializable {
public:
    static constexpr double kUnknown = std::numeric_limits<double>::quiet_NaN();

    TargetStats() = default;
    TargetStats(std::string idString, int uniqueID) : idString(std::move(idString)), uniqueID(uniqueID) {}

    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const override;
    void fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) override;

    StatisticPair<int> valid;
    StatisticPair<int> trackingQuality;
    StatisticPair<std::vector<double>> pose{std::vector<double>(7, kUnknown), {}};
    StatisticPair<double> trackerRuntime{kUnknown, {}};
    std::string idString;
    int uniqueID = -1;
    double physHeight = -1.0;

    // Per tracker (key: idString followed by the decimal uniqueID), the points it tracked in
    // its latest frame; each tracker replaces its own list. Written on the tracking thread only.
    static std::map<std::string, std::vector<TrackPoint_2d>> _trackPoints;
};

}  // namespace keldra
