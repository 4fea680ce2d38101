#pragma once

#include "engine/config/ConfigurationParameter.h"
#include "engine/serialization/Variant.h"

#include <functional>
#include <string>
#include <vector>

namespace keldra {

// A section's registration with the store. Constructed (as Defaults<X>::_hook, after the
// section's parameters) from the section's static initialiser, it registers the section's
// writer, reader and resetter:
// - the writer stores, under the section's name, a composite with each key's value when set
//   and its default otherwise, as a Variant of the key's type;
// - the reader, when the given composite holds the section, takes each key present in it as the
//   key's replacement value (a member of another type reads as zero) and marks it set;
// - the resetter clears every key's set flag.
class ConfigurationHook {
public:
    // One key: its parameter and its effective value, Current<X>::KEY.
    class Key {
    public:
        template <typename T>
        Key(ConfigurationParameter<T>& parameter, T& current)
            : _name(parameter.name),
              _write([&parameter]() { return Variant(parameter.effective()); }),
              _read([&parameter](const Variant& stored) {
                  parameter.value = stored.as<T>();
                  parameter.isSet = true;
              }),
              _reset([&parameter]() { parameter.isSet = false; }),
              _refresh([&parameter, &current]() { current = parameter.effective(); }) {}

    private:
        friend class ConfigurationHook;

        const char* _name;
        std::function<Variant()> _write;
        std::function<void(const Variant&)> _read;
        std::function<void()> _reset;
        std::function<void()> _refresh;
    };

    ConfigurationHook(std::string sectionName, std::vector<Key> keys);
    ConfigurationHook(const ConfigurationHook&) = delete;
    ConfigurationHook& operator=(const ConfigurationHook&) = delete;

    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const;
    void fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache);
    void reset();
    // Current<X>::KEY = the key's value when set, its default otherwise, for every key.
    void refresh();

    const std::string& getSectionName() const { return _sectionName; }

private:
    std::string _sectionName;
    std::vector<Key> _keys;
};

}  // namespace keldra
