#pragma once

#include "engine/diagnostics/InternalStats.h"
#include "engine/serialization/Serializable.h"

namespace keldra {

// A 3-D point of the statistics, serialized as "x", "y", "z" (floats).
class InternalStats::Point_3d : public Serializable {
public:
    Point_3d() = default;
    Point_3d(float x, float y, float z) : x(x), y(y), z(z) {}

    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const override;
    void fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) override;

    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

}  // namespace keldra
