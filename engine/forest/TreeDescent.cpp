// Compiled once per instruction set the vector library targets; the best one the machine
// supports is picked at the first call.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/forest/TreeDescent.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include "engine/compute/kernels/HammingBlocks-inl.h"
#include "engine/forest/RandomForest.h"
#include "engine/forest/TreeDescent.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

HWY_BEFORE_NAMESPACE();
namespace keldra {
namespace HWY_NAMESPACE {

// One block of a descent: updates `found` from the block at `o` and returns the next block, or
// noNode when the descent ends here.
template <std::size_t kBytes>
HWY_INLINE std::uint32_t DescendBlock(const std::uint32_t* HWY_RESTRICT forest,
                                      const std::uint32_t* HWY_RESTRICT descriptors,
                                      const cmp::HWY_NAMESPACE::HammingQuery<kBytes>& query, std::uint32_t o,
                                      TreeDescent& found) {
    // Descriptors sit packed in 32-bit words, so 32-byte descriptors take 8 words and 64-byte ones
    // take 16.
    constexpr std::size_t kWords = kBytes / 4;
    const auto distanceTo = [&](std::uint32_t index) {
        // A descriptor index times kWords gives its first word. For example, index 3 with 32-byte
        // descriptors starts at word 24.
        return query.distanceTo(reinterpret_cast<const unsigned char*>(descriptors + index * kWords));
    };
    const std::uint32_t head = forest[o];
    // A head word at or above leafFlag marks a leaf block. Any other head is the first centre of
    // an internal block.
    if (head >= RandomForest::leafFlag) {
        // Bits 28 to 30 of the head hold the entry count minus one, so a leaf holds 1 to 8
        // entries. For example, a field value of 2 gives 3 entries.
        const unsigned n = ((head >> 28) & 7u) + 1;
        for (unsigned e = 0; e < n; ++e) {
            // The first entry's descriptor index is packed in the low 28 bits of the head, and the
            // remaining entries follow in the next words.
            const std::uint32_t entry = e == 0 ? (head & 0x0FFFFFFFu) : forest[o + e];
            const std::uint32_t d = distanceTo(entry);
            // A strictly smaller distance pushes the old best down to second place. A tie only
            // reaches d2, so the earlier entry stays best. For example, d1 = 10 and d2 = 20 with d
            // = 10 gives d2 = 10.
            if (d < found.d1) {
                found.d2 = found.d1;
                found.d1 = d;
                found.best = entry;
            } else {
                found.d2 = std::min(found.d2, d);
            }
        }
        // A leaf always ends this tree's descent.
        return RandomForest::noNode;
    }
    std::uint32_t nearest = 0;
    std::uint32_t m = RandomForest::infiniteDistance;
    // An internal block holds centresPerNode centre indices, then one child offset per centre. The
    // strict comparison keeps the earliest centre on ties.
    for (std::uint32_t c = 0; c < RandomForest::centresPerNode; ++c) {
        const std::uint32_t d = distanceTo(forest[o + c]);
        if (d < m) {
            m = d;
            nearest = c;
        }
    }
    // The nearest centre can lower d2 without beating d1. When it beats d1, the next lines
    // overwrite d2 with the old d1. For example, d1 = 12, d2 = 30 and m = 8 end as d1 = 8 and d2 =
    // 12.
    found.d2 = std::min(found.d2, m);
    if (m < found.d1) {
        found.d2 = found.d1;
        found.d1 = m;
        found.best = forest[o + nearest];
    }
    // The child offset of the nearest centre sits centresPerNode words after that centre.
    return forest[o + RandomForest::centresPerNode + nearest];
}

template <std::size_t kBytes>
HWY_INLINE void DescendTrees(const std::uint32_t* HWY_RESTRICT forest, unsigned firstTree, unsigned trees,
                             const std::uint32_t* HWY_RESTRICT descriptors, const std::uint32_t* HWY_RESTRICT query,
                             TreeDescent* HWY_RESTRICT out) {
    // The query is loaded once and shared by every tree's distances.
    const cmp::HWY_NAMESPACE::HammingQuery<kBytes> held(reinterpret_cast<const unsigned char*>(query));
    // at[i] is tree i's next block offset. trees must not exceed kTreesPerDescent, the size of
    // this array.
    std::uint32_t at[kTreesPerDescent];
    unsigned walking = 0;
    for (unsigned i = 0; i < trees; ++i) {
        // Each tree's root block offset is read from the forest. noNode marks an empty tree, whose
        // result keeps its initial values.
        at[i] = forest[firstTree + i];
        out[i] = TreeDescent{0, RandomForest::infiniteDistance, RandomForest::infiniteDistance};
        walking += at[i] != RandomForest::noNode ? 1u : 0u;
    }
    // Each pass moves every unfinished tree down one block, so the memory reads of different trees
    // are in flight together.
    while (walking != 0) {
        for (unsigned i = 0; i < trees; ++i) {
            if (at[i] == RandomForest::noNode) {
                continue;
            }
            at[i] = DescendBlock<kBytes>(forest, descriptors, held, at[i], out[i]);
            // walking counts the trees still descending. The loop ends when the last one reaches a
            // leaf.
            walking -= at[i] == RandomForest::noNode ? 1u : 0u;
        }
    }
}

void DescendTrees256(const std::uint32_t* HWY_RESTRICT forest, unsigned firstTree, unsigned trees,
                     const std::uint32_t* HWY_RESTRICT descriptors, const std::uint32_t* HWY_RESTRICT query,
                     TreeDescent* HWY_RESTRICT out) {
    // 32-byte (256-bit) descriptors.
    DescendTrees<32>(forest, firstTree, trees, descriptors, query, out);
}

void DescendTrees512(const std::uint32_t* HWY_RESTRICT forest, unsigned firstTree, unsigned trees,
                     const std::uint32_t* HWY_RESTRICT descriptors, const std::uint32_t* HWY_RESTRICT query,
                     TreeDescent* HWY_RESTRICT out) {
    // 64-byte (512-bit) descriptors.
    DescendTrees<64>(forest, firstTree, trees, descriptors, query, out);
}

}  // namespace HWY_NAMESPACE
}  // namespace keldra
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace keldra {

// HWY_EXPORT builds the table of per-target versions that HWY_DYNAMIC_DISPATCH chooses from.
HWY_EXPORT(DescendTrees256);
HWY_EXPORT(DescendTrees512);

void descend_trees(unsigned words, const std::uint32_t* forest, unsigned firstTree, unsigned trees,
                   const std::uint32_t* descriptors, const std::uint32_t* query, TreeDescent* out) {
    // 8 words selects the 256-bit kernel. Every other value takes the 512-bit one.
    if (words == 8) {
        HWY_DYNAMIC_DISPATCH(DescendTrees256)(forest, firstTree, trees, descriptors, query, out);
    } else {
        HWY_DYNAMIC_DISPATCH(DescendTrees512)(forest, firstTree, trees, descriptors, query, out);
    }
}

}  // namespace keldra
#endif  // HWY_ONCE
