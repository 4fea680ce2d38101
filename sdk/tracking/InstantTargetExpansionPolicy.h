#pragma once

#include <cstdint>

namespace ovrix::sdk {

// Whether a restored instant target's map may grow beyond what was saved.
enum class InstantTargetExpansionPolicy : std::int32_t {
    Allow = 0,
    Disallow = 1,
};

}  // namespace ovrix::sdk
