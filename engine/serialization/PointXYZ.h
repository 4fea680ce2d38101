#pragma once

#include "engine/serialization/Variant.h"

namespace keldra {

// The engine's 3-D point, a plain value.
struct PointXYZ {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

}  // namespace keldra

// An array of three floats x, y, z.
template <>
Variant::Variant(const keldra::PointXYZ& value);
// x, y, z read with as<float>() (0 for an element of another type or a missing one).
template <>
keldra::PointXYZ Variant::as<keldra::PointXYZ>() const;
