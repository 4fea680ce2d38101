#pragma once

#include "common/logging/LoggingManagerConsoleWriter.h"

#include <atomic>
#include <string>

namespace ovrix::sdk {

// Writes log lines to standard output, once enabled: "OvrixSDK (level '<level>')| <message>".
class UniversalConsoleWriter : public common_code::LoggingManagerConsoleWriter {
public:
    void setLoggingEnabled(bool enabled) { _loggingEnabled.store(enabled); }
    void writeMessageToConsole(int level, const std::string& message) override;

private:
    std::atomic<bool> _loggingEnabled{false};
};

}  // namespace ovrix::sdk
