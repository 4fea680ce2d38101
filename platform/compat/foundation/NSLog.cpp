#include "platform/compat/foundation/NSLog.h"

#include <cstdarg>
#include <cstdio>
#include <deque>
#include <mutex>

namespace {

constexpr std::size_t kKeptLogLines = 10000;

struct SystemLog {
    std::mutex mutex;
    std::deque<std::string> lines;
};

// Never destroyed: a thread may still log while the process exits.
SystemLog& systemLog() {
    static SystemLog& log = *new SystemLog;
    return log;
}

}  // namespace

void NSLog(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    va_list measuring;
    va_copy(measuring, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, measuring);
    va_end(measuring);
    std::string line;
    if (length > 0) {
        line.resize(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(line.data(), line.size(), format, arguments);
        line.pop_back();
    }
    va_end(arguments);
    SystemLog& log = systemLog();
    std::lock_guard<std::mutex> lock(log.mutex);
    log.lines.push_back(std::move(line));
    if (log.lines.size() > kKeptLogLines) {
        log.lines.pop_front();
    }
}

namespace ovrix::compat {

std::vector<std::string> systemLogLines() {
    SystemLog& log = systemLog();
    std::lock_guard<std::mutex> lock(log.mutex);
    return {log.lines.begin(), log.lines.end()};
}

void clearSystemLog() {
    SystemLog& log = systemLog();
    std::lock_guard<std::mutex> lock(log.mutex);
    log.lines.clear();
}

}  // namespace ovrix::compat
