#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace keldra {

// One value per parameter block of every term, all terms' values in one array: entry k holds the
// k-th term's values, as many as it has blocks. A large problem's terms have two or three blocks
// each, so this holds a fraction of what fixed slots of the most blocks a term may have would
// hold, and filling it allocates only as the arrays grow. Builders append whole entries.
template <typename T>
class TermBlockTable {
public:
    using value_type = T;

    // One entry's values.
    class Range {
    public:
        Range(const T* first, const T* last) : first_(first), last_(last) {}
        const T* begin() const { return first_; }
        const T* end() const { return last_; }
        std::size_t size() const { return static_cast<std::size_t>(last_ - first_); }
        bool empty() const { return first_ == last_; }
        const T& operator[](std::size_t j) const { return first_[j]; }

    private:
        const T* first_;
        const T* last_;
    };

    // Number of entries (terms).
    std::size_t size() const { return ends_.size(); }
    bool empty() const { return ends_.empty(); }
    // The values of entry k, one per block of its term.
    Range operator[](std::size_t k) const { return {values_.data() + begin(k), values_.data() + ends_[k]}; }
    // Values of entry k.
    std::size_t count(std::size_t k) const { return ends_[k] - begin(k); }
    // Values of all entries.
    std::size_t valueCount() const { return values_.size(); }
    // Entries the table holds room for.
    std::size_t capacity() const { return ends_.capacity(); }

    void clear() {
        values_.clear();
        ends_.clear();
    }
    void reserve(std::size_t entries, std::size_t values) {
        ends_.reserve(entries);
        values_.reserve(values);
    }
    // Appends an entry of `count` values.
    void append(const T* values, std::size_t count) {
        values_.insert(values_.end(), values, values + count);
        ends_.push_back(static_cast<std::uint32_t>(values_.size()));
    }
    // Appends an entry of the values in [first, last).
    void append(const T* first, const T* last) { append(first, static_cast<std::size_t>(last - first)); }
    void swap(TermBlockTable& other) noexcept {
        values_.swap(other.values_);
        ends_.swap(other.ends_);
    }

    friend bool operator==(const TermBlockTable& a, const TermBlockTable& b) {
        return a.values_ == b.values_ && a.ends_ == b.ends_;
    }
    friend bool operator!=(const TermBlockTable& a, const TermBlockTable& b) { return !(a == b); }

private:
    std::size_t begin(std::size_t k) const { return k == 0 ? 0 : ends_[k - 1]; }

    std::vector<T> values_;
    // Entry k's values end at ends_[k] and start where entry k - 1's end (0 for the first).
    std::vector<std::uint32_t> ends_;
};

}  // namespace keldra
