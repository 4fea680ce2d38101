#pragma once

// An Objective-C exception: a name that classifies it and a reason for the developer. Raising
// one throws it as a C++ exception; the platform layer raises only for misuse, as on the device.

#include "platform/compat/foundation/NSDictionary.h"

#include <exception>
#include <string>

inline constexpr char NSGenericException[] = "NSGenericException";
inline constexpr char NSRangeException[] = "NSRangeException";
inline constexpr char NSInvalidArgumentException[] = "NSInvalidArgumentException";
inline constexpr char NSInternalInconsistencyException[] = "NSInternalInconsistencyException";

class NSException : public std::exception {
public:
    NSException(std::string name, std::string reason, NSDictionary userInfo = {});

    // +raise:format: with the reason already formatted.
    [[noreturn]] static void raise(const std::string& name, const std::string& reason);
    [[noreturn]] void raise() const;

    const std::string& name() const { return _name; }
    const std::string& reason() const { return _reason; }
    const NSDictionary& userInfo() const { return _userInfo; }

    // "<name>: <reason>"
    const char* what() const noexcept override { return _what.c_str(); }

private:
    std::string _name;
    std::string _reason;
    NSDictionary _userInfo;
    std::string _what;
};
