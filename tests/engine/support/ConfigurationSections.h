#pragma once

#include "engine/config/ConfigurationStore.h"
#include "engine/serialization/SerializerCache.h"
#include "engine/serialization/Variant.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

namespace keldra::test {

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
