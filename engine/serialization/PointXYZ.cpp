/*
 * Converts a PointXYZ to a Variant array of three floats and back; reading leaves any coordinate
 * without an element at 0.
 */
#include "engine/serialization/PointXYZ.h"

template <>
Variant::Variant(const keldra::PointXYZ& value)
    : Variant(makeArray({Variant(value.x), Variant(value.y), Variant(value.z)})) {}

template <>
keldra::PointXYZ Variant::as<keldra::PointXYZ>() const {
    const std::vector<Variant>& elements = asArray();
    auto at = [&](std::size_t i) { return i < elements.size() ? elements[i].as<float>() : 0.0f; };
    return keldra::PointXYZ{at(0), at(1), at(2)};
}
