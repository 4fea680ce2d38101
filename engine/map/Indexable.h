#pragma once

#include <atomic>
#include <cstdint>

namespace keldra {

// Gives every object of T an index from a process-wide counter: 0, 1, 2, ... in order of
// creation, across all maps, never reused. Copies keep the index of their source. An index read
// from a file is taken as it stands and raises the counter past it, so objects made afterwards
// never take a loaded index; loads of different files may bring equal indexes.
//
// Indexes never wrap: stored indexes are taken only below kIndexLimit, which leaves the counter
// more than 2^30 creations before it could overflow.
//
// Each T defines its counter in its own source file (template <> std::atomic<std::int32_t>
// Indexable<T>::_counter{0};) and declares that specialization in its header.
template <typename T>
class Indexable {
public:
    // The next index to be drawn.
    static std::atomic<std::int32_t> _counter;
    static constexpr std::int32_t kIndexLimit = std::int32_t(1) << 30;

    std::int32_t getIndex() const { return _index; }

    static bool isStorableIndex(std::int32_t index) { return index >= 0 && index < kIndexLimit; }

protected:
    // Draws the next index.
    Indexable() : _index(_counter.fetch_add(1)) {}
    Indexable(const Indexable&) = default;
    Indexable& operator=(const Indexable&) = default;
    ~Indexable() = default;

    // Draws the next index, as a new object would.
    void drawNewIndex() { _index = _counter.fetch_add(1); }

    // Takes an index read from a file (isStorableIndex, checked by the caller) and raises the
    // counter to stored + 1 unless it is already higher, as one atomic maximum.
    void takeStoredIndex(std::int32_t stored) {
        _index = stored;
        const std::int32_t next = stored + 1;
        std::int32_t current = _counter.load();
        while (current < next && !_counter.compare_exchange_weak(current, next)) {
        }
    }

private:
    std::int32_t _index;
};

}  // namespace keldra
