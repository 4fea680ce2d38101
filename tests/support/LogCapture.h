#pragma once

#include "common/logging/Logger.h"

#include <string>
#include <vector>

namespace ovrix::test {

// Collects the log lines of the given levels for the lifetime of the object, and restores
// the logger's settings afterwards.
class LogCapture {
public:
    explicit LogCapture(uint32_t levelMask = 0xF);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<std::string>& lines() const { return _lines; }
    void clear() { _lines.clear(); }

private:
    std::vector<std::string> _lines;
    size_t _callbackIndex;
    uint32_t _savedParams;
    common_code::LoggerLevelTag _savedLevel;
};

}  // namespace ovrix::test
