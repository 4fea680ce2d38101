#pragma once

// The errors the iOS camera module and its camera records make: one domain, each error logged
// when made (as every SDK error is).

#include "common/core/Error.h"

#include <string>

namespace ovrix::ios {

inline constexpr char kCameraModuleErrorDomain[] = "com.ovrix.camera_module";
// A camera's controls asked for while its video camera does not capture.
inline constexpr int kCameraUnavailable = 1002;

struct CameraModuleError {
    static sdk::Error make(int code, const std::string& message) {
        return sdk::Error(code, kCameraModuleErrorDomain, message);
    }
};

}  // namespace ovrix::ios
