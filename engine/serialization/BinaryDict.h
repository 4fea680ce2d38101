#pragma once

#include "engine/serialization/Variant.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

// The dictionary of a binary stream: each (member name, member type) pair once, numbered in
// order of insertion.
class BinaryDict {
public:
    void insert(const std::string& name, Variant::Type type);
    // -1 when the pair is absent.
    int lookUpNameAndType(const std::string& name, Variant::Type type) const;
    bool lookUpIndex(int index, std::pair<std::string, Variant::Type>& out) const;
    const std::vector<std::pair<std::string, Variant::Type>>& data() const { return _byIndex; }
    std::size_t size() const { return _byIndex.size(); }
    bool empty() const { return _byIndex.empty(); }

private:
    std::map<std::string, std::map<Variant::Type, int>> _byName;
    std::vector<std::pair<std::string, Variant::Type>> _byIndex;
};
