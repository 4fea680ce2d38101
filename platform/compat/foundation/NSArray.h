#pragma once

// An immutable ordered list of objects, held by value.

#include "platform/compat/foundation/NSObjCRuntime.h"

#include <initializer_list>
#include <vector>

class NSArray {
public:
    NSArray() = default;
    // A nil (empty) object raises NSInvalidArgumentException, as array literals do.
    NSArray(std::initializer_list<id> objects);
    explicit NSArray(std::vector<id> objects);

    NSUInteger count() const { return _objects.size(); }
    // An index at or past count() raises NSRangeException.
    const id& objectAtIndex(NSUInteger index) const;
    // Null (nil) for an empty array.
    const id* firstObject() const;
    const id* lastObject() const;

    std::vector<id>::const_iterator begin() const { return _objects.begin(); }
    std::vector<id>::const_iterator end() const { return _objects.end(); }

private:
    std::vector<id> _objects;
};
