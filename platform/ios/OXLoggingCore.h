#pragma once

// Writes developer notices (OXLoggingMessage) to the system log, framed by blank lines, and
// tells the time of day for log lines. One instance per process.

#include "platform/compat/foundation/NSDateFormatter.h"
#include "platform/compat/foundation/NSObject.h"
#include "platform/ios/OXLoggingMessage.h"

#include <functional>
#include <memory>
#include <string>

class OXLoggingCore : public virtual NSObject {
public:
    // The process's instance, made on first use from whichever thread comes first.
    static std::shared_ptr<OXLoggingCore> sharedLoggingCore();

    // With a date formatter of the format "HH:mm:ss:SSS".
    OXLoggingCore();

    std::shared_ptr<NSDateFormatter> dateFormatter() const;
    void setDateFormatter(std::shared_ptr<NSDateFormatter> dateFormatter);

    // Now, written by the date formatter ("" without one).
    std::string currentTimeAsString() const;

    // One system-log line each, in this order: "\n\n", " ", the caption, the main part, every
    // body line, then whatever `customHandler` (when given) logs, the footer and "\n\n". Nothing
    // for a nil message.
    void logNicelyFormattedMessage(const std::shared_ptr<OXLoggingMessage>& message,
                                   const std::function<void()>& customHandler);

private:
    std::shared_ptr<NSDateFormatter> _dateFormatter;
};
