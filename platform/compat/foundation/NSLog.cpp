/*
 * Formats each NSLog call with printf's rules and appends the line to a process-wide list guarded
 * by a mutex. Once more than 10,000 lines are held, the oldest is dropped. The readers in
 * ovrix::compat copy or clear that list under the same mutex.
 */
#include "platform/compat/foundation/NSLog.h"

#include "platform/compat/foundation/NSString_NSStringExtensionMethods.h"

#include <cstdarg>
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
    // The line is formatted before the lock is taken, so a slow format does not block other
    // threads that log.
    std::string line = NSString_NSStringExtensionMethods::initWithFormat(format, arguments);
    va_end(arguments);
    SystemLog& log = systemLog();
    std::lock_guard<std::mutex> lock(log.mutex);
    log.lines.push_back(std::move(line));
    // Each call adds one line, so dropping one line per call is enough to hold the size at the
    // limit.
    if (log.lines.size() > kKeptLogLines) {
        log.lines.pop_front();
    }
}

namespace ovrix::compat {

std::vector<std::string> systemLogLines() {
    SystemLog& log = systemLog();
    std::lock_guard<std::mutex> lock(log.mutex);
    // Returns a copy, so the caller can read the lines without holding the lock.
    return {log.lines.begin(), log.lines.end()};
}

void clearSystemLog() {
    SystemLog& log = systemLog();
    std::lock_guard<std::mutex> lock(log.mutex);
    log.lines.clear();
}

}  // namespace ovrix::compat
