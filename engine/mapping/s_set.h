#pragma once

#include <cstddef>
#include <set>
#include <utility>

namespace keldra {

// An ordered set of keyframe or map-point handles. Handles order by the address of their
// payload, so two handles of one keyframe or point are one element and the order follows
// memory, not the index. It is a std::set (the bundle adjuster takes its windows as such) whose
// insertions try the end first: elements inserted in increasing order cost constant time each.
template <typename T>
class s_set : public std::set<T> {
public:
    using Base = std::set<T>;
    using Base::Base;
    using Base::insert;
    using typename Base::iterator;

    std::pair<iterator, bool> insert(const T& value) {
        const std::size_t before = this->size();
        const iterator at = Base::insert(this->end(), value);
        return {at, this->size() != before};
    }

    // Inserts each element in order; one whose payload is already in the set is skipped.
    template <typename InputIt>
    void insert(InputIt first, InputIt last) {
        for (; first != last; ++first) {
            Base::insert(this->end(), *first);
        }
    }
};

}  // namespace keldra
