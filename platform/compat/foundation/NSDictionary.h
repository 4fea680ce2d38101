#pragma once

// An immutable dictionary from strings to objects, held by value. Objects are `id` values (an
// NSString is a std::string, an NSNumber an NSNumber, a nested dictionary an NSDictionary, an
// NSError an NSError); a key that is not present reads as nil. Keys are kept in byte order, so
// walking a dictionary gives the same order on every run.

#include "platform/compat/foundation/NSObjCRuntime.h"

#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

class NSDictionary {
public:
    using Entries = std::map<std::string, id>;

    NSDictionary() = default;
    // Entries whose object is nil (an empty value) raise NSInvalidArgumentException, as
    // dictionary literals do on the device.
    NSDictionary(std::initializer_list<std::pair<const std::string, id>> entries);

    NSUInteger count() const { return _entries.size(); }
    // The object for `key`, or null (nil).
    const id* objectForKey(const std::string& key) const;
    // The object for `key` when it holds a T; null when the key is absent or holds another type.
    template <typename T>
    const T* objectOfTypeForKey(const std::string& key) const {
        return std::any_cast<T>(objectForKey(key));
    }
    std::vector<std::string> allKeys() const;

    Entries::const_iterator begin() const { return _entries.begin(); }
    Entries::const_iterator end() const { return _entries.end(); }

protected:
    Entries _entries;
};
