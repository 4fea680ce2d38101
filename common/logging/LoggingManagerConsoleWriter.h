#pragma once

#include <string>

namespace ovrix::common_code {

// Where a platform component sends finished log lines (system log, standard output...).
class LoggingManagerConsoleWriter {
public:
    virtual ~LoggingManagerConsoleWriter() = default;
    virtual void writeMessageToConsole(int level, const std::string& message) = 0;
};

// The script-console writer; no platform component of this system installs one.
class LoggingManagerJavaScriptWriter {
public:
    virtual ~LoggingManagerJavaScriptWriter() = default;
};

// A console writer that drops everything.
class iOSConsoleWriter : public LoggingManagerConsoleWriter {
public:
    explicit iOSConsoleWriter(const char* /*unused*/) {}
    void writeMessageToConsole(int /*level*/, const std::string& /*message*/) override {}
};

}  // namespace ovrix::common_code
