#pragma once

// Foundation's comparison and number reading of strings (the NSString category of extension
// methods), as functions of the string. Strings are compared by their bytes, which orders ASCII
// text as the device does.

#include "platform/compat/foundation/NSObjCRuntime.h"

#include <string>

enum NSStringCompareOptions : NSUInteger {
    // Runs of decimal digits compare by their numeric value: "9" < "12", "12.10" > "12.9".
    NSNumericSearch = 64,
};

struct NSString_NSStringExtensionMethods {
    static NSComparisonResult compare(const std::string& self, const std::string& string, NSUInteger mask);
    // The decimal integer at the start of the text, after blanks and an optional sign; 0 when
    // there is none; NSIntegerMax or NSIntegerMin when it does not fit.
    static NSInteger integerValue(const std::string& self);
};
