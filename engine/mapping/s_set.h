#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace keldra {

// An ordered set of keyframe or map-point handles. Handles order by the address of their
// payload, so two handles of one keyframe or point are one element and the order follows
// memory, not the index. It is a std::set (the bundle adjuster takes its windows as such) whose
// insertions try the end first: elements inserted in increasing order cost constant time each.
//
// A set emptied with clearKeepingNodes keeps its nodes for the insertions that follow, so that
// a set refilled run after run (an adjustment window) stops allocating. Copies and moves carry
// the elements only.
template <typename T>
class s_set : public std::set<T> {
public:
    using Base = std::set<T>;
    using Base::Base;
    using Base::insert;
    using typename Base::iterator;

    s_set() = default;
    s_set(const s_set& other) : Base(other) {}
    s_set(s_set&& other) noexcept : Base(std::move(other)) {}
    s_set& operator=(const s_set& other) {
        Base::operator=(other);
        return *this;
    }
    s_set& operator=(s_set&& other) noexcept {
        Base::operator=(std::move(other));
        return *this;
    }
    ~s_set() = default;

    std::pair<iterator, bool> insert(const T& value) {
        const std::size_t before = this->size();
        if (_spare.empty()) {
            const iterator at = Base::insert(this->end(), value);
            return {at, this->size() != before};
        }
        typename Base::node_type& node = _spare.back();
        node.value() = value;
        const iterator at = Base::insert(this->end(), std::move(node));
        if (this->size() == before) {
            // Already there: the node stays spare and lets go of the handle.
            node.value() = *_parked;
            return {at, false};
        }
        _spare.pop_back();
        return {at, true};
    }

    // Inserts each element in order; one whose payload is already in the set is skipped.
    template <typename InputIt>
    void insert(InputIt first, InputIt last) {
        for (; first != last; ++first) {
            insert(*first);
        }
    }

    // Empties the set, keeping its nodes: each holds `parked` (a handle without payload) until
    // an insertion takes it again.
    void clearKeepingNodes(const T& parked) {
        if (!_parked) {
            _parked.emplace(parked);
        }
        while (!this->empty()) {
            typename Base::node_type node = Base::extract(this->begin());
            node.value() = *_parked;
            _spare.push_back(std::move(node));
        }
    }

private:
    std::vector<typename Base::node_type> _spare;
    std::optional<T> _parked;
};

}  // namespace keldra
