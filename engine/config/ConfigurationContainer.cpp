/*
 * Writes and reads all registered configuration sections as one composite, holding the store's
 * lock across the whole pass so that no section is seen half-updated by another thread.
 */
#include "engine/config/ConfigurationContainer.h"

#include "engine/config/ConfigurationStore.h"
#include "engine/serialization/SerializerCache.h"
#include "engine/serialization/Variant.h"

namespace keldra {

void ConfigurationContainer::toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const {
    ConfigurationStore::Lock lock;
    for (const auto& writer : globalConfig::writers()) {
        writer(composite, cache);
    }
}

void ConfigurationContainer::fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) {
    ConfigurationStore::Lock lock;
    for (const auto& reader : globalConfig::readers()) {
        reader(composite, cache);
    }
}

}  // namespace keldra
