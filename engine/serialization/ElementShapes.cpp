/*
 * Makes one shared copy per base template on first request and returns that same copy for later
 * owners.
 */
#include "engine/serialization/ElementShapes.h"

const Variant& ElementShapes::sharedCopyFor(const Variant& owner) {
    const Variant* shape = owner.baseTemplate();
    auto found = _copies.find(shape);
    if (found == _copies.end()) {
        found = _copies.emplace(shape, Entry{owner, Variant::makeSharedCopy(*shape)}).first;
    }
    return found->second.copy;
}
