/*
 * Builds a dictionary from literal entries, refusing nil objects, and answers lookups with a
 * pointer into its sorted map.
 */
#include "platform/compat/foundation/NSDictionary.h"

#include "platform/compat/foundation/NSException.h"

NSDictionary::NSDictionary(std::initializer_list<std::pair<const std::string, id>> entries) {
    for (const auto& entry : entries) {
        if (!entry.second.has_value()) {
            NSException::raise(NSInvalidArgumentException, "attempt to insert nil object for key '" + entry.first + "'");
        }
        // A later duplicate key in the literal overwrites an earlier one; a nil entry raises
        // before any entry after it is added.
        _entries.insert_or_assign(entry.first, entry.second);
    }
}

const id* NSDictionary::objectForKey(const std::string& key) const {
    const auto found = _entries.find(key);
    // The pointer stays valid until that entry is removed or the dictionary is destroyed.
    return found != _entries.end() ? &found->second : nullptr;
}

std::vector<std::string> NSDictionary::allKeys() const {
    std::vector<std::string> keys;
    // The keys come out in the map's byte order.
    keys.reserve(_entries.size());
    for (const auto& entry : _entries) {
        keys.push_back(entry.first);
    }
    return keys;
}
