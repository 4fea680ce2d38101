#pragma once

#include <cstddef>
#include <vector>

namespace ovrix::universal_sdk {

// The frame records refill their vectors in place: the element at `index` is reused when the
// last frame left one there (its strings and hull keep their capacity), else a default one is
// appended. The caller trims the vector to the count it wrote once it is done.
template <typename Record>
Record& recordSlot(std::vector<Record>& records, std::size_t index) {
    if (index == records.size()) {
        records.emplace_back();
    }
    return records[index];
}

// Drops the records past the first `count`.
template <typename Record>
void trimRecords(std::vector<Record>& records, std::size_t count) {
    records.erase(records.begin() + static_cast<std::ptrdiff_t>(count), records.end());
}

}  // namespace ovrix::universal_sdk
