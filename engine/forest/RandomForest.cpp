/*
 * Stores the descriptors of many images plus a forest of randomized trees over them, and matches
 * query descriptors against it by Hamming distance. `descriptors` holds each descriptor's `dtype`
 * words back to back, and `descriptors_split` holds the running descriptor count at the end of
 * each image. `forest` is flat: its first words hold one top-block offset per tree. A block is
 * either a leaf (a header word with the entry count and first descriptor index, then the other
 * indices) or an internal block (`centresPerNode` centre indices, then as many child offsets or
 * noNode). Up to `rebuildLimit` images, each addition rebuilds every tree. Beyond that limit, new
 * descriptors go into a node-list copy of each tree (`pointerForm`), which is then written back.
 * Records must pass isSound before they replace the members.
 */
#include "engine/forest/RandomForest.h"

#include "engine/compute/ComputeEngine.h"
#include "engine/compute/kernels/Hamming.h"
#include "engine/compute/pool/ThreadPool.h"
#include "engine/forest/TreeDescent.h"
#include "engine/foundation/OXRandGen.h"
#include "engine/foundation/RandomStream.h"
#include "engine/serialization/MemberEncoder.h"
#include "engine/serialization/Variant.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <exception>
#include <future>
#include <limits>
#include <stdexcept>
#include <utility>

namespace keldra {

namespace {

// The low 28 bits of a leaf header hold its first entry's descriptor index. Bits 28 to 30 hold the
// entry count minus one, and the bits from leafFlag up mark the word as a header.
constexpr std::uint32_t kEntryMask = 0x0FFFFFFFu;

// A uniform value in 0 .. `largest` from the engine-wide source (rejection keeps it unbiased).
unsigned drawUpTo(unsigned largest) {
    const std::uint64_t range = static_cast<std::uint64_t>(largest) + 1;
    const std::uint64_t values = std::uint64_t{1} << 31;  // the source draws 0 .. 2^31 - 1
    // Rejection sampling. Example: largest 2 gives range 3, bucket 715827882 and limit 2147483646.
    // Draws 2147483646 and 2147483647 are rejected and drawn again; every other draw divided by
    // bucket gives 0, 1 or 2 equally often.
    const std::uint64_t bucket = values / range;
    const std::uint64_t limit = bucket * range;
    for (;;) {
        const auto value = static_cast<std::uint64_t>(OXRandGen::draw());
        if (value < limit) {
            return static_cast<unsigned>(value / bucket);
        }
    }
}

// For each position i from the front, exchanges it with a uniformly drawn position at or after it.
template <typename T>
void shuffle(std::vector<T>& list) {
    const std::size_t n = list.size();
    // Forward Fisher-Yates: a list of n entries takes n - 1 draws, and lists of 0 or 1 entries
    // take none. That fixed count keeps the random sequence the same from build to build.
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const unsigned r = drawUpTo(static_cast<unsigned>(n - 1 - i));
        // A draw of 0 keeps the entry in place.
        if (r != 0) {
            std::swap(list[i], list[i + r]);
        }
    }
}

// Any word at or above leafFlag reads as a header, so descriptor indices and block offsets must
// stay below it.
bool isLeafHeader(std::uint32_t word) {
    return word >= RandomForest::leafFlag;
}

unsigned leafSize(std::uint32_t header) {
    // Example: a header made for 3 entries holds 2 in bits 28 to 30, and this gives 3 back. A leaf
    // can therefore describe 1 to 8 entries.
    return ((header >> 28) & 7u) + 1;
}

std::uint32_t leafHeader(std::size_t entries, std::uint32_t first) {
    // Takes a count from 1 to 8 and a first index that fits in kEntryMask; other bits of `first`
    // would spill into the count or flag.
    return RandomForest::leafFlag | static_cast<std::uint32_t>(entries - 1) << 28 | first;
}

}  // namespace

RandomForest::RandomForest(dType type, unsigned trees, unsigned limit) {
    // reset validates the type, so an unsupported type throws here.
    reset(type, trees, limit);
}

RandomForest::~RandomForest() = default;

// The insertion scratch stays with each forest.
RandomForest::RandomForest(const RandomForest& other)
    : Serializable(other),
      dtype(other.dtype),
      rebuildLimit(other.rebuildLimit),
      distance(other.distance),
      forest(other.forest),
      descriptors(other.descriptors),
      descriptors_split(other.descriptors_split) {}

RandomForest& RandomForest::operator=(const RandomForest& other) {
    // Copies the same members as the copy constructor. The pointer form and the insertion scratch
    // stay with this forest, and neither is read before the next insertion rebuilds it.
    if (this != &other) {
        Serializable::operator=(other);
        dtype = other.dtype;
        rebuildLimit = other.rebuildLimit;
        distance = other.distance;
        forest = other.forest;
        descriptors = other.descriptors;
        descriptors_split = other.descriptors_split;
    }
    return *this;
}

