#pragma once

#include "engine/serialization/Variant.h"

#include <map>

// The shared copies (Variant::makeSharedCopy) of the base templates met during one read, one
// per base template, made when the first element needs it. Readers start each new array
// element and each handle's data from it, so a read copies a template once, not once per
// element.
class ElementShapes {
public:
    // The shared copy of the base template of `owner`, an array or handle that has one.
    const Variant& sharedCopyFor(const Variant& owner);

private:
    struct Entry {
        // Holds the base template, and so keeps the key's address from being reused.
        Variant owner;
        Variant copy;
    };
    std::map<const Variant*, Entry> _copies;
};
