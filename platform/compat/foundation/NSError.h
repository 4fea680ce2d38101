#pragma once

// An error as Foundation reports it, held by value: a domain, a code and a user-info dictionary
// whose values are held by value too (std::string, NSNumber, NSError, NSDictionary). An
// operation that can fail takes an out-parameter `NSError* error = nullptr` and fills it only
// when it fails and the caller passed one.

#include "platform/compat/foundation/NSDictionary.h"
#include "platform/compat/foundation/NSObjCRuntime.h"

#include <string>

// The user-info keys the platform layer reads and writes.
inline constexpr char NSLocalizedDescriptionKey[] = "NSLocalizedDescription";
inline constexpr char NSUnderlyingErrorKey[] = "NSUnderlyingError";

class NSError {
public:
    // An empty error (domain "", code 0), for a caller that passes an out-parameter.
    NSError() = default;
    NSError(std::string domain, NSInteger code, NSDictionary userInfo = {});

    const std::string& domain() const { return _domain; }
    NSInteger code() const { return _code; }
    const NSDictionary& userInfo() const { return _userInfo; }

    // The NSLocalizedDescriptionKey text when it holds a string, otherwise Foundation's
    // generated sentence "The operation couldn’t be completed. (<domain> error <code>.)".
    std::string localizedDescription() const;
    // Error Domain=<domain> Code=<code> "<localizedDescription>"
    std::string description() const;

private:
    std::string _domain;
    NSInteger _code = 0;
    NSDictionary _userInfo;
};
