/*
 * Writes and reads an interest point's members in composite form. Writing assigns each key,
 * replacing what it held. Reading goes through takeMember, which leaves absent members at their
 * current values and removes the members it reads.
 */
#include "engine/foundation/InterestPoint.h"

#include "engine/serialization/GeometryConverters.h"
#include "engine/serialization/SerializerCache.h"

namespace keldra {

// Both coordinate vectors are zeroed explicitly here.
InterestPoint::InterestPoint() : coordsNormed(TooN::Zeros), coordsPixel(TooN::Zeros) {}

void InterestPoint::toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const {
    composite["coordsNormed"] = Variant(coordsNormed);
    composite["coordsPixel"] = Variant(coordsPixel);
    composite["level"] = Variant(level);
    composite["size"] = Variant(size);
    composite["angle"] = Variant(angle);
    composite["response"] = Variant(response);
    // The five-float array goes through Variant's converter rather than a Variant constructor.
    Variant::Convert<std::array<float, 5>>::VfromT(responses, composite["responses"], cache);
    composite["class_id"] = Variant(classId);
}

void InterestPoint::fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) {
    takeMember(composite, "coordsNormed", coordsNormed, cache);
    takeMember(composite, "coordsPixel", coordsPixel, cache);
    takeMember(composite, "level", level, cache);
    takeMember(composite, "size", size, cache);
    takeMember(composite, "angle", angle, cache);
    takeMember(composite, "response", response, cache);
    // A missing "responses" member leaves the array as it was, all zero after construction.
    takeMember(composite, "responses", responses, cache);
    takeMember(composite, "class_id", classId, cache);
}

}  // namespace keldra
