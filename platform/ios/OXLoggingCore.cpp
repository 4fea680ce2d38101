/*
 * Keeps one process-wide logging core and writes a notice's parts to the system log in a fixed
 * order. Its date formatter is guarded by the object's recursive mutex. currentTimeAsString copies
 * the formatter pointer out under that lock and formats the time after the lock is released.
 */
#include "platform/ios/OXLoggingCore.h"

#include "platform/compat/dispatch/once.h"
#include "platform/compat/foundation/NSLog.h"

#include <mutex>
#include <utility>

namespace {

// Every part gives one log call, so a missing part still takes its own line as "(null)".
void logNoticeText(const std::optional<std::string>& text) {
    NSLog("%s", text ? text->c_str() : "(null)");
}

}  // namespace

std::shared_ptr<OXLoggingCore> OXLoggingCore::sharedLoggingCore() {
    static dispatch_once_t once;
    // Never destroyed: a thread may still write a notice while the process exits.
    static std::shared_ptr<OXLoggingCore>* shared = nullptr;
    // dispatch_once runs the lambda once even when threads race. Each call returns a copy of the
    // stored shared pointer.
    dispatch_once(&once, [] { shared = new std::shared_ptr<OXLoggingCore>(std::make_shared<OXLoggingCore>()); });
    return *shared;
}

OXLoggingCore::OXLoggingCore() : _dateFormatter(std::make_shared<NSDateFormatter>()) {
    _dateFormatter->setDateFormat("HH:mm:ss:SSS");
}

std::shared_ptr<NSDateFormatter> OXLoggingCore::dateFormatter() const {
    std::lock_guard<std::recursive_mutex> lock(synchronizedMutex());
    return _dateFormatter;
}

void OXLoggingCore::setDateFormatter(std::shared_ptr<NSDateFormatter> dateFormatter) {
    std::lock_guard<std::recursive_mutex> lock(synchronizedMutex());
    _dateFormatter.swap(dateFormatter);
}

std::string OXLoggingCore::currentTimeAsString() const {
    // The local copy keeps this formatter alive even if a concurrent setDateFormatter swaps in
    // another one.
    const std::shared_ptr<NSDateFormatter> formatter = dateFormatter();
    return formatter != nullptr ? formatter->stringFromDate(NSDate::date()) : std::string();
}

void OXLoggingCore::logNicelyFormattedMessage(const std::shared_ptr<OXLoggingMessage>& message,
                                              const std::function<void()>& customHandler) {
    if (message == nullptr) {
        return;
    }
    NSLog("\n\n");
    NSLog(" ");
    logNoticeText(message->caption());
    logNoticeText(message->mainPart());
    for (const std::string& body : message->bodies()) {
        NSLog("%s", body.c_str());
    }
    // The handler runs after the body lines and before the footer, so whatever it logs appears
    // inside the notice's frame.
    if (customHandler) {
        customHandler();
    }
    logNoticeText(message->footer());
    NSLog("\n\n");
}
