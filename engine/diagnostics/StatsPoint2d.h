#pragma once

#include "engine/diagnostics/InternalStats.h"
#include "engine/serialization/Serializable.h"

namespace keldra {

// An image point with its pyramid level, serialized as "x", "y" (floats) and "level" (int).
class InternalStats::Point_2d : public Serializable {
public:
    Point_2d() = default;
    // The form in which point tracks are recorded: whole pixels.
    Point_2d(int x, int y, int level) : x(static_cast<float>(x)), y(static_cast<float>(y)), level(level) {}

    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const override;
    void fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) override;

    float x = 0.0f;
    float y = 0.0f;
    int level = 0;
};

}  // namespace keldra
