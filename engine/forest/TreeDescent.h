#pragma once

#include <cstdint>

namespace keldra {

// The outcome of one tree's two-best descent: the nearest descriptor met, and the best and
// second-best distances (the largest uint32 while there is none).
struct TreeDescent {
    std::uint32_t best;
    std::uint32_t d1;
    std::uint32_t d2;
};

// The most trees one descend_trees call takes.
constexpr unsigned kTreesPerDescent = 16;

// The two-best descents of the query descriptor at `query` down trees `firstTree` ..
// `firstTree` + `trees` - 1 (at most kTreesPerDescent) of a forest array (the layout
// RandomForest documents), over descriptors of `words` 32-bit words (8 or 16) stored one after
// another at `descriptors`; `out[i]` receives tree firstTree + i. Only the nearest centre of an
// internal block takes part in the two-best tracking, the earliest on ties.
//
// The trees are walked side by side, a block of each in turn, so that their memory reads
// overlap; the query stays in registers and each distance is a few inlined instructions of the
// instruction set chosen once per process (every one gives the same result). The array must be
// sound (RandomForest::isSound) and hold descriptors.
void descend_trees(unsigned words, const std::uint32_t* forest, unsigned firstTree, unsigned trees,
                   const std::uint32_t* descriptors, const std::uint32_t* query, TreeDescent* out);

}  // namespace keldra
