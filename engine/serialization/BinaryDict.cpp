#include "engine/serialization/BinaryDict.h"

void BinaryDict::insert(const std::string& name, Variant::Type type) {
    auto& types = _byName[name];
    if (types.count(type) != 0) {
        return;
    }
    types.emplace(type, static_cast<int>(_byIndex.size()));
    _byIndex.emplace_back(name, type);
}

int BinaryDict::lookUpNameAndType(const std::string& name, Variant::Type type) const {
    const auto byName = _byName.find(name);
    if (byName == _byName.end()) {
        return -1;
    }
    const auto byType = byName->second.find(type);
    return byType == byName->second.end() ? -1 : byType->second;
}

bool BinaryDict::lookUpIndex(int index, std::pair<std::string, Variant::Type>& out) const {
    if (index < 0 || static_cast<std::size_t>(index) >= _byIndex.size()) {
        return false;
    }
    out = _byIndex[static_cast<std::size_t>(index)];
    return true;
}
