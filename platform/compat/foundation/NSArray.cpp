/*
 * Builds an array from a list or a vector and checks every element for nil before the constructor
 * returns, so a constructed array never holds an empty id. Lookups check bounds first and raise
 * NSRangeException instead of reading past the end.
 */
#include "platform/compat/foundation/NSArray.h"

#include "platform/compat/foundation/NSException.h"

#include <string>
#include <utility>

namespace {

// Names the first empty element by its index, for example "objects[2]" when the third element is
// nil; the raise throws, so later elements are not checked.
void refuseNilObjects(const std::vector<id>& objects) {
    for (std::size_t i = 0; i < objects.size(); ++i) {
        if (!objects[i].has_value()) {
            NSException::raise(NSInvalidArgumentException,
                               "attempt to insert nil object from objects[" + std::to_string(i) + "]");
        }
    }
}

}  // namespace

NSArray::NSArray(std::initializer_list<id> objects) : _objects(objects) {
    refuseNilObjects(_objects);
}

NSArray::NSArray(std::vector<id> objects) : _objects(std::move(objects)) {
    refuseNilObjects(_objects);
}

const id& NSArray::objectAtIndex(NSUInteger index) const {
    // The index is unsigned, so this one comparison rejects every out-of-range value, including
    // one converted from a negative number.
    if (index >= _objects.size()) {
        NSException::raise(NSRangeException, "index " + std::to_string(index) + " beyond bounds [0 .. " +
                                                 std::to_string(_objects.size()) + ")");
    }
    return _objects[index];
}

const id* NSArray::firstObject() const {
    // Points into the array's own storage, so the pointer is valid only while this array lives.
    return _objects.empty() ? nullptr : &_objects.front();
}

const id* NSArray::lastObject() const {
    return _objects.empty() ? nullptr : &_objects.back();
}
