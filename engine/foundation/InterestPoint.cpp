#include "engine/foundation/InterestPoint.h"

#include "engine/foundation/GeometryConverters.h"
#include "engine/foundation/SerializerCache.h"

namespace keldra {

namespace {

// Reads the member into `field` when present and removes it.
template <typename T>
void take(std::map<std::string, Variant>& composite, const char* key, T& field, SerializerCache& cache) {
    const auto member = composite.find(key);
    if (member == composite.end()) {
        return;
    }
    Variant::Convert<T>::TfromV(member->second, field, cache);
    composite.erase(member);
}

}  // namespace

InterestPoint::InterestPoint() : coordsNormed(TooN::Zeros), coordsPixel(TooN::Zeros) {}

void InterestPoint::toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const {
    composite["coordsNormed"] = Variant(coordsNormed);
    composite["coordsPixel"] = Variant(coordsPixel);
    composite["level"] = Variant(level);
    composite["size"] = Variant(size);
    composite["angle"] = Variant(angle);
    composite["response"] = Variant(response);
    Variant::Convert<std::array<float, 5>>::VfromT(responses, composite["responses"], cache);
    composite["class_id"] = Variant(classId);
}

void InterestPoint::fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) {
    take(composite, "coordsNormed", coordsNormed, cache);
    take(composite, "coordsPixel", coordsPixel, cache);
    take(composite, "level", level, cache);
    take(composite, "size", size, cache);
    take(composite, "angle", angle, cache);
    take(composite, "response", response, cache);
    take(composite, "responses", responses, cache);
    take(composite, "class_id", classId, cache);
}

}  // namespace keldra
