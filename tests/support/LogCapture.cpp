#include "tests/support/LogCapture.h"

namespace ovrix::test {

using common_code::Logger;

LogCapture::LogCapture(uint32_t levelMask)
    : _callbackIndex(Logger::_callbacks.size()), _savedParams(Logger::_params), _savedLevel(Logger::_currentLevel) {
    Logger::_callbacks.emplace_back(static_cast<common_code::LoggerLevelTag>(levelMask),
                                    [this](const char* line) { _lines.emplace_back(line); });
}

LogCapture::~LogCapture() {
    Logger::_callbacks.erase(Logger::_callbacks.begin() + static_cast<std::ptrdiff_t>(_callbackIndex));
    Logger::_params = _savedParams;
    Logger::_currentLevel = _savedLevel;
}

}  // namespace ovrix::test
