#pragma once

#include "common/logging/LoggingManagerConsoleWriter.h"

#include <bitset>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

namespace ovrix::common_code {

// Process-wide holder of the platform's console writer, shared by every platform component:
// the first createInstance makes it, the matching last destroyInstance removes it.
class LoggingManager {
public:
    enum LogLevels : int {
        Debug = 1,
        Info = 2,
        Warning = 4,
        Error = 8,
    };

    using WriterFactory = std::function<std::unique_ptr<LoggingManagerConsoleWriter>()>;

    // True when this call made the manager. An empty factory throws std::bad_function_call
    // when the manager has to be made.
    static bool createInstance(const WriterFactory& factory);
    static void destroyInstance();
    static LoggingManager* getInstance();

    // Prints the calling thread's stack to standard output.
    static void printStackTrace();

    // Bit 0 of `targets` addresses the console writer, bit 1 the script console.
    void logMessage(const std::string& message, LogLevels level, std::bitset<2> targets);

    void setJavaScriptWriter(LoggingManagerJavaScriptWriter& writer);
    void trace(const std::ostringstream& stream);

    explicit LoggingManager(std::unique_ptr<LoggingManagerConsoleWriter> consoleWriter);
    LoggingManager(const LoggingManager&) = delete;
    LoggingManager& operator=(const LoggingManager&) = delete;

private:
    std::unique_ptr<LoggingManagerConsoleWriter> _consoleWriter;
    // Held for a script console that this platform never installs.
    [[maybe_unused]] LoggingManagerJavaScriptWriter* _javaScriptWriter = nullptr;

    static std::unique_ptr<LoggingManager> _instance;
    static int32_t _instanceCount;
    static std::mutex _instanceMutex;
};

}  // namespace ovrix::common_code
