#include "engine/foundation/Level.h"

#include "engine/serialization/GeometryConverters.h"
#include "engine/serialization/SerializerCache.h"

namespace keldra {

Level::Level() : scaleFactors(TooN::makeVector(0.0f, 0.0f)) {}

void Level::toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const {
    composite["im"].copyFrom(image, cache);
    composite["scaleFactors"] = Variant(scaleFactors);
    composite["subSampling"] = Variant(static_cast<int>(subSampling));
    composite["scaleFactor"] = Variant((static_cast<double>(scaleFactors[0]) + static_cast<double>(scaleFactors[1])) * 0.5);
}

void Level::fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) {
    scaleFactors = TooN::makeVector(0.0f, 0.0f);
    takeMember(composite, "im", image, cache);
    FloatOrDoubleMemberReader{composite, cache}("scaleFactors", scaleFactors);
    int stored = static_cast<int>(subSampling);
    takeMember(composite, "subSampling", stored, cache);
    subSampling = static_cast<SubSampling>(stored);
    const auto single = composite.find("scaleFactor");
    if (scaleFactors[0] == 0.0f && single != composite.end()) {
        const auto factor = static_cast<float>(single->second.as<double>());
        scaleFactors = TooN::makeVector(factor, factor);
    }
}

}  // namespace keldra
