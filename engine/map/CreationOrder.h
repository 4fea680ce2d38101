#pragma once

#include <cstdint>

namespace keldra {

// The place of a payload (a keyframe's or a map point's data) in the order in which payloads
// were made: numbers from one process-wide counter, rising with every payload made, a copy
// included. The map's ordered containers order handles by it, so their order, and what
// follows from it (which keyframe comes first, the order of a point's observations, the bytes
// of a written map), is the order in which the keyframes and points came about: the same in
// every run, whatever addresses the allocator hands out or what the process did before.
//
// Only the comparison of two numbers means anything: the counter is never written anywhere.
// Payloads made on different threads at the same time are numbered in whichever order they
// draw; each map's keyframes and points are made by its tracker and mapper in their own order.
class CreationOrder {
public:
    CreationOrder() : _rank(draw()) {}
    // A copy is a payload of its own, made now.
    CreationOrder(const CreationOrder&) : _rank(draw()) {}
    // The payload copied into keeps its place.
    CreationOrder& operator=(const CreationOrder&) { return *this; }
    ~CreationOrder() = default;

    // A payload emptied to serve as a new one takes the place of one made now.
    void redraw() { _rank = draw(); }

    // 1 for the first payload; 0 stands for "no payload" and comes before every payload.
    std::uint64_t rank() const { return _rank; }

private:
    static std::uint64_t draw();

    std::uint64_t _rank;
};

}  // namespace keldra