// Exchanges the pointer form as well. The scratch lists stay: each use clears them first.
void RandomForest::swap(RandomForest& other) noexcept {
    std::swap(dtype, other.dtype);
    std::swap(rebuildLimit, other.rebuildLimit);
    std::swap(distance, other.distance);
    forest.swap(other.forest);
    descriptors.swap(other.descriptors);
    descriptors_split.swap(other.descriptors_split);
    pointerForm.swap(other.pointerForm);
}

void RandomForest::setType(dType type) {
    // 8 words are 256 bits and 16 words are 512 bits, hence the two Hamming kernels. The throw
    // comes before any member changes.
    if (type != 8 && type != 16) {
        throw std::invalid_argument("RandomForest: descriptor type must be 8 or 16 words");
    }
    dtype = type;
    Distance chosen = &cmp::hamming_distance_512;
    if (type == 8) {
        chosen = &cmp::hamming_distance_256;
    }
    distance = chosen;
}

void RandomForest::reset(dType type, unsigned limit) {
    // Keeps the current number of trees.
    reset(type, treeCount(), limit);
}

void RandomForest::reset(dType type, unsigned trees, unsigned limit) {
    // setType runs first, so a rejected type leaves the forest untouched. The trees are then
    // rebuilt empty: `trees` words, the first holding the count and the rest noNode.
    setType(type);
    rebuildLimit = limit;
    descriptors_split.clear();
    descriptors.clear();
    forest.clear();
    random_forest_initialization(0, trees);
}

// ---------------------------------------------------------------------------------------------
// Building

void RandomForest::random_forest_initialization(unsigned descriptorCount, unsigned trees) {
    // Built aside and swapped in at the end, so a throw during the build leaves `forest` as it
    // was.
    std::vector<unsigned> built;
    if (trees > 0) {
        std::vector<unsigned> order(descriptorCount);
        for (unsigned i = 0; i < descriptorCount; ++i) {
            order[i] = i;
        }
        // The first `trees` words are the top-block offsets, and the blocks follow them.
        built.assign(trees, noNode);
        if (descriptorCount == 0) {
            // An empty forest keeps the tree count in its first word. treesAreSound relies on
            // this, since a built forest's first offset is also `trees`.
            built[0] = trees;
        } else {
            std::vector<unsigned> list;
            std::vector<unsigned> scratch;
            // Each tree shuffles on from the order the previous one left; building draws
            // nothing, so shuffling just before each build draws as shuffling all first would.
            for (unsigned t = 0; t < trees; ++t) {
                shuffle(order);
                list = order;
                // A tree's top block is written at the current end, so the first tree's offset
                // equals `trees`.
                built[t] = static_cast<unsigned>(built.size());
                random_tree_creation(list, built, scratch);
            }
        }
    }
    forest.swap(built);
}

