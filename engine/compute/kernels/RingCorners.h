#pragma once

#include <cstddef>
#include <cstdint>

namespace cmp {

// The 9-of-16 segment test along one row of an 8-bit grey image: writes to `columns`, in
// increasing order, every x with first <= x < end whose pixel c = row[x] has 9 cyclically
// consecutive ring pixels row[x + ring[i]] all above c + threshold, or 9 all below
// c - threshold (int arithmetic, so a threshold above 255 passes nothing), and returns how many
// it wrote (at most end - first). `ring` holds the 16 offsets in ring order with the four compass
// pixels (3 pixels left, up, right and down) at indices 0, 4, 8 and 12 in some rotation; every
// ring pixel of every candidate must be readable. Nothing is allocated.
//
// The instruction set is chosen once per process; every one gives the same columns.
int ring_corners_9_16(const unsigned char* row, const int* ring, int first, int end, int threshold,
                      int* columns);

// The strength of each listed pixel for the same test: for the pixel c at image + positions[i],
// strengths[i] is the largest, over runs of 9 cyclically consecutive ring pixels v and both
// directions, of the run's smallest difference v - c (or c - v), from -255 to 255: the test
// passes there exactly at the thresholds below it. Every ring pixel of every listed pixel must
// be readable. Several pixels are worked on at once, in vectors of 16-bit lanes.
void ring_strengths_9_16(const unsigned char* image, const int* ring, const std::ptrdiff_t* positions, int count,
                         int* strengths);

}  // namespace cmp
