/*
 * Keeps one shared LoggingManager behind a mutex-guarded reference count. Each createInstance adds
 * a reference, and only the first one builds the manager from its factory. Each destroyInstance
 * drops a reference, and the drop from 1 deletes the manager. getInstance hands out the raw
 * pointer in between. Messages pass through logMessage to the console writer given at
 * construction, and the script-console hooks do nothing.
 */
#include "common/logging/LoggingManager.h"

#include <execinfo.h>

#include <cstdio>
#include <cstdlib>

namespace ovrix::common_code {

std::unique_ptr<LoggingManager> LoggingManager::_instance;
int32_t LoggingManager::_instanceCount = 0;
std::mutex LoggingManager::_instanceMutex;

LoggingManager::LoggingManager(std::unique_ptr<LoggingManagerConsoleWriter> consoleWriter)
    : _consoleWriter(std::move(consoleWriter)) {}

bool LoggingManager::createInstance(const WriterFactory& factory) {
    std::lock_guard<std::mutex> lock(_instanceMutex);
    bool created = false;
    // The factory runs only on this path, so the factories of later callers are never invoked.
    if (_instanceCount == 0 && !_instance) {
        _instance = std::make_unique<LoggingManager>(factory());
        created = true;
    }
    ++_instanceCount;
    return created;
}

void LoggingManager::destroyInstance() {
    std::lock_guard<std::mutex> lock(_instanceMutex);
    // previous holds the count before the decrement, so only the call that takes it from 1 to 0
    // deletes the manager.
    const int32_t previous = _instanceCount--;
    if (previous == 1 && _instance) {
        _instance.reset();
    }
}

// The lock covers only the read. The pointer stays usable until the last destroyInstance.
LoggingManager* LoggingManager::getInstance() {
    std::lock_guard<std::mutex> lock(_instanceMutex);
    return _instance.get();
}

void LoggingManager::printStackTrace() {
    void* addresses[100];
    const int count = backtrace(addresses, 100);
    printf("backtrace() returned %d addresses\n", count);
    // backtrace_symbols returns a single malloc'd block holding both the pointer array and the
    // strings, hence the one free below. If it fails, the process ends.
    char** symbols = backtrace_symbols(addresses, count);
    if (symbols == nullptr) {
        perror("backtrace_symbols");
        exit(EXIT_FAILURE);
    }
    for (int i = 0; i < count; ++i) {
        printf("%s\n", symbols[i]);
    }
    free(symbols);
}

void LoggingManager::logMessage(const std::string& message, LogLevels level, std::bitset<2> /*targets*/) {
    // The script console (bit 1) is never installed here, so the console writer hears everything.
    if (_consoleWriter) {
        _consoleWriter->writeMessageToConsole(level, message);
    }
}

void LoggingManager::setJavaScriptWriter(LoggingManagerJavaScriptWriter& /*writer*/) {}

void LoggingManager::trace(const std::ostringstream& /*stream*/) {}

}  // namespace ovrix::common_code