// Writes one tree's blocks at the end of `out` and returns the new size. The tree is built
// depth-first with an explicit stack, and `list` is reordered in place as entries are sorted to
// their centres. Each child slot starts as noNode and is patched once its child block's position
// is known.
unsigned RandomForest::random_tree_creation(std::vector<unsigned>& list, std::vector<unsigned>& out,
                                            std::vector<unsigned>& scratch) const {
    // A list segment still to be written as a block, and the slot of its parent to point at it
    // (noNode for the top block).
    struct Segment {
        std::size_t begin;
        std::size_t end;
        std::size_t slot;
    };
    std::vector<Segment> pending;
    if (!list.empty()) {
        pending.push_back({0, list.size(), noNode});
    }
    // One resize serves the whole tree: the first half holds each list position's centre and the
    // second half gathers entries. Both halves are indexed by absolute list position.
    scratch.resize(2 * list.size());
    while (!pending.empty()) {
        const Segment segment = pending.back();
        pending.pop_back();
        const std::size_t position = out.size();
        if (segment.slot != noNode) {
            // This block's position is now known, so the parent's child slot can point to it.
            out[segment.slot] = static_cast<unsigned>(position);
        }
        const std::size_t n = segment.end - segment.begin;
        // A segment of up to maxLeafSize entries becomes a leaf block. The header carries the
        // first entry, so n entries take n words.
        if (n <= maxLeafSize) {
            out.push_back(leafHeader(n, list[segment.begin]));
            out.insert(out.end(), list.begin() + static_cast<std::ptrdiff_t>(segment.begin) + 1,
                       list.begin() + static_cast<std::ptrdiff_t>(segment.end));
            continue;
        }

        // The segment's first entries serve as centres, and they are random because the list was
        // shuffled. The pointer stays valid: `list` is never resized, and the copy back below
        // starts after the centres.
        const unsigned* centres = &list[segment.begin];
        for (std::uint32_t i = 0; i < centresPerNode; ++i) {
            out.push_back(centres[i]);
        }
        out.insert(out.end(), centresPerNode, noNode);

        // Every other entry goes to its nearest centre, the earliest on ties, keeping list order
        // within each child list: a stable counting sort, with the centre of entry i kept at
        // scratch[i] and the sorted entries gathered in scratch[list.size() + i].
        const std::size_t restBegin = segment.begin + centresPerNode;
        std::array<std::size_t, centresPerNode> counts{};
        for (std::size_t i = restBegin; i < segment.end; ++i) {
            // Descriptor k starts at word k * dtype.
            const std::uint32_t* entry = &descriptors[static_cast<std::size_t>(list[i]) * dtype];
            std::uint32_t nearest = 0;
            // Only a strictly smaller distance replaces the best, so ties go to the earliest
            // centre.
            std::uint32_t best = infiniteDistance;
            for (std::uint32_t c = 0; c < centresPerNode; ++c) {
                const std::uint32_t d = distance(entry, &descriptors[static_cast<std::size_t>(centres[c]) * dtype]);
                if (d < best) {
                    best = d;
                    nearest = c;
                }
            }
            scratch[i] = nearest;
            ++counts[nearest];
        }
        std::array<std::size_t, centresPerNode> starts{};
        std::size_t next = restBegin;
        // Child lists are laid out in centre order, starting after the centres. Example: counts
        // {2, 0, 3, 1} with restBegin 10 give starts {10, 12, 12, 15}.
        for (std::uint32_t c = 0; c < centresPerNode; ++c) {
            starts[c] = next;
            next += counts[c];
        }
        std::array<std::size_t, centresPerNode> fill = starts;
        const std::size_t gathered = list.size();
        for (std::size_t i = restBegin; i < segment.end; ++i) {
            // Each entry goes to the next free place of its centre's range. Walking in list order
            // keeps the sort stable.
            scratch[gathered + fill[scratch[i]]++] = list[i];
        }
        std::copy(scratch.begin() + static_cast<std::ptrdiff_t>(gathered + restBegin),
                  scratch.begin() + static_cast<std::ptrdiff_t>(gathered + segment.end),
                  list.begin() + static_cast<std::ptrdiff_t>(restBegin));

        // Child blocks follow depth-first in centre order: the last pushed is written first.
        for (std::uint32_t c = centresPerNode; c-- > 0;) {
            // A centre with no entries keeps noNode in its child slot.
            if (counts[c] > 0) {
                // The child slot of centre c is the c-th word after the block's centres.
                pending.push_back({starts[c], starts[c] + counts[c], position + centresPerNode + c});
            }
        }
    }
    return static_cast<unsigned>(out.size());
}

// ---------------------------------------------------------------------------------------------
// Searching

void RandomForest::descend(unsigned tree, const std::uint32_t* query, unsigned& best, unsigned& d1,
                           unsigned& d2) const {
    // Descends one tree only. The TreeDescent gives the best descriptor index and the two best
    // distances.
    TreeDescent found;
    descend_trees(static_cast<unsigned>(dtype), forest.data(), tree, 1, descriptors.data(), query, &found);
    best = found.best;
    d1 = found.d1;
    d2 = found.d2;
}

namespace {

// The ratio test of a descent's two best distances; 0 / 0 is not a number and passes.
bool passesRatio(unsigned d1, unsigned d2, float ratio) {
    // Example: d1 30 and d2 50 at ratio 0.8 give 0.6 and pass. A nonzero d1 over a zero d2 gives
    // infinity and fails.
    return !(static_cast<float>(d1) / static_cast<float>(d2) > ratio);
}

}  // namespace

// `index` and `dist` are written only when the ratio test passes.
bool RandomForest::searchTree(unsigned tree, const std::uint32_t* query, float ratio, unsigned& index,
                              unsigned& dist) const {
    unsigned best, d1, d2;
    descend(tree, query, best, d1, d2);
    if (!passesRatio(d1, d2, ratio)) {
        return false;
    }
    index = best;
    dist = d1;
    return true;
}

void RandomForest::searchTrees(const std::uint32_t* query, unsigned firstTree, unsigned count, float ratio,
                               unsigned* indices, unsigned* dists) const {
    // `count` may not exceed kTreesPerDescent, since the results land in this fixed array.
    std::array<TreeDescent, kTreesPerDescent> found;
    descend_trees(static_cast<unsigned>(dtype), forest.data(), firstTree, count, descriptors.data(), query,
                  found.data());
    for (unsigned i = 0; i < count; ++i) {
        // A tree whose descent fails the ratio test yields noNode, but its best distance is still
        // reported.
        indices[i] = passesRatio(found[i].d1, found[i].d2, ratio) ? found[i].best : noNode;
        dists[i] = found[i].d1;
    }
}

