#pragma once

// A dictionary that can change. Like every value here it is not locked: an object shared
// between threads guards its dictionary itself.

#include "platform/compat/foundation/NSDictionary.h"

#include <string>

class NSMutableDictionary : public NSDictionary {
public:
    using NSDictionary::NSDictionary;

    // The capacity is a hint only.
    static NSMutableDictionary dictionaryWithCapacity(NSUInteger capacity);

    // A nil object raises NSInvalidArgumentException and leaves the dictionary unchanged.
    void setObject(id object, const std::string& key);
    void removeObjectForKey(const std::string& key);
    void removeAllObjects();
};
