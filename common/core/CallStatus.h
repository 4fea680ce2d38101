#pragma once

#include "common/core/Error.h"

namespace ovrix::sdk {

// Outcome of a fallible SDK call: success, or failure with its error.
struct CallStatus {
    bool success = true;
    Error error;

    static CallStatus Success() { return CallStatus{true, Error::NoError()}; }
    static CallStatus Failure(Error error) { return CallStatus{false, std::move(error)}; }
};

}  // namespace ovrix::sdk
