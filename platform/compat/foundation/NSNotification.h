#pragma once

// A notification as the notification center delivers it: its name, the object that posted it
// (may be nil) and its user information.

#include "platform/compat/foundation/NSDictionary.h"
#include "platform/compat/foundation/NSObject.h"

#include <memory>
#include <string>
#include <utility>

class NSNotification {
public:
    NSNotification(std::string name, std::shared_ptr<NSObject> object, NSDictionary userInfo = {})
        : _name(std::move(name)), _object(std::move(object)), _userInfo(std::move(userInfo)) {}

    const std::string& name() const { return _name; }
    const std::shared_ptr<NSObject>& object() const { return _object; }
    const NSDictionary& userInfo() const { return _userInfo; }

private:
    std::string _name;
    std::shared_ptr<NSObject> _object;
    NSDictionary _userInfo;
};
