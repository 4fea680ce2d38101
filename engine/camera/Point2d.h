#pragma once

#include "engine/serialization/Serializable.h"

namespace keldra {

// A persistent 2-D point, used as Point2d_<float> by two-view geometry and Point2d_<int> by
// the engine service. Its record holds "x" then "y", ints or floats after T; reading needs
// both (std::out_of_range otherwise).
template <typename T>
class Point2d_ : public Serializable {
public:
    Point2d_() = default;
    Point2d_(T xValue, T yValue) : x(xValue), y(yValue) {}

    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const override;
    void fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) override;

    T x = T(0);
    T y = T(0);
};

extern template class Point2d_<float>;
extern template class Point2d_<int>;

}  // namespace keldra
