#pragma once

#include "engine/serialization/Variant.h"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// The dictionary of a binary stream: each (member name, member type) pair once, numbered in
// order of insertion.
class BinaryDict {
public:
    using Entry = std::pair<std::string, Variant::Type>;

    // The pair's number, the pair added first when absent.
    int insert(const std::string& name, Variant::Type type);
    // -1 when the pair is absent.
    int lookUpNameAndType(const std::string& name, Variant::Type type) const;
    // The pair numbered `index`; null when there is none.
    const Entry* lookUpIndex(int index) const;
    const std::vector<Entry>& data() const { return _byIndex; }
    std::size_t size() const { return _byIndex.size(); }
    bool empty() const { return _byIndex.empty(); }

private:
    // By name, the few types stored under it and their numbers.
    std::unordered_map<std::string, std::vector<std::pair<Variant::Type, int>>> _byName;
    std::vector<Entry> _byIndex;
};
