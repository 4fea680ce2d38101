#pragma once

#include "engine/serialization/Serializable.h"
#include "engine/serialization/Variant.h"

#include <map>
#include <string>

namespace keldra::test {

// Two handles written and read as one record, so that they pass through one serializer cache:
// whether handles that shared a payload share one again after reading.
template <typename Handle>
class TwoHandles : public Serializable {
public:
    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const override {
        composite["first"].copyFrom(first, cache);
        composite["second"].copyFrom(second, cache);
    }
    void fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) override {
        composite.at("first").copyTo(first, cache);
        composite.at("second").copyTo(second, cache);
    }

    Handle first;
    Handle second;
};

}  // namespace keldra::test
