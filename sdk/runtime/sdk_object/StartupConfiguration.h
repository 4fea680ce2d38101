#pragma once

#include "sdk/runtime/sdk_object/LoggingLevel.h"

namespace ovrix::sdk {

// What the host decides when it starts the SDK: handed to the host's configuration callback,
// read once by the start and then dropped.
class StartupConfiguration {
public:
    virtual ~StartupConfiguration() = default;

    // Run the camera from the start on, even before any tracker needs it.
    virtual void setEnsureRunningCameraOnStartup(bool ensureRunningCamera) = 0;
    virtual void setLoggingEnabled(bool enabled) = 0;
    virtual void setLoggingLevel(LoggingLevel level) = 0;
};

}  // namespace ovrix::sdk
