/*
 * Installs a logger callback that appends each line, under a mutex, to a Lines object shared with
 * the capture; the logger's settings are reset first, and the destructor removes the callback.
 */
#include "tests/support/LogCapture.h"

namespace ovrix::test {

using common_code::Logger;

LogCapture::LogCapture(uint32_t levelMask) {
    Logger::_params = Logger::Enabled | Logger::Detailed | Logger::Timestamp;
    Logger::_currentLevel = common_code::LoggerLevelTag::Info;
    _callback = Logger::addCallback(static_cast<common_code::LoggerLevelTag>(levelMask),
                                    [lines = _lines](const char* line) {
                                        const std::lock_guard<std::mutex> lock(lines->mutex);
                                        lines->lines.emplace_back(line);
                                    });
}

LogCapture::~LogCapture() {
    Logger::removeCallback(_callback);
}

std::vector<std::string> LogCapture::lines() const {
    const std::lock_guard<std::mutex> lock(_lines->mutex);
    return _lines->lines;
}

void LogCapture::clear() {
    const std::lock_guard<std::mutex> lock(_lines->mutex);
    _lines->lines.clear();
}

}  // namespace ovrix::test
