#pragma once

// A warning shaped like an error: domain, code and user information, and a localized
// description that is set on its own (never taken from the user information). Properties are
// atomic, as Objective-C's are by default.

#include "platform/compat/foundation/NSDictionary.h"
#include "platform/compat/foundation/NSObjCRuntime.h"
#include "platform/compat/foundation/NSObject.h"

#include <optional>
#include <string>

class OXWarning : public virtual NSObject {
public:
    // Domain "", code -1, no user information.
    OXWarning();
    OXWarning(std::string domain, NSInteger code, NSDictionary userInfo);

    std::string domain() const;
    void setDomain(std::string domain);
    NSInteger code() const;
    void setCode(NSInteger code);
    NSDictionary userInfo() const;
    void setUserInfo(NSDictionary userInfo);
    // Nil until set.
    std::optional<std::string> localizedDescription() const;
    void setLocalizedDescription(std::optional<std::string> localizedDescription);

private:
    std::string _domain;
    NSInteger _code;
    NSDictionary _userInfo;
    std::optional<std::string> _localizedDescription;
};
