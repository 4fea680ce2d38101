#pragma once

#include "common/core/CallStatus.h"

#include <utility>

namespace ovrix::sdk {

// A returned value together with the status of the call that produced it. A failed call
// carries a default-constructed value.
template <typename T>
struct CallValue {
    T value{};
    CallStatus status;

    static CallValue SuccessCallValue(T value) { return CallValue{std::move(value), CallStatus::Success()}; }
    static CallValue FailureCallValue(Error error) { return CallValue{T{}, CallStatus::Failure(std::move(error))}; }
};

}  // namespace ovrix::sdk
