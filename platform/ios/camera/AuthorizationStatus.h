#pragma once

#include <cstdint>

namespace ovrix::ios {

// Whether the user lets the app use the camera; numbered as the platform numbers it.
enum class AuthorizationStatus : int32_t {
    NotDetermined = 0,
    Restricted = 1,
    Denied = 2,
    Authorized = 3,
};

}  // namespace ovrix::ios
