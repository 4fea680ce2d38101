#pragma once

// Reading JSON into Foundation values: an object becomes an NSDictionary, an array an NSArray, a
// string a std::string (NSString), a number an NSNumber (integers that fit 64 bits keep their
// integer kind, true and false are boolean numbers), null an NSNull.
//
// The data is UTF-8 JSON text whose top level is an object or an array; a duplicated key keeps
// its last value. Anything else (text that is not JSON or not UTF-8, a top level that is a
// string, a number or null, comments, trailing commas, nesting deeper than 512) makes no object:
// nil, and the error (when given) NSCocoaErrorDomain NSPropertyListReadCorruptError.

#include "platform/compat/foundation/NSData.h"
#include "platform/compat/foundation/NSError.h"
#include "platform/compat/foundation/NSObjCRuntime.h"

// Foundation's reading options. None of them is offered here: the platform layer reads with 0.
using NSJSONReadingOptions = NSUInteger;

class NSJSONSerialization {
public:
    NSJSONSerialization() = delete;

    static id JSONObjectWithData(const NSData& data, NSJSONReadingOptions opt, NSError* error = nullptr);
};
