#pragma once

#include <cstdint>

namespace ovrix::sdk {

// The edition the SDK was built with, handed to every plug-in when it is added. What an
// edition selects is the plug-ins' business; the SDK core passes it on unchanged.
enum class SDKEdition : int32_t {
    // The edition the public API builds the SDK with.
    Default = 0,
};

}  // namespace ovrix::sdk