void RandomForest::random_tree_search(unsigned tree, const std::vector<unsigned>& query, unsigned queryIndex,
                                      unsigned& index, unsigned& dist, float ratio) const {
    const std::size_t words = static_cast<std::size_t>(dtype);
    // The query must hold every word of descriptor `queryIndex`. Example: with 8 words, index 2
    // needs at least 24 words.
    if (descriptors.empty() || tree >= treeCount() || (static_cast<std::size_t>(queryIndex) + 1) * words > query.size() ||
        !searchTree(tree, &query[queryIndex * words], ratio, index, dist)) {
        // Every rejection, whether from bad arguments or a failed ratio test, reads the same.
        index = noNode;
        dist = rejectedDistance;
    }
}

unsigned RandomForest::imageOf(unsigned index) const {
    // The image whose running end is the first to exceed `index`. Example: split {5, 12} maps
    // index 4 to image 0, and indices 5 and 11 to image 1.
    return static_cast<unsigned>(std::upper_bound(descriptors_split.begin(), descriptors_split.end(), index) -
                                 descriptors_split.begin());
}

unsigned RandomForest::treesUsed(unsigned maxTrees) const {
    // 0 means every tree, and larger values are cut down to the tree count.
    return maxTrees == 0 ? treeCount() : std::min(maxTrees, treeCount());
}

void RandomForest::classify(const std::vector<unsigned>& query, std::vector<unsigned>& votes,
                            unsigned maxTrees) const {
    if (descriptors.empty()) {
        return;
    }
    // resize keeps counts already present, so votes add up across calls.
    votes.resize(descriptors_split.size(), 0);
    const std::size_t words = static_cast<std::size_t>(dtype);
    // Trailing words that do not make a whole descriptor are ignored.
    const std::size_t queries = query.size() / words;
    const unsigned trees = treesUsed(maxTrees);
    std::array<unsigned, kTreesPerDescent> indices;
    std::array<unsigned, kTreesPerDescent> dists;
    // Counts only add up, so a query's trees are searched together.
    for (std::size_t q = 0; q < queries; ++q) {
        for (unsigned first = 0; first < trees; first += kTreesPerDescent) {
            const unsigned count = std::min(kTreesPerDescent, trees - first);
            searchTrees(&query[q * words], first, count, classifyRatio, indices.data(), dists.data());
            for (unsigned i = 0; i < count; ++i) {
                if (indices[i] != noNode) {
                    // Each tree that passes the ratio test gives one vote to the image holding its
                    // best descriptor.
                    ++votes[imageOf(indices[i])];
                }
            }
        }
    }
}

std::vector<Match> RandomForest::matchAgainstTree(const std::vector<unsigned>& query, unsigned maxTrees, float ratio,
                                                  int maxDistance) const {
    std::vector<Match> result;
    match(query, result, static_cast<unsigned>(query.size() / static_cast<std::size_t>(dtype)), maxTrees, ratio,
          maxDistance);
    return result;
}

void RandomForest::matchAgainstTree(const std::vector<unsigned>& query, unsigned maxTrees, float ratio,
                                    int maxDistance, std::vector<Match>& out) const {
    // Same as the returning overload, but reuses the caller's vector; earlier contents are
    // dropped.
    out.clear();
    match(query, out, static_cast<unsigned>(query.size() / static_cast<std::size_t>(dtype)), maxTrees, ratio,
          maxDistance);
}

void RandomForest::match(const std::vector<unsigned>& query, std::vector<Match>& out, unsigned queryCount,
                         unsigned maxTrees, float ratio, int maxDistance) const {
    // With no descriptors, `out` is left as it was.
    if (descriptors.empty()) {
        return;
    }
    const unsigned trees = treesUsed(maxTrees);
    // A query's candidates are gathered behind the matches kept so far, so the list never
    // grows past this and one allocation serves the call.
    out.reserve(out.size() + queryCount + trees);
    const float limit = static_cast<float>(maxDistance);
    std::array<unsigned, kTreesPerDescent> indices;
    std::array<unsigned, kTreesPerDescent> dists;
    // Keeps at most one match per query: candidates from the trees are gathered behind `first`,
    // cut back, and the best is appended only if it passes.
    for (unsigned q = 0; q < queryCount; ++q) {
        const std::size_t first = out.size();
        for (unsigned firstTree = 0; firstTree < trees; firstTree += kTreesPerDescent) {
            const unsigned count = std::min(kTreesPerDescent, trees - firstTree);
            searchTrees(&query[static_cast<std::size_t>(q) * dtype], firstTree, count, ratio, indices.data(),
                        dists.data());
            for (unsigned i = 0; i < count; ++i) {
                if (indices[i] != noNode) {
                    // Each tree that passes the ratio test contributes its best descriptor's
                    // image, the query number and the distance.
                    out.push_back(Match{static_cast<int>(imageOf(indices[i])), static_cast<int>(q),
                                        static_cast<float>(dists[i]), std::numeric_limits<float>::max()});
                }
            }
        }
        // No tree passed its ratio test, so the query gets no match.
        if (out.size() == first) {
            continue;
        }
        const auto begin = out.begin() + static_cast<std::ptrdiff_t>(first);
        // Sorted by distance, so the best candidate comes first.
        std::sort(begin, out.end(), [](const Match& a, const Match& b) {
            return a.distance < b.distance || (a.distance == b.distance && a.queryIdx < b.queryIdx);
        });
        const auto end =
            std::unique(begin, out.end(), [](const Match& a, const Match& b) { return a.queryIdx == b.queryIdx; });
        const Match best = *begin;
        const bool several = end - begin >= 2;
        const float second = several ? begin[1].distance : 0.0f;
        out.resize(first);
        // The best candidate must be within maxDistance, which is compared as a float.
        if (best.distance > limit) {
            continue;
        }
        if (several && best.distance / second > ratio) {
            continue;
        }
        out.push_back(best);
    }
}

