#pragma once

#include "engine/config/ConfigurationStore.h"

namespace keldra {

// One key of a configuration section: its compiled-in default, a replacement value and
// whether that replacement is in force. T is int, unsigned int, float, double or bool. The name
// is the key's literal; constant initialisation lets other units' static initialisers read the
// parameter whatever the order the units are set up in.
template <typename T>
class ConfigurationParameter {
public:
    constexpr ConfigurationParameter(T defaultValue, const char* name) : defaultValue(defaultValue), name(name) {}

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
    const char* name;
    bool isSet = false;
};

}  // namespace keldra
