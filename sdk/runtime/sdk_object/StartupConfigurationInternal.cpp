/*
 * Stores the host's startup choices as plain fields, and applyLogging turns the logging choices
 * into the process-wide logger's enable bit and threshold.
 */
#include "sdk/runtime/sdk_object/StartupConfigurationInternal.h"

#include "common/logging/Logger.h"

#include <cstdint>

namespace ovrix::universal_sdk {

using common_code::Logger;
using common_code::LoggerLevelTag;

void StartupConfigurationInternal::setEnsureRunningCameraOnStartup(bool ensureRunningCamera) {
    _ensureRunningCameraOnStartup = ensureRunningCamera;
}

void StartupConfigurationInternal::setLoggingEnabled(bool enabled) {
    _loggingEnabled = enabled;
}

void StartupConfigurationInternal::setLoggingLevel(ovrix::sdk::LoggingLevel level) {
    _loggingLevel = level;
}

void StartupConfigurationInternal::applyLogging() const {
    if (_loggingEnabled) {
        Logger::_params |= Logger::Enabled;
    } else {
        // Only the Enabled bit is cleared; the logger's other flags and its threshold stay as they
        // were.
        Logger::_params &= ~static_cast<uint32_t>(Logger::Enabled);
        return;
    }
    // The host's levels count 0 to 3; the logger's are the bits 1, 2, 4 and 8.
    const auto level = static_cast<int32_t>(_loggingLevel);
    if (level >= 0 && level <= 3) {
        // Example: level 2 gives 1u << 2, the logger bit 4; a value outside 0 to 3 sets no
        // threshold.
        Logger::_currentLevel = static_cast<LoggerLevelTag>(1u << level);
    }
}

}  // namespace ovrix::universal_sdk
