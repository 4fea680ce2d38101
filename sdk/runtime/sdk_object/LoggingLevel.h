#pragma once

#include <cstdint>

namespace ovrix::sdk {

// How much the SDK logs once started: the level and everything more severe.
enum class LoggingLevel : int32_t {
    Debug = 0,
    Info = 1,
    Warning = 2,
    Error = 3,
};

}  // namespace ovrix::sdk
