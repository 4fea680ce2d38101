#pragma once

#include "engine/diagnostics/InternalStats.h"
#include "engine/serialization/Serializable.h"
#include "engine/diagnostics/StatisticPair.h"

#include <limits>
#include <string>
#include <vector>

namespace keldra {

// One recognition result: run time, match count, inlier and match ratios, validity, pose
// (translation then rotation quaternion) and the recognized target ("<dataset id>_<name>").
//
// Serialized: the histories as "recoRunTime", "matches", "inlierRatio", "matchesRatio",
// "valid", "pose", and "targetName"; reading takes all of them back.
class InternalStats::RecognitionStats : public Serializable {
public:
    static constexpr double kUnknown = std::numeric_limits<double>::quiet_NaN();

    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const override;
    void fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) override;

    StatisticPair<double> recoRunTime;
    StatisticPair<int> matches;
    StatisticPair<double> inlierRatio{kUnknown, {}};
    StatisticPair<double> matchesRatio{kUnknown, {}};
    StatisticPair<int> valid;
    StatisticPair<std::vector<double>> pose{std::vector<double>(7, kUnknown), {}};
    std::string targetName;
};

}  // namespace keldra
