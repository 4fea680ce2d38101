#pragma once

#include "sdk/runtime/sdk_object/StartupConfiguration.h"

namespace ovrix::universal_sdk {

// The startup configuration with the values a start begins with: camera off until a tracker
// needs it, logging on at level Error.
class StartupConfigurationInternal : public ovrix::sdk::StartupConfiguration {
public:
    void setEnsureRunningCameraOnStartup(bool ensureRunningCamera) override;
    void setLoggingEnabled(bool enabled) override;
    void setLoggingLevel(ovrix::sdk::LoggingLevel level) override;

    bool getEnsureRunningCameraOnStartup() const { return _ensureRunningCameraOnStartup; }
    bool getLoggingEnabled() const { return _loggingEnabled; }
    ovrix::sdk::LoggingLevel getLoggingLevel() const { return _loggingLevel; }

    // Switches the process-wide logger on or off; while on, a level from Debug to Error
    // becomes the logger's threshold, and any other value leaves the threshold as it was.
    void applyLogging() const;

private:
    bool _ensureRunningCameraOnStartup = false;
    bool _loggingEnabled = true;
    ovrix::sdk::LoggingLevel _loggingLevel = ovrix::sdk::LoggingLevel::Error;
};

}  // namespace ovrix::universal_sdk
