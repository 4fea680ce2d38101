#pragma once

#include "engine/serialization/CompositeMembers.h"

#include <TooN/TooN.h>

#include <array>

namespace keldra {

// A writing visitor (see CompositeMembers.h) for records that store their vectors as arrays of
// floats rather than the doubles of the engine's vector form: putMember for every other member.
// FloatOrDoubleMemberReader (GeometryConverters.h) reads them back.
struct FloatVectorMemberWriter {
    std::map<std::string, Variant>& composite;
    SerializerCache& cache;

    template <typename T>
    void operator()(const char* key, const T& field) const {
        putMember(composite, key, field, cache);
    }
    template <int N>
    void operator()(const char* key, const TooN::Vector<N, float>& field) const {
        std::array<float, N> values;
        for (int i = 0; i < N; ++i) {
            values[static_cast<std::size_t>(i)] = field[i];
        }
        putMember(composite, key, values, cache);
    }
};

}  // namespace keldra
