#pragma once

#include <cstdint>
#include <string>

namespace keldra {

// How one target of a dataset is recognised and tracked, as the engine's commands set it. In a
// change request `name` is a shell-style pattern over the dataset's target names.
struct DatasetProperties {
    bool colorInvariant = false;  // recognised and tracked colour-invariantly
    bool extended = false;        // extended tracking: a map is built around the target
    bool spareFlag = false;       // kept and copied as the caller sets it; the engine reads it nowhere
    std::string name;
    // How a map-collection target is found: 0 alignment initialiser (a collection of one map
    // only), 1 relocalisation, 2 the machine-learned object model.
    std::int32_t type = 1;
};

}  // namespace keldra
