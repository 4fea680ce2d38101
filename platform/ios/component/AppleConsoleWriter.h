#pragma once

// The iOS platform component's log writer: every finished log line goes to the system log as
// "Universal SDK message: <line>". The logging manager has already filtered and formatted the
// line, so the level is not used.

#include "common/logging/LoggingManagerConsoleWriter.h"

#include <string>

namespace ovrix::apple {

class AppleConsoleWriter : public ovrix::common_code::LoggingManagerConsoleWriter {
public:
    ~AppleConsoleWriter() override = default;

    // Any thread. A line that is not well-formed UTF-8 keeps its readable part: each byte that
    // cannot start a character becomes U+FFFD.
    void writeMessageToConsole(int level, const std::string& message) override;
};

}  // namespace ovrix::apple
