/*
 * Builds the what() text once, at construction, so what() returns a pointer that stays stable for
 * the exception's lifetime.
 */
#include "platform/compat/foundation/NSException.h"

#include <utility>

// _what is declared after _name and _reason, so both are already set when it is composed.
NSException::NSException(std::string name, std::string reason, NSDictionary userInfo)
    : _name(std::move(name)), _reason(std::move(reason)), _userInfo(std::move(userInfo)), _what(_name + ": " + _reason) {}

void NSException::raise(const std::string& name, const std::string& reason) {
    throw NSException(name, reason);
}

void NSException::raise() const {
    throw *this;
}
