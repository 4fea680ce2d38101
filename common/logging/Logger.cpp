/*
 * Implements the process-wide logger. A line is filtered by the Enabled flag and the level
 * threshold, and for trace also by a regex on the source file. It is formatted once into a fixed
 * buffer, written to stdout or stderr under a spin lock, then handed to each registered callback
 * whose mask shares a bit with the level. Callbacks and the trace pattern live in one lazily
 * created settings object behind a mutex. The callback list is copied on each change so a running
 * line keeps its own, and the compiled pattern is cached until setTracePattern drops it.
 */
#include "common/logging/Logger.h"

#include <pthread.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <locale>
#include <regex>

namespace ovrix::common_code {

namespace {

// 0 when free, 1 while a thread writes a line. It keeps lines from different threads from
// interleaving on the streams.
std::atomic<int> gWriteFlag{0};

class SpinGuard {
public:
    SpinGuard() {
        int expected = 0;
        // A failed exchange stores the current value into expected, so it must be reset to 0
        // before retrying. Spurious failures only loop again, and the wait busy-spins without
        // yielding.
        while (!gWriteFlag.compare_exchange_weak(expected, 1, std::memory_order_acquire)) {
            expected = 0;
        }
    }
    // The release store pairs with the acquiring exchange, so the next writer sees this line's
    // output as finished.
    ~SpinGuard() { gWriteFlag.store(0, std::memory_order_release); }
    SpinGuard(const SpinGuard&) = delete;
    SpinGuard& operator=(const SpinGuard&) = delete;
};

FILE* streamFor(LoggerLevelTag level) {
    // Warning and Error go to stderr; Debug, Info and any other value go to stdout.
    return (level == LoggerLevelTag::Warning || level == LoggerLevelTag::Error) ? stderr : stdout;
}

struct CallbackEntry {
    Logger::CallbackId id;
    // Tested in record with a bitwise AND against the level, so one entry can listen to several
    // levels.
    LoggerLevelTag mask;
    Logger::Callback callback;
};
using CallbackList = std::vector<CallbackEntry>;

// The settings that are more than one word. The callback list is never changed in place: a
// change makes a new list, so a line records against the list it took.
// The trace pattern and its compiled form. Compiled at the first trace after a change and kept
// until the next change; a pattern that does not compile keeps its error, which every trace
// raises.
struct TracePattern {
    std::string text;
    std::regex compiled;
    // Meaningful only when valid is false; trace rethrows it.
    std::regex_constants::error_type error{};
    bool valid = true;
};

struct SharedSettings {
    std::mutex mutex;
    // Never null, starting as an empty list, so readers can dereference it without a check.
    std::shared_ptr<const CallbackList> callbacks = std::make_shared<const CallbackList>();
    // Ids come from a pre-increment, so the first is 1 and none is reused while the counter does
    // not wrap.
    Logger::CallbackId lastId = 0;
    std::string tracePattern;
    // Counts the changes of tracePattern, so that a compile that raced a change is not kept.
    std::uint64_t tracePatternChanges = 0;
    // Null until the first trace after a change.
    std::shared_ptr<const TracePattern> compiledTracePattern;
};

SharedSettings& sharedSettings() {
    // A function-local static is constructed on first use, even when that use comes from several
    // threads at once.
    static SharedSettings settings;
    return settings;
}

// The current pattern, compiled outside the settings' lock (a compile takes a while).
std::shared_ptr<const TracePattern> currentTracePattern() {
    SharedSettings& settings = sharedSettings();
    std::string text;
    std::uint64_t changes = 0;
    {
        const std::lock_guard<std::mutex> lock(settings.mutex);
        // Fast path: a cached compile is shared by every trace until the pattern changes.
        if (settings.compiledTracePattern) {
            return settings.compiledTracePattern;
        }
        text = settings.tracePattern;
        changes = settings.tracePatternChanges;
    }
    // Two traces that miss the cache together each compile the same text; both results are equal,
    // and either may end up stored.
    auto made = std::make_shared<TracePattern>();
    made->text = text;
    try {
        made->compiled = std::regex(text, std::regex::ECMAScript);
    } catch (const std::regex_error& error) {
        made->valid = false;
        made->error = error.code();
    }
    const std::lock_guard<std::mutex> lock(settings.mutex);
    // If the pattern changed during the compile, this result still serves the current trace but is
    // not cached, so the next trace compiles the new text.
    if (settings.tracePatternChanges == changes) {
        settings.compiledTracePattern = made;
    }
    return made;
}

std::shared_ptr<const CallbackList> currentCallbacks() {
    SharedSettings& settings = sharedSettings();
    const std::lock_guard<std::mutex> lock(settings.mutex);
    // The returned copy keeps this list alive after the lock is released, even if a callback is
    // added or removed meanwhile.
    return settings.callbacks;
}

}  // namespace

// Defaults: enabled, detailed lines with a timestamp, no thread tag.
std::atomic<uint32_t> Logger::_params{Logger::Enabled | Logger::Detailed | Logger::Timestamp};
std::atomic<LoggerLevelTag> Logger::_currentLevel{LoggerLevelTag::Info};
// Timestamps are measured from static initialisation, not from the first line.
std::chrono::steady_clock::time_point Logger::_baseTime = std::chrono::steady_clock::now();
// Each thread builds its own tag on its first use of the logger.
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
    // Reached only for a value outside the enumerators.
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

Logger::CallbackId Logger::addCallback(LoggerLevelTag levelMask, Callback callback) {
    SharedSettings& settings = sharedSettings();
    const std::lock_guard<std::mutex> lock(settings.mutex);
    // Copy-on-write: a line that already took the old list finishes with it and does not see the
    // new callback.
    auto list = std::make_shared<CallbackList>(*settings.callbacks);
    const CallbackId id = ++settings.lastId;
    list->push_back({id, levelMask, std::move(callback)});
    settings.callbacks = std::move(list);
    return id;
}

void Logger::removeCallback(CallbackId id) {
    SharedSettings& settings = sharedSettings();
    std::shared_ptr<const CallbackList> previous;
    {
        const std::lock_guard<std::mutex> lock(settings.mutex);
        auto list = std::make_shared<CallbackList>(*settings.callbacks);
        // An unknown id removes nothing, but the list is still replaced by an equal copy.
        list->erase(std::remove_if(list->begin(), list->end(), [id](const CallbackEntry& e) { return e.id == id; }),
                    list->end());
        // The old list moves into previous, which is released when the function returns, after the
        // lock is released.
        previous = std::move(settings.callbacks);
        settings.callbacks = std::move(list);
    }
    // The old list, and with it the removed callable, goes outside the lock when no line holds
    // it any more: a callable's destructor may log.
}

void Logger::setTracePattern(std::string pattern) {
    SharedSettings& settings = sharedSettings();
    std::shared_ptr<const TracePattern> previous;
    {
        const std::lock_guard<std::mutex> lock(settings.mutex);
        settings.tracePattern = std::move(pattern);
        ++settings.tracePatternChanges;
        // Clearing the cache makes the next trace recompile. The old compile is released outside
        // the lock, or later by a trace still holding it.
        previous = std::move(settings.compiledTracePattern);
    }
}

std::string Logger::tracePattern() {
    SharedSettings& settings = sharedSettings();
    const std::lock_guard<std::mutex> lock(settings.mutex);
    return settings.tracePattern;
}

bool Logger::isLogged(LoggerLevelTag level) {
    // The flag and the threshold are read as two separate atomic loads. A level passes when its
    // numeric value is at least the current level's.
    return (_params.load() & Enabled) != 0 &&
           static_cast<uint32_t>(level) >= static_cast<uint32_t>(_currentLevel.load());
}

void Logger::log(LoggerLevelTag level, CategoryTag category, const char* format, ...) {
    // Plain log applies no trace-pattern filter and adds no source location.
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
    // libstdc++ fills the narrowing table of ctype<char> lazily, a character at a time, from
    // whichever thread compiles a pattern first; filling it once here leaves concurrent compiles
    // only reading it.
    static const bool narrowingTableFilled = [] {
        // The lambda runs once, under the static's thread-safe initialisation, before any trace
        // compiles a pattern. Character 0 is skipped.
        const auto& characters = std::use_facet<std::ctype<char>>(std::locale());
        for (int c = 1; c < 256; ++c) {
            characters.narrow(static_cast<char>(c), '\0');
        }
        return true;
    }();
    static_cast<void>(narrowingTableFilled);
    // Looked at before any other test, so a bad pattern is reported even for filtered calls.
    const std::shared_ptr<const TracePattern> pattern = currentTracePattern();
    if (!pattern->valid) {
        // The error is rebuilt from its stored code, so every trace raises it until
        // setTracePattern changes the pattern, even when logging is disabled.
        throw std::regex_error(pattern->error);
    }
    if (!isLogged(level)) {
        return;
    }
    // An empty pattern lets every file through. A null file is matched as the empty string, so it
    // passes only patterns that match "".
    if (!pattern->text.empty() && !std::regex_search(file != nullptr ? file : "", pattern->compiled)) {
        return;
    }
    char traceFormat[kLineBufferSize];
    if ((_params.load() & Detailed) != 0) {
        // location1 and location2 are inserted verbatim, so the format record receives reads
        // "(location1:location2) " followed by the caller's format. The result is cut at
        // kLineBufferSize.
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
    // For 3723.004005 s, ns is 3723004005000 and hours is 1. The remaining 123004005 µs give 2
    // minutes, 3 seconds, 4 ms and 5 µs, printed as "[01:02:03.004.005]". Nanoseconds below a
    // microsecond are dropped, and hours may exceed two digits.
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
    // With no room, the buffer is left untouched, not even terminated.
    if (size == 0) {
        return;
    }
    char message[kLineBufferSize];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // The message alone is cut to kLineBufferSize - 1 characters before the prefix is added, so
    // the full line can be cut again by snprintf below.
    vsnprintf(message, sizeof(message), format, args);
#pragma GCC diagnostic pop

    // One reading of the flags for the whole line.
    const uint32_t params = _params.load();
    char stamp[64] = "";
    if ((params & Timestamp) != 0) {
        formatTimestamp(stamp, sizeof(stamp), std::chrono::steady_clock::now() - _baseTime);
    }
    if ((params & Detailed) == 0) {
        // Without Detailed, the line is the bare message: no level, category, timestamp or thread
        // tag.
        snprintf(buffer, size, "%s", message);
        return;
    }
    const char* threadTag = (params & ThreadTag) != 0 ? _threadData.text : "";
    // For example ">Info: [Network][00:00:01.250.000] > connected". The timestamp and thread tag
    // are empty strings when their flags are off.
    snprintf(buffer, size, ">%s: [%s]%s%s > %s", levelName(level), categoryTagToString(category).c_str(), stamp,
             threadTag, message);
}

void Logger::writeLine(LoggerLevelTag level, const char* line) {
    // The stream is chosen before the spin lock is taken, so the guarded section holds only the
    // writes.
    FILE* stream = streamFor(level);
    SpinGuard guard;
    fputs(line, stream);
    // Read again here, so a line formatted with Detailed can be written without its newline if the
    // flag changes in between.
    if ((_params.load() & Detailed) != 0) {
        fputc('\n', stream);
    }
    // Flushed inside the guard, so each line reaches the stream before another thread writes.
    fflush(stream);
}

void Logger::record(LoggerLevelTag level, CategoryTag category, const char* format, va_list args) {
    char line[kLineBufferSize];
    // Formatted once: the stream and every callback get the same text.
    Logger::format(line, sizeof(line), level, category, format, args);
    writeLine(level, line);
    // Callbacks run outside both the write lock and the settings mutex, so a callback may log, add
    // or remove callbacks. A callback removed meanwhile can still get this line.
    const std::shared_ptr<const CallbackList> callbacks = currentCallbacks();
    for (const CallbackEntry& entry : *callbacks) {
        // An entry holding an empty callable is skipped.
        if ((static_cast<uint32_t>(entry.mask) & static_cast<uint32_t>(level)) != 0 && entry.callback) {
            entry.callback(line);
        }
    }
}

void Logger::print(LoggerLevelTag level, const char* text) {
    // print skips the Enabled and level checks, formatting and callbacks; only the newline rule of
    // writeLine applies.
    writeLine(level, text);
}

}  // namespace ovrix::common_code
