/*
 * Adds changes to NSDictionary by editing its protected map directly, with the same nil check that
 * the literal constructor makes.
 */
#include "platform/compat/foundation/NSMutableDictionary.h"

#include "platform/compat/foundation/NSException.h"

#include <utility>

NSMutableDictionary NSMutableDictionary::dictionaryWithCapacity(NSUInteger) {
    // A std::map has nothing to reserve, so the capacity is ignored.
    return NSMutableDictionary();
}

void NSMutableDictionary::setObject(id object, const std::string& key) {
    // The check runs before the map is touched, so an existing value for the key survives.
    if (!object.has_value()) {
        NSException::raise(NSInvalidArgumentException, "setObject: object cannot be nil (key: " + key + ")");
    }
    _entries.insert_or_assign(key, std::move(object));
}

void NSMutableDictionary::removeObjectForKey(const std::string& key) {
    // Erasing a key that is not present does nothing.
    _entries.erase(key);
}

void NSMutableDictionary::removeAllObjects() {
    _entries.clear();
}
