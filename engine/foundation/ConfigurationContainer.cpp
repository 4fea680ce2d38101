/*
 * Serializes the global configuration by running each registered writer into the composite, and
 * restores it by running each registered reader. Both passes hold a ConfigurationStore::Lock from
 * start to end.
 */
#include "engine/foundation/ConfigurationContainer.h"

#include "engine/foundation/ConfigurationStore.h"
#include "engine/foundation/SerializerCache.h"
#include "engine/foundation/Variant.h"

namespace keldra {

void ConfigurationContainer::toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const {
    ConfigurationStore::Lock lock;
    for (const auto& writer : globalConfig::writers()) {
        writer(composite, cache);
    }
}

void ConfigurationContainer::fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) {
    ConfigurationStore::Lock lock;
    // Readers run in registration order on the same composite.
    for (const auto& reader : globalConfig::readers()) {
        reader(composite, cache);
    }
}

}  // namespace keldra
