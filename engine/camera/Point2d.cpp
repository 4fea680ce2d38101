/*
 * Writes a point's two coordinates as named Variant entries and reads them back. The float and int
 * forms declared extern in the header are instantiated here.
 */
#include "engine/camera/Point2d.h"

#include "engine/serialization/Variant.h"

namespace keldra {

template <typename T>
void Point2d_<T>::toCompositeData(std::map<std::string, Variant>& composite, SerializerCache&) const {
    composite["x"] = Variant(x);
    composite["y"] = Variant(y);
}

template <typename T>
void Point2d_<T>::fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache&) {
    // Both entries are read before either coordinate is assigned, so a missing "y" leaves the
    // point as it was.
    const T readX = composite.at("x").template as<T>();
    const T readY = composite.at("y").template as<T>();
    x = readX;
    y = readY;
}

template class Point2d_<float>;
template class Point2d_<int>;

}  // namespace keldra
