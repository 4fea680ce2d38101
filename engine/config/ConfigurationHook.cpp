/*
 * Carries out a section's registration: the constructor gives the store closures over this hook
 * that write the section's keys into a composite, read them back and clear their set flags, while
 * refresh copies each effective value into its current field.
 */
#include "engine/config/ConfigurationHook.h"

#include <utility>

namespace keldra {

ConfigurationHook::ConfigurationHook(std::string sectionName, std::vector<Key> keys)
    : _sectionName(std::move(sectionName)), _keys(std::move(keys)) {
    // The closures capture this, which is why the hook can be neither copied nor moved.
    ConfigurationStore::registerHook(
        [this](std::map<std::string, Variant>& composite, SerializerCache& cache) { toCompositeData(composite, cache); },
        [this](std::map<std::string, Variant>& composite, SerializerCache& cache) { fromCompositeData(composite, cache); },
        [this]() { reset(); });
}

void ConfigurationHook::toCompositeData(std::map<std::string, Variant>& composite, SerializerCache&) const {
    ConfigurationStore::Lock lock;
    Variant::CompositeMap section;
    for (const Key& key : _keys) {
        section[key._name] = key._write();
    }
    // A section with no keys adds nothing rather than an empty composite.
    if (!section.empty()) {
        composite[_sectionName] = Variant::makeComposite(std::move(section));
    }
}

void ConfigurationHook::fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache&) {
    ConfigurationStore::Lock lock;
    const auto found = composite.find(_sectionName);
    // A missing section, or a non-composite value under its name, leaves every key unchanged.
    if (found == composite.end() || found->second.getType() != Variant::Composite) {
        return;
    }
    const Variant::CompositeMap& section = found->second.asComposite();
    for (const Key& key : _keys) {
        const auto member = section.find(key._name);
        if (member != section.end()) {
            key._read(member->second);
        }
    }
}

void ConfigurationHook::reset() {
    ConfigurationStore::Lock lock;
    for (const Key& key : _keys) {
        key._reset();
    }
}

void ConfigurationHook::refresh() {
    ConfigurationStore::Lock lock;
    for (const Key& key : _keys) {
        key._refresh();
    }
}

}  // namespace keldra
