#pragma once

#include "common/logging/Logger.h"
#include "tests/support/LoggerSettingsKept.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ovrix::test {

// Collects the log lines of the given levels for the lifetime of the object. The logger starts
// from its default settings (enabled, detailed, time stamps, level Info), whatever an earlier
// test left, and gets back the settings it had when the capture goes. Lines may come from any
// thread.
class LogCapture {
public:
    explicit LogCapture(uint32_t levelMask = 0xF);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The lines so far, in the order they came.
    std::vector<std::string> lines() const;
    void clear();

private:
    // Shared with the callback: a line recorded on another thread while the capture goes may
    // still arrive after it.
    struct Lines {
        std::mutex mutex;
        std::vector<std::string> lines;
    };

    LoggerSettingsKept _settings;
    std::shared_ptr<Lines> _lines = std::make_shared<Lines>();
    common_code::Logger::CallbackId _callback;
};

}  // namespace ovrix::test
