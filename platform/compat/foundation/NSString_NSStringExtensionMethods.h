#pragma once

// Foundation's formatting, comparison and number reading on strings, as functions of the string
// (an NSString is a std::string here). Strings compare by their bytes, which orders ASCII text as
// the device does.

#include "platform/compat/foundation/NSObjCRuntime.h"

#include <cstdarg>
#include <string>

enum NSStringCompareOptions : NSUInteger {
    // Runs of decimal digits compare by their numeric value: "9" < "12", "12.10" > "12.9".
    NSNumericSearch = 64,
};

struct NSString_NSStringExtensionMethods {
    // printf's format (an object's description goes in with "%s").
    static std::string stringWithFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
    // The same with the arguments of a variadic caller.
    static std::string initWithFormat(const char* format, va_list arguments) __attribute__((format(printf, 1, 0)));
    // After leading white space, an optional sign and leading zeros: YES when the text goes on
    // with "Y", "y", "T", "t" or a digit 1-9; what follows is ignored.
    static bool boolValue(const std::string& self);
    // The decimal number at the start (after white space, with an optional sign); 0 when there
    // is none; beyond the range of NSInteger, NSIntegerMax or NSIntegerMin.
    static NSInteger integerValue(const std::string& self);
    static NSComparisonResult compare(const std::string& self, const std::string& string, NSUInteger mask);
};
