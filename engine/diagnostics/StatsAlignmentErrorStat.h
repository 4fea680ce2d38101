#pragma once

#include "engine/diagnostics/InternalStats.h"
#include "engine/serialization/Serializable.h"

namespace keldra {

// Error statistics of an alignment; only the statistics' owner fills them.
//
// Serialized: "meanSE", "maxSE", "minSE", "stdDev" (doubles), "valid" (bool).
class InternalStats::AlignmentErrorStat : public Serializable {
public:
    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const override;
    void fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) override;

    double meanSE = 0.0;
    double maxSE = 0.0;
    double minSE = 0.0;
    double stdDev = 0.0;
    bool valid = false;
};

}  // namespace keldra
