#pragma once

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace ovrix::common_code {

// Bit values so that callbacks can subscribe to several levels with one mask.
enum class LoggerLevelTag : uint32_t {
    Debug = 1,
    Info = 2,
    Warning = 4,
    Error = 8,
};

// One bit per category; the category is printed in the line but never filters it.
enum class CategoryTag : uint64_t {
    Compute = 0x1,
    DataType = 0x2,
    Mapping = 0x4,
    Optimizer = 0x8,
    Recognition = 0x10,
    Reconstruction = 0x20,
    Recording = 0x40,
    Service = 0x80,
    Tracking = 0x100,
    CameraFrame = 0x10000,
    CloudRecognition = 0x20000,
    Cordova = 0x40000,
    FileSystem = 0x80000,
    Flutter = 0x100000,
    JS = 0x200000,
    Memory = 0x800000,
    Native = 0x1000000,
    Network = 0x2000000,
    Plugin = 0x4000000,
    Rendering = 0x8000000,
    Resource = 0x10000000,
    Runtime = 0x20000000,
    Services = 0x40000000,
    Unity = 0x80000000,
    Xamarin = 0x100000000,
    Ovrix = 0x8000000000000000,
};

std::string categoryTagToString(CategoryTag category);

// The process-wide logger. Lines are written whole under a spin flag so they never interleave.
//
// Any thread may change the settings while others log: the flags and the level are atomics,
// the trace pattern is copied under a lock, and the callbacks form a list that is replaced, not
// changed, so a line walks the list as it stood when the line was recorded. Settings are best
// made at start-up all the same: a line being recorded while a setting changes follows the old
// or the new one.
class Logger {
public:
    enum Params : uint32_t {
        Enabled = 1,
        Detailed = 2,
        Timestamp = 4,
        ThreadTag = 8,
    };

    // Every formatted line, the work buffer and the caller's buffer alike, fits in this.
    static constexpr unsigned kLineBufferSize = 4096;

    using Callback = std::function<void(const char* line)>;
    // Names a callback for its removal; never 0.
    using CallbackId = uint64_t;

    static std::atomic<uint32_t> _params;
    static std::atomic<LoggerLevelTag> _currentLevel;
    static std::chrono::steady_clock::time_point _baseTime;

    // Calls `callback` with every recorded line whose level shares a bit with `levelMask`, on the
    // logging thread, after the callbacks added before it.
    static CallbackId addCallback(LoggerLevelTag levelMask, Callback callback);
    // After it returns, lines recorded from then on no longer reach the callback; a line already
    // being recorded on another thread may still reach it, so the callable (which the logger
    // keeps alive until then) must not refer to anything that may go meanwhile. An unknown id
    // does nothing.
    static void removeCallback(CallbackId id);

    // The pattern that trace matches against the source file name; empty matches every file.
    static void setTracePattern(std::string pattern);
    static std::string tracePattern();

    // Holds the "[thread:...]" tag of the calling thread, built on first use.
    struct Thread {
        Thread();
        char text[100];
    };
    static thread_local Thread _threadData;

    static void log(LoggerLevelTag level, CategoryTag category, const char* format, ...)
        __attribute__((format(printf, 3, 4)));

    // Like log, also filtered by the trace pattern against `file`; detailed lines name the
    // two locations. An invalid pattern throws std::regex_error.
    static void trace(LoggerLevelTag level, CategoryTag category, const char* file, const char* location1,
                      const char* location2, const char* format, ...) __attribute__((format(printf, 6, 7)));

    static void record(LoggerLevelTag level, CategoryTag category, const char* format, va_list args);

    static void format(char* buffer, unsigned size, LoggerLevelTag level, CategoryTag category, const char* format,
                       va_list args);

    // Writes a finished text to the stream of its level; no filtering, formatting or callbacks.
    static void print(LoggerLevelTag level, const char* text);

    // The "[hh:mm:ss.mmm.uuu]" stamp for a time elapsed since _baseTime.
    static void formatTimestamp(char* buffer, unsigned size, std::chrono::nanoseconds elapsed);

    static const char* levelName(LoggerLevelTag level);

private:
    static bool isLogged(LoggerLevelTag level);
    static void writeLine(LoggerLevelTag level, const char* line);
};

}  // namespace ovrix::common_code
