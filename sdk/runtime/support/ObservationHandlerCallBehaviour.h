#pragma once

#include <cstdint>

namespace ovrix::common_code {

// Whether ObservableParameter::addHandler calls the new handler at once.
enum class ObservationHandlerCallBehaviour : int32_t {
    // Called at once with the current value when the parameter has one.
    CallWithCurrentValue = 0,
    NoInitialCall = 1,
};

}  // namespace ovrix::common_code