// ---------------------------------------------------------------------------------------------
// Adding images

void RandomForest::add_images(const std::vector<std::vector<unsigned>>& images, long ownerId) {
    // Passes pointers rather than copies, and lets addImages use the thread pool.
    std::vector<const std::vector<unsigned>*> list;
    list.reserve(images.size());
    for (const std::vector<unsigned>& image : images) {
        list.push_back(&image);
    }
    addImages(list, ownerId, true);
}

void RandomForest::add_image(const std::vector<unsigned>& image) {
    // A single image is inserted on this thread, with no owner (-1).
    addImages({&image}, -1, false);
}

void RandomForest::addImages(const std::vector<const std::vector<unsigned>*>& images, long ownerId, bool pooled) {
    const std::size_t words = static_cast<std::size_t>(dtype);
    // The sizes are recorded so that the catch below can roll back to them.
    const std::size_t storedWords = descriptors.size();
    const std::size_t storedImages = descriptors_split.size();
    // Index of the first descriptor this call adds; insertion starts here.
    const unsigned firstNew = descriptorCount();
    try {
        for (const std::vector<unsigned>* image : images) {
            const std::size_t count = image->size() / words;
            // Only whole descriptors: a partial one would shift every later descriptor's words.
            descriptors.insert(descriptors.end(), image->begin(),
                               image->begin() + static_cast<std::ptrdiff_t>(count * words));
            // The running count after this image. An image with no whole descriptor repeats the
            // previous count.
            descriptors_split.push_back(descriptorCount() + static_cast<unsigned>(count));
        }
        // Up to rebuildLimit images, all trees are rebuilt from every descriptor with the current
        // tree count. If no images exist, the empty form is kept.
        if (descriptors_split.size() <= rebuildLimit) {
            if (!descriptors_split.empty()) {
                random_forest_initialization(descriptorCount(), treeCount());
            }
            return;
        }
        // Past the limit with nothing added, nothing needs inserting.
        if (images.empty()) {
            return;
        }

        // Insertion works on the node lists, so they are rebuilt from the flat form first.
        array2tree();
        const unsigned end = descriptorCount();
        const unsigned trees = treeCount();
        // Each tree draws from a stream of its own, seeded here in tree order: the trees come
        // out the same whichever thread fills them and in whatever order.
        std::vector<std::uint32_t> seeds(trees);
        for (std::uint32_t& seed : seeds) {
            // Drawn on this thread, so the seeds come from the shared source in a fixed order.
            seed = static_cast<std::uint32_t>(OXRandGen::draw());
        }
        ThreadPool* pool = nullptr;
        if (pooled) {
            pool = &cmp::ComputeEngine::get_instance().getThreadPool();
            // On the priority-0 worker the tasks would wait behind this very call.
            if (pool->isWorkerOf(TaskPriority::High)) {
                pool = nullptr;
            }
        }

        std::vector<std::future<void>> tasks(trees);
        std::exception_ptr failure;
        if (pool != nullptr) {
            // Stops queueing after the first refusal. Those trees keep invalid futures, and the
            // error is rethrown once the queued tasks are done.
            for (unsigned t = 0; t < trees && !failure; ++t) {
                try {
                    tasks[t] = pool->enqueue(TaskPriority::High, 0, ownerId, [this, firstNew, end, t, seed = seeds[t]] {
                        random_tree_add_image(firstNew, end, t, seed);
                    });
                } catch (...) {
                    failure = std::current_exception();
                }
            }
        }
        // Every queued task is waited for before anything is restored or written back: the
        // tasks work on the pointer form.
        std::vector<bool> inserted(trees, false);
        for (unsigned t = 0; t < trees; ++t) {
            if (!tasks[t].valid()) {
                continue;
            }
            try {
                tasks[t].get();
                inserted[t] = true;
            } catch (const std::future_error&) {
                // Dropped unrun by a stopping pool (a broken promise); filled below.
            } catch (...) {
                if (!failure) {
                    failure = std::current_exception();
                }
                // A task that threw is marked inserted, so the sequential pass does not repeat it.
                inserted[t] = true;
            }
        }
        if (failure) {
            std::rethrow_exception(failure);
        }
        // Trees the pool refused or dropped, or all of them when there is no pool to use.
        for (unsigned t = 0; t < trees; ++t) {
            if (!inserted[t]) {
                // Same seed as the task would have used, so the tree comes out the same.
                random_tree_add_image(firstNew, end, t, seeds[t]);
            }
        }
        // Written back only after every tree has taken the new descriptors.
        tree2array();
    } catch (...) {
        // The array is written only when every tree is complete; the pointer form may be half
        // changed and is made afresh by the next insertion.
        descriptors.resize(storedWords);
        descriptors_split.resize(storedImages);
        throw;
    }
}

