#pragma once

#include "common/logging/Logger.h"

#include <cstdint>
#include <string>

namespace ovrix::test {

// The logger's settings (flags, level, trace pattern) are process-wide, and starting an SDK
// sets them from its start-up configuration: whatever changes them in a test holds one of these,
// which puts them back as they were when it goes.
class LoggerSettingsKept {
public:
    LoggerSettingsKept() = default;
    ~LoggerSettingsKept() {
        common_code::Logger::_params = _params;
        common_code::Logger::_currentLevel = _level;
        common_code::Logger::setTracePattern(_pattern);
    }
    LoggerSettingsKept(const LoggerSettingsKept&) = delete;
    LoggerSettingsKept& operator=(const LoggerSettingsKept&) = delete;

private:
    uint32_t _params = common_code::Logger::_params;
    common_code::LoggerLevelTag _level = common_code::Logger::_currentLevel;
    std::string _pattern = common_code::Logger::tracePattern();
};

}  // namespace ovrix::test
