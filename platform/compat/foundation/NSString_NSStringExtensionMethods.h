#pragma once

// Foundation's formatting and number reading on strings, as functions of the string (an
// NSString is a std::string here).

#include "platform/compat/foundation/NSObjCRuntime.h"

#include <string>

struct NSString_NSStringExtensionMethods {
    // printf's format (an object's description goes in with "%s").
    static std::string stringWithFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
    // After leading white space, an optional sign and leading zeros: YES when the text goes on
    // with "Y", "y", "T", "t" or a digit 1-9; what follows is ignored.
    static bool boolValue(const std::string& self);
    // The decimal number at the start (after white space, with an optional sign); 0 when there
    // is none; beyond the range of NSInteger, NSIntegerMax or NSIntegerMin.
    static NSInteger integerValue(const std::string& self);
};
