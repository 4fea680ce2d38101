/*
 * Stores a warning's domain, code, user information and optional localized description, each read
 * and written under the object's recursive mutex. Getters return copies. Setters take their
 * argument by value and move it in. The default constructor delegates to the three-argument one,
 * which leaves the description empty.
 */
#include "platform/ios/OXWarning.h"

#include <mutex>
#include <utility>

OXWarning::OXWarning() : OXWarning("", -1, NSDictionary()) {}

OXWarning::OXWarning(std::string domain, NSInteger code, NSDictionary userInfo)
    : _domain(std::move(domain)), _code(code), _userInfo(std::move(userInfo)) {}

std::string OXWarning::domain() const {
    std::lock_guard<std::recursive_mutex> lock(synchronizedMutex());
    return _domain;
}

void OXWarning::setDomain(std::string domain) {
    std::lock_guard<std::recursive_mutex> lock(synchronizedMutex());
    _domain = std::move(domain);
}

NSInteger OXWarning::code() const {
    std::lock_guard<std::recursive_mutex> lock(synchronizedMutex());
    return _code;
}

void OXWarning::setCode(NSInteger code) {
    std::lock_guard<std::recursive_mutex> lock(synchronizedMutex());
    _code = code;
}

NSDictionary OXWarning::userInfo() const {
    std::lock_guard<std::recursive_mutex> lock(synchronizedMutex());
    // A copy made under the lock, so later setUserInfo calls do not change what the caller holds.
    return _userInfo;
}

void OXWarning::setUserInfo(NSDictionary userInfo) {
    std::lock_guard<std::recursive_mutex> lock(synchronizedMutex());
    _userInfo = std::move(userInfo);
}

std::optional<std::string> OXWarning::localizedDescription() const {
    std::lock_guard<std::recursive_mutex> lock(synchronizedMutex());
    return _localizedDescription;
}

void OXWarning::setLocalizedDescription(std::optional<std::string> localizedDescription) {
    std::lock_guard<std::recursive_mutex> lock(synchronizedMutex());
    _localizedDescription = std::move(localizedDescription);
}
