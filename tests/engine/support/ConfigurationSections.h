#pragma once

#include "engine/config/ConfigurationStore.h"
#include "engine/serialization/SerializerCache.h"
#include "engine/serialization/Variant.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <type_traits>

namespace keldra::test {

// The variant tag a configuration key of type T is written with.
template <typename T>
Variant::Type variantTagOf() {
    if constexpr (std::is_same_v<T, bool>) {
        return Variant::Bool;
    } else if constexpr (std::is_same_v<T, int>) {
        return Variant::Int;
    } else if constexpr (std::is_same_v<T, unsigned int>) {
        return Variant::UInt;
    } else if constexpr (std::is_same_v<T, float>) {
        return Variant::Float;
    } else {
        static_assert(std::is_same_v<T, double>);
        return Variant::Double;
    }
}

// Loads a tracker configuration file given as text; a refusal fails the test with its reason.
inline bool loadConfigurationText(const std::string& json) {
    std::istringstream in(json);
    std::string error;
    const bool loaded = ConfigurationStore::loadConfiguration(in, error);
    EXPECT_TRUE(loaded) << error;
    return loaded;
}

// What the store writes for one section: its composite, or an empty one (and a failure) when
// the section is missing.
inline std::map<std::string, Variant> writtenSection(const std::string& section) {
    SerializerCache cache;
    std::map<std::string, Variant> all;
    ConfigurationStore::currentConfig().toCompositeData(all, cache);
    EXPECT_EQ(all.count(section), 1u) << section;
    return all.count(section) ? all.at(section).asComposite() : std::map<std::string, Variant>{};
}

}  // namespace keldra::test