void RandomForest::random_tree_add_image(unsigned first, unsigned end, unsigned tree, std::uint32_t seed) {
    // The binding makes this tree's draws (drawUpTo below) come from the stream seeded by `seed`.
    RandomStream random(seed);
    const RandomStream::Binding binding(random);
    const std::size_t words = static_cast<std::size_t>(dtype);
    std::vector<TreeNode>& nodes = pointerForm[tree];
    // Among a node's first `count` children, picks the one whose descriptor is nearest; ties go to
    // the earliest child.
    auto nearestOf = [this, words, &nodes](std::uint32_t parent, std::size_t count, const std::uint32_t* descriptor) {
        std::size_t nearest = 0;
        std::uint32_t best = infiniteDistance;
        for (std::size_t c = 0; c < count; ++c) {
            const std::uint32_t child = nodes[parent].children[c];
            const std::uint32_t d =
                distance(descriptor, &descriptors[static_cast<std::size_t>(nodes[child].index) * words]);
            if (d < best) {
                best = d;
                nearest = c;
            }
        }
        return nearest;
    };
    // A node whose children are all childless is a leaf block, where a new entry is attached.
    auto hasGrandchildren = [&nodes](std::uint32_t parent) {
        const TreeNode& node = nodes[parent];
        for (std::uint32_t c = 0; c < node.childCount; ++c) {
            if (nodes[node.children[c]].childCount > 0) {
                return true;
            }
        }
        return false;
    };

    for (unsigned a = first; a < end; ++a) {
        const std::uint32_t* descriptor = &descriptors[static_cast<std::size_t>(a) * words];
        std::uint32_t node = 0;
        while (hasGrandchildren(node)) {
            // Descends through the nearest centre until it reaches a leaf block. Node 0 is the
            // root, which has no descriptor of its own.
            node = nodes[node].children[nearestOf(node, nodes[node].childCount, descriptor)];
        }
        const auto made = static_cast<std::uint32_t>(nodes.size());
        nodes.push_back(TreeNode{a, 0, {}});
        // Taken after the push_back, because growing `nodes` may move its elements.
        TreeNode& leaf = nodes[node];
        leaf.children[leaf.childCount++] = made;
        // Each insertion adds one child and a full leaf is split at once, so a leaf exceeds
        // maxLeafSize by one child at most.
        if (leaf.childCount > maxLeafSize) {
            // A full leaf becomes an internal block: four of its entries at random as centres,
            // the others under their nearest centre.
            for (std::uint32_t i = 0; i + 1 < leaf.childCount; ++i) {
                const unsigned r = drawUpTo(leaf.childCount - 1 - i);
                if (r != 0) {
                    std::swap(leaf.children[i], leaf.children[i + r]);
                }
            }
            while (leaf.childCount > centresPerNode) {
                // Each extra child is detached from the end and hung under its nearest remaining
                // centre. The centres themselves become nodes with children.
                const std::uint32_t last = leaf.children[--leaf.childCount];
                const std::uint32_t* lastDescriptor = &descriptors[static_cast<std::size_t>(nodes[last].index) * words];
                TreeNode& centre = nodes[leaf.children[nearestOf(node, centresPerNode, lastDescriptor)]];
                centre.children[centre.childCount++] = last;
            }
        }
    }
}

void RandomForest::array2tree() {
    const unsigned trees = treeCount();
    // One node list per tree, each with an empty root at node 0.
    pointerForm.resize(trees);
    for (unsigned t = 0; t < trees; ++t) {
        std::vector<TreeNode>& nodes = pointerForm[t];
        nodes.clear();
        nodes.push_back(TreeNode{});
        // An empty forest holds only the `trees` offset words, so its roots stay empty.
        if (forest.size() > trees) {
            build_tree(forest[t], nodes);
        }
    }
}

