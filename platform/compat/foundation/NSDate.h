#pragma once

// A point in time, held by value: seconds since 1970-01-01 00:00:00 UTC.

using NSTimeInterval = double;

class NSDate {
public:
    // Now, from the system clock.
    static NSDate date();
    static NSDate dateWithTimeIntervalSince1970(NSTimeInterval seconds) { return NSDate(seconds); }

    NSTimeInterval timeIntervalSince1970() const { return _seconds; }

private:
    explicit NSDate(NSTimeInterval seconds) : _seconds(seconds) {}

    NSTimeInterval _seconds;
};
