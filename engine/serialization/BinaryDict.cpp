/*
 * Numbers each (name, type) pair in order of first insertion: _byName keeps, per name, the types
 * seen under it with their numbers, and _byIndex holds the pairs by number, so the lookups in both
 * directions agree.
 */
#include "engine/serialization/BinaryDict.h"

int BinaryDict::insert(const std::string& name, Variant::Type type) {
    auto& types = _byName[name];
    for (const auto& [known, index] : types) {
        if (known == type) {
            return index;
        }
    }
    // The new number is the count of pairs before the push, so the first pair gets 0, the second
    // 1.
    const int index = static_cast<int>(_byIndex.size());
    types.emplace_back(type, index);
    _byIndex.emplace_back(name, type);
    return index;
}

int BinaryDict::lookUpNameAndType(const std::string& name, Variant::Type type) const {
    const auto byName = _byName.find(name);
    if (byName == _byName.end()) {
        return -1;
    }
    for (const auto& [known, index] : byName->second) {
        if (known == type) {
            return index;
        }
    }
    return -1;
}

const BinaryDict::Entry* BinaryDict::lookUpIndex(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= _byIndex.size()) {
        return nullptr;
    }
    return &_byIndex[static_cast<std::size_t>(index)];
}