// Converts one flat tree into nodes with an explicit stack of (block offset, parent node) pairs.
// Leaf entries become childless children of their parent. An internal block's centres become
// children, and the centres' child blocks are pushed with the centre nodes as their parents.
void RandomForest::build_tree(unsigned position, std::vector<TreeNode>& nodes) {
    pendingBlocks.clear();
    pendingBlocks.emplace_back(position, 0);
    const auto addChild = [&nodes](std::uint32_t parent, std::uint32_t index) {
        // Appends first and takes the parent reference afterwards, since the push may move the
        // nodes.
        const auto made = static_cast<std::uint32_t>(nodes.size());
        nodes.push_back(TreeNode{index, 0, {}});
        TreeNode& node = nodes[parent];
        node.children[node.childCount++] = made;
        return made;
    };
    while (!pendingBlocks.empty()) {
        const auto [o, parent] = pendingBlocks.back();
        pendingBlocks.pop_back();
        const std::uint32_t head = forest[o];
        if (isLeafHeader(head)) {
            const unsigned n = leafSize(head);
            addChild(parent, head & kEntryMask);
            for (unsigned e = 1; e < n; ++e) {
                addChild(parent, forest[o + e]);
            }
            continue;
        }
        for (std::uint32_t c = 0; c < centresPerNode; ++c) {
            const std::uint32_t centre = addChild(parent, forest[o + c]);
            const std::uint32_t child = forest[o + centresPerNode + c];
            // A centre without a child block stays childless.
            if (child != noNode) {
                pendingBlocks.emplace_back(child, centre);
            }
        }
    }
}

void RandomForest::tree2array() {
    // The tree count comes from the node lists, not from the old array.
    const auto trees = static_cast<unsigned>(pointerForm.size());
    forest.assign(trees, noNode);
    if (trees == 0) {
        return;
    }
    // Without descriptors, the empty form is written: only the tree count and noNode.
    if (descriptors.empty()) {
        forest[0] = trees;
        return;
    }
    for (unsigned t = 0; t < trees; ++t) {
        // Each tree's top block starts at the current end.
        forest[t] = static_cast<unsigned>(forest.size());
        build_array(pointerForm[t]);
    }
}

void RandomForest::build_array(const std::vector<TreeNode>& nodes) {
    // True when every child is childless: such a node is written as a leaf, and an empty node
    // counts as one too.
    const auto isLeafBlock = [&nodes](const TreeNode& n) {
        for (std::uint32_t c = 0; c < n.childCount; ++c) {
            if (nodes[n.children[c]].childCount > 0) {
                return false;
            }
        }
        return true;
    };
    pendingWrites.clear();
    // Writes node `at`'s block at the end of the array; an internal one is finished by the loop.
    const auto write = [&](std::uint32_t at) {
        const TreeNode& n = nodes[at];
        // A childless node writes nothing, so its parent's slot stays noNode.
        if (n.childCount == 0) {
            return;
        }
        if (isLeafBlock(n)) {
            forest.push_back(leafHeader(n.childCount, nodes[n.children[0]].index));
            for (std::uint32_t e = 1; e < n.childCount; ++e) {
                forest.push_back(nodes[n.children[e]].index);
            }
            return;
        }
        // Child slots start as noNode and are patched by the loop below as each child block is
        // written.
        const std::size_t block = forest.size();
        for (std::uint32_t c = 0; c < n.childCount; ++c) {
            forest.push_back(nodes[n.children[c]].index);
        }
        forest.insert(forest.end(), n.childCount, noNode);
        pendingWrites.push_back({at, block, 0});
    };

    write(0);
    while (!pendingWrites.empty()) {
        PendingWrite& frame = pendingWrites.back();
        const TreeNode& n = nodes[frame.node];
        // Childless children are skipped, since they have no block to write.
        while (frame.next < n.childCount && nodes[n.children[frame.next]].childCount == 0) {
            ++frame.next;
        }
        if (frame.next == n.childCount) {
            pendingWrites.pop_back();
            continue;
        }
        const std::uint32_t c = frame.next++;
        // Patches the slot with the position the child block is about to take.
        forest[frame.block + n.childCount + c] = static_cast<unsigned>(forest.size());
        write(n.children[c]);  // may add a frame: `frame` is not used after this
    }
}

// ---------------------------------------------------------------------------------------------
// Checking

