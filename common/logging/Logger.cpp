#include "common/logging/Logger.h"

#include <pthread.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <regex>

namespace ovrix::common_code {

namespace {

std::atomic<int> gWriteFlag{0};

class SpinGuard {
public:
    SpinGuard() {
        int expected = 0;
        while (!gWriteFlag.compare_exchange_weak(expected, 1, std::memory_order_acquire)) {
            expected = 0;
        }
    }
    ~SpinGuard() { gWriteFlag.store(0, std::memory_order_release); }
    SpinGuard(const SpinGuard&) = delete;
    SpinGuard& operator=(const SpinGuard&) = delete;
};

FILE* streamFor(LoggerLevelTag level) {
    return (level == LoggerLevelTag::Warning || level == LoggerLevelTag::Error) ? stderr : stdout;
}

}  // namespace

uint32_t Logger::_params = Logger::Enabled | Logger::Detailed | Logger::Timestamp;
LoggerLevelTag Logger::_currentLevel = LoggerLevelTag::Info;
std::string Logger::_regexString;
std::vector<std::pair<LoggerLevelTag, Logger::Callback>> Logger::_callbacks;
std::chrono::steady_clock::time_point Logger::_baseTime = std::chrono::steady_clock::now();
thread_local Logger::Thread Logger::_threadData;

Logger::Thread::Thread() {
    snprintf(text, sizeof(text), "[thread:%p]", reinterpret_cast<void*>(pthread_self()));
}

std::string categoryTagToString(CategoryTag category) {
    switch (category) {
        case CategoryTag::Compute: return "Compute";
        case CategoryTag::DataType: return "DataType";
        case CategoryTag::Mapping: return "Mapping";
        case CategoryTag::Optimizer: return "Optimizer";
        case CategoryTag::Recognition: return "Recognition";
        case CategoryTag::Reconstruction: return "Reconstruction";
        case CategoryTag::Recording: return "Recording";
        case CategoryTag::Service: return "Service";
        case CategoryTag::Tracking: return "Tracking";
        case CategoryTag::CameraFrame: return "CameraFrame";
        case CategoryTag::CloudRecognition: return "CloudRecognition";
        case CategoryTag::Cordova: return "Cordova";
        case CategoryTag::FileSystem: return "FileSystem";
        case CategoryTag::Flutter: return "Flutter";
        case CategoryTag::JS: return "JS";
        case CategoryTag::Memory: return "Memory";
        case CategoryTag::Native: return "Native";
        case CategoryTag::Network: return "Network";
        case CategoryTag::Plugin: return "Plugin";
        case CategoryTag::Rendering: return "Rendering";
        case CategoryTag::Resource: return "Resource";
        case CategoryTag::Runtime: return "Runtime";
        case CategoryTag::Services: return "Services";
        case CategoryTag::Unity: return "Unity";
        case CategoryTag::Xamarin: return "Xamarin";
        case CategoryTag::Ovrix: return "Ovrix";
    }
    return "CategoryTag";
}

const char* Logger::levelName(LoggerLevelTag level) {
    switch (level) {
        case LoggerLevelTag::Debug: return "Debug";
        case LoggerLevelTag::Info: return "Info";
        case LoggerLevelTag::Warning: return "Warning";
        case LoggerLevelTag::Error: return "ERROR";
    }
    return "Undefined";
}

bool Logger::isLogged(LoggerLevelTag level) {
    return (_params & Enabled) != 0 && static_cast<uint32_t>(level) >= static_cast<uint32_t>(_currentLevel);
}

void Logger::log(LoggerLevelTag level, CategoryTag category, const char* format, ...) {
    if (!isLogged(level)) {
        return;
    }
    va_list args;
    va_start(args, format);
    record(level, category, format, args);
    va_end(args);
}

void Logger::trace(LoggerLevelTag level, CategoryTag category, const char* file, const char* location1,
                   const char* location2, const char* format, ...) {
    // Compiled before any other test, so a bad pattern is reported even for filtered calls.
    const std::regex pattern(_regexString, std::regex::ECMAScript);
    if (!isLogged(level)) {
        return;
    }
    if (!_regexString.empty() && !std::regex_search(file != nullptr ? file : "", pattern)) {
        return;
    }
    char traceFormat[kLineBufferSize];
    if ((_params & Detailed) != 0) {
        snprintf(traceFormat, sizeof(traceFormat), "(%s:%s) %s", location1, location2, format);
    } else {
        snprintf(traceFormat, sizeof(traceFormat), "%s", format);
    }
    va_list args;
    va_start(args, format);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    record(level, category, traceFormat, args);
#pragma GCC diagnostic pop
    va_end(args);
}

void Logger::formatTimestamp(char* buffer, unsigned size, std::chrono::nanoseconds elapsed) {
    constexpr unsigned long long kNanosPerHour = 3600000000000ull;
    const unsigned long long ns = static_cast<unsigned long long>(elapsed.count());
    const long hours = static_cast<long>(ns / kNanosPerHour);
    const unsigned long long micros = (ns % kNanosPerHour) / 1000;
    const long minutes = static_cast<long>(micros / 60000000ull);
    const unsigned long long seconds = (micros % 60000000ull) / 1000000ull;
    const unsigned long long millis = (micros % 1000000ull) / 1000ull;
    const unsigned long long restMicros = micros % 1000ull;
    snprintf(buffer, size, "[%02ld:%02ld:%02llu.%03llu.%03llu]", hours, minutes, seconds, millis, restMicros);
}

void Logger::format(char* buffer, unsigned size, LoggerLevelTag level, CategoryTag category, const char* format,
                    va_list args) {
    if (size == 0) {
        return;
    }
    char message[kLineBufferSize];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    vsnprintf(message, sizeof(message), format, args);
#pragma GCC diagnostic pop

    char stamp[64] = "";
    if ((_params & Timestamp) != 0) {
        formatTimestamp(stamp, sizeof(stamp), std::chrono::steady_clock::now() - _baseTime);
    }
    if ((_params & Detailed) == 0) {
        snprintf(buffer, size, "%s", message);
        return;
    }
    const char* threadTag = (_params & ThreadTag) != 0 ? _threadData.text : "";
    snprintf(buffer, size, ">%s: [%s]%s%s > %s", levelName(level), categoryTagToString(category).c_str(), stamp,
             threadTag, message);
}

void Logger::writeLine(LoggerLevelTag level, const char* line) {
    FILE* stream = streamFor(level);
    SpinGuard guard;
    fputs(line, stream);
    if ((_params & Detailed) != 0) {
        fputc('\n', stream);
    }
    fflush(stream);
}

void Logger::record(LoggerLevelTag level, CategoryTag category, const char* format, va_list args) {
    char line[kLineBufferSize];
    Logger::format(line, sizeof(line), level, category, format, args);
    writeLine(level, line);
    for (const auto& [mask, callback] : _callbacks) {
        if ((static_cast<uint32_t>(mask) & static_cast<uint32_t>(level)) != 0 && callback) {
            callback(line);
        }
    }
}

void Logger::print(LoggerLevelTag level, const char* text) {
    writeLine(level, text);
}

}  // namespace ovrix::common_code
