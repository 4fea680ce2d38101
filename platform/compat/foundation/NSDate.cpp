/*
 * Reads the system clock as fractional seconds since the Unix epoch.
 */
#include "platform/compat/foundation/NSDate.h"

#include <chrono>

NSDate NSDate::date() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return NSDate(std::chrono::duration<NSTimeInterval>(now).count());
}