bool RandomForest::treesAreSound(const std::vector<unsigned>& forest, unsigned descriptorCount) {
    // Checks that a flat forest can be walked without leaving the array, revisiting a block or
    // naming a descriptor that does not exist. It recognises the empty form exactly.
    if (forest.empty()) {
        return true;
    }
    const std::size_t size = forest.size();
    // In both forms the first word equals the tree count: it is the empty form's count, or the
    // first top block's offset.
    const std::uint32_t trees = forest[0];
    if (trees == 0 || trees > size) {
        return false;
    }
    if (descriptorCount == 0) {
        // An empty forest must hold exactly the count word followed by noNode.
        return size == trees && std::all_of(forest.begin() + 1, forest.end(), [](unsigned w) { return w == noNode; });
    }

    // Every block is reached once at most, so sharing blocks cannot make the walk exponential,
    // and each child lies after its parent's words, so no walk comes back round.
    std::vector<unsigned char> reached(size, 0);
    std::vector<std::uint32_t> pending;
    for (std::uint32_t t = 0; t < trees; ++t) {
        // A top block may not overlap the offset words.
        if (forest[t] < trees) {
            return false;
        }
        pending.push_back(forest[t]);
        while (!pending.empty()) {
            const std::uint32_t o = pending.back();
            pending.pop_back();
            // `reached` is shared by all trees, so no block may be reached twice, even from two
            // trees.
            if (o >= size || reached[o]) {
                return false;
            }
            reached[o] = 1;
            const std::uint32_t head = forest[o];
            if (isLeafHeader(head)) {
                const unsigned n = leafSize(head);
                // The whole leaf must fit in the array, and every entry must name a stored
                // descriptor.
                if (static_cast<std::size_t>(o) + n > size || (head & kEntryMask) >= descriptorCount) {
                    return false;
                }
                for (unsigned e = 1; e < n; ++e) {
                    if (forest[o + e] >= descriptorCount) {
                        return false;
                    }
                }
                continue;
            }
            // An internal block takes centresPerNode centre words plus as many child slots.
            const std::size_t after = static_cast<std::size_t>(o) + 2 * centresPerNode;
            if (after > size) {
                return false;
            }
            for (std::uint32_t c = 0; c < centresPerNode; ++c) {
                if (forest[o + c] >= descriptorCount) {
                    return false;
                }
                const std::uint32_t child = forest[o + centresPerNode + c];
                if (child == noNode) {
                    continue;
                }
                // A child lying at or before its parent's end would allow cycles, so it is
                // rejected.
                if (child < after) {
                    return false;
                }
                pending.push_back(child);
            }
        }
    }
    return true;
}

bool RandomForest::isSound(dType type, Distance dist, const std::vector<unsigned>& trees,
                           const std::vector<unsigned>& store, const std::vector<unsigned>& split) {
    // The distance must be the kernel that setType would choose for this type.
    Distance expected = &cmp::hamming_distance_512;
    if (type == 8) {
        expected = &cmp::hamming_distance_256;
    } else if (type != 16) {
        return false;
    }
    // Running counts must not decrease; an image without descriptors repeats the previous count.
    if (dist != expected || !std::is_sorted(split.begin(), split.end())) {
        return false;
    }
    const unsigned count = split.empty() ? 0u : split.back();
    // Computed in 64 bits so that a large count cannot wrap around. Example: type 8 with split {5,
    // 12} needs exactly 96 words.
    if (static_cast<std::uint64_t>(count) * static_cast<std::uint64_t>(type) != store.size()) {
        return false;
    }
    return treesAreSound(trees, count);
}

bool RandomForest::isSound() const {
    // Checks the members as they stand.
    return isSound(dtype, distance, forest, descriptors, descriptors_split);
}

// ---------------------------------------------------------------------------------------------
// Record

void RandomForest::toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const {
    // Each member is stored under its own name, so fromCompositeData reads them by the same keys.
    Variant::Convert<std::vector<unsigned>>::VfromT(forest, composite["forest"], cache);
    Variant::Convert<std::vector<unsigned>>::VfromT(descriptors, composite["descriptors"], cache);
    Variant::Convert<std::vector<unsigned>>::VfromT(descriptors_split, composite["descriptors_split"], cache);
}

// Encodes the three vectors only. The type and tree settings are not written here.
void RandomForest::writeMembers(MemberEncoder& out) const {
    out.put("descriptors", descriptors);
    out.put("descriptors_split", descriptors_split);
    out.put("forest", forest);
}

void RandomForest::fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) {
    // Read beside the members, so that a record that does not fit leaves the forest as it was.
    auto take = [&composite, &cache](const char* key, std::vector<unsigned>& read) {
        // A missing key returns false, so the member keeps its current value.
        const auto member = composite.find(key);
        if (member == composite.end()) {
            return false;
        }
        Variant::Convert<std::vector<unsigned>>::TfromV(member->second, read, cache);
        // Each member read is removed from the record.
        composite.erase(member);
        return true;
    };
    std::vector<unsigned> readForest, readDescriptors, readSplit;
    const bool hasForest = take("forest", readForest);
    const bool hasDescriptors = take("descriptors", readDescriptors);
    const bool hasSplit = take("descriptors_split", readSplit);
    // The check combines the values read with the members kept, under the forest's current type
    // and distance. Nothing is swapped in until the combination passes.
    if (!isSound(dtype, distance, hasForest ? readForest : forest, hasDescriptors ? readDescriptors : descriptors,
                 hasSplit ? readSplit : descriptors_split)) {
        throw std::runtime_error("RandomForest: stored trees do not fit their descriptors");
    }
    if (hasForest) {
        forest.swap(readForest);
    }
    if (hasDescriptors) {
        descriptors.swap(readDescriptors);
    }
    if (hasSplit) {
        descriptors_split.swap(readSplit);
    }
}

}  // namespace keldra
