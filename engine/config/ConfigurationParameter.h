#pragma once

#include "engine/config/ConfigurationStore.h"

#include <string>
#include <utility>

namespace keldra {

// One key of a configuration section: its compiled-in default, a replacement value and
// whether that replacement is in force. T is int, unsigned int, float, double or bool.
template <typename T>
class ConfigurationParameter {
public:
    ConfigurationParameter(T defaultValue, std::string name)
        : defaultValue(defaultValue), name(std::move(name)) {}

    // Puts a replacement value in force, under the store's lock; code that sets a key at run
    // time does it through here.
    void set(T replacement) {
        ConfigurationStore::Lock lock;
        value = replacement;
        isSet = true;
    }

    T effective() const { return isSet ? value : defaultValue; }

    T value{};
    T defaultValue;
    std::string name;
    bool isSet = false;
};

}  // namespace keldra
