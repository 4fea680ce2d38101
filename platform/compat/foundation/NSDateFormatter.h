#pragma once

// Writes dates as text in the process's local time zone, after a format pattern. The stand-in
// knows the fields of a time of day: "H" the hour (0-23), "m" the minute, "s" the second (each
// padded with zeros to the length of its run, "HH" gives "07") and "S" the fraction of the second
// (a run of n gives its first n digits, "SSS" the milliseconds). Text between single quotes is
// written as it is ("''" is one quote); so is every other character.
//
// Any thread, as on the device.

#include "platform/compat/foundation/NSDate.h"
#include "platform/compat/foundation/NSObject.h"

#include <mutex>
#include <string>

class NSDateFormatter : public virtual NSObject {
public:
    std::string dateFormat() const;
    void setDateFormat(std::string dateFormat);

    // "" for a date that is not a finite time.
    std::string stringFromDate(const NSDate& date) const;

private:
    mutable std::mutex _formatMutex;
    std::string _dateFormat;
};
