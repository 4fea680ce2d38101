#pragma once

#include "engine/serialization/Serializable.h"

namespace keldra {

// All registered configuration sections as one record: writing runs every section's writer,
// reading every section's reader, in registration order.
class ConfigurationContainer : public Serializable {
public:
    constexpr ConfigurationContainer() = default;

    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const override;
    void fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) override;
};

}  // namespace keldra
