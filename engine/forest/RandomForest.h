#pragma once

#include "engine/foundation/Match.h"
#include "engine/serialization/Serializable.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace keldra {

// Words of 32 bits per descriptor: 8 for 256-bit descriptors, 16 for 512-bit ones.
using dType = std::int32_t;

// An index of binary descriptors grouped into "images" (whatever an owner adds as one group: a
// target, a map point, a map). For a descriptor it finds a similar stored one without comparing
// it with all of them; it answers vote counts per image for a set of query descriptors
// (classify) and one best match per query descriptor (matchAgainstTree).
//
// The forest is a set of randomized trees, each holding every stored descriptor exactly once.
// An internal block takes four stored descriptors, drawn at random, as centres and hands every
// other descriptor of its subtree to the nearest centre (the earliest on ties); at most eight
// descriptors make a leaf block. A query descends each tree along the nearest centres, keeping
// the best and second-best distance seen, and passes the ratio test of the two.
//
// The trees live in one flat array of 32-bit words (forestArray()), which is what is searched
// and stored:
//   - positions 0 .. T-1: the position of each tree's top block; entry 0 is T, so word 0 is the
//     tree count. With no descriptors the other entries are noNode and nothing follows.
//   - internal block at o: o .. o+3 the centres' descriptor indices, o+4+i the position of
//     centre i's child block or noNode; child blocks follow depth-first in centre order.
//   - leaf block of n entries (1 .. 8) at o: 0x80000000 | (n-1) << 28 | the first entry, then
//     the other n-1 entries. A block's first word is a leaf header exactly when it is
//     0x80000000 or more, so descriptor indices stay below 2^28.
//
// Descriptors are stored as words, four bytes each, packed big-endian (the first byte most
// significant); stored and query descriptors must be packed alike.
//
// Up to the rebuild limit (1000 images for every owner), adding images rebuilds every tree at
// random; beyond it the new descriptors are inserted into the existing trees, one task per tree
// on the compute engine's priority-0 worker, through a pointer form of the trees.
//
// Trees are drawn from the engine's random source (OXRandGen) on the calling thread: from the
// owner's stream bound there (RandomStream), otherwise from the process-wide source, so two runs
// build the same forest from the same stream. Insertion gives every tree a stream of its own,
// seeded from the caller's in tree order, so the tasks' order does not matter.
//
// Forests from stored data are checked before they are taken (fromCompositeData, and for the
// collection forest operator>> and setDescriptors): a forest whose store holds descriptors is
// always sound, so searching never reads outside the arrays. Searching allocates nothing.
//
// No lock: owners serialise changes against each other and against queries; any number of
// queries may run at once.
class RandomForest : public Serializable {
public:
    static constexpr std::uint32_t centresPerNode = 4;
    static constexpr std::uint32_t maxLeafSize = 8;
    static constexpr std::uint32_t leafCountBits = 3;
    static constexpr std::uint32_t noNode = 0xFFFFFFFFu;
    static constexpr std::uint32_t leafFlag = 0x80000000u;
    static constexpr std::uint32_t infiniteDistance = 0xFFFFFFFFu;
    // The distance reported for a query no tree answers, and the ratio test of classify.
    static constexpr std::uint32_t rejectedDistance = 512;
    static constexpr float classifyRatio = 0.7f;

    // The pointer form of one tree, made while descriptors are inserted into existing trees: a
    // list of nodes whose children are positions in the same list. Node 0 is the tree's own
    // node, whose children are its top block's centres or entries; a centre's children are its
    // child block's centres or entries. A node is a leaf block exactly when none of its children
    // has children. A block holds at most maxLeafSize entries, one more while a full leaf takes
    // a descriptor before it is split.
    struct TreeNode {
        std::uint32_t index = noNode;
        std::uint32_t childCount = 0;
        std::array<std::uint32_t, maxLeafSize + 1> children{};
    };

    using Distance = std::uint32_t (*)(const std::uint32_t*, const std::uint32_t*);

    // An empty forest of `trees` trees. `dtype` must be 8 or 16 (std::invalid_argument).
    RandomForest(dType dtype, unsigned trees, unsigned rebuildLimit);
    ~RandomForest() override;
    // Copies the forest, not the insertion scratch.
    RandomForest(const RandomForest& other);
    RandomForest& operator=(const RandomForest& other);
    // Exchanges the whole contents of the two forests without copying them: a forest built aside
    // replaces an owner's in one step.
    void swap(RandomForest& other) noexcept;

    // Empties the forest and keeps its tree count (0 for a forest without an array).
    void reset(dType dtype, unsigned rebuildLimit);
    // Empties the forest and gives it `trees` trees.
    void reset(dType dtype, unsigned trees, unsigned rebuildLimit);

    // Appends the images (each its descriptors' words, `dtype` words a descriptor) and updates
    // the trees: rebuilt while the forest holds at most the rebuild limit of images (also for an
    // empty list), otherwise the new descriptors are inserted by one task per tree on the
    // compute engine's priority-0 worker with `ownerId` as the tasks' owner (-1 for none), and
    // waited for.
    //
    // The insertion never waits for itself and is never left half-done: called on the
    // priority-0 worker it inserts on the calling thread; a tree whose queued task is dropped
    // unrun (its owner stopped) is filled on the calling thread. When an insertion task throws,
    // or the pool refuses to queue one ("enqueue on stopped ThreadPool"), the images are taken
    // out of the store again, the trees stay as they were and the exception is passed on.
    //
    // Words past an image's last whole descriptor are not stored.
    void add_images(const std::vector<std::vector<unsigned>>& images, long ownerId);
    // The same for one image, entirely on the calling thread.
    void add_image(const std::vector<unsigned>& image);

    // Adds, for each of the first `maxTrees` trees (all when 0 or more than there are) and each
    // query descriptor (query.size() / dtype of them), one vote to the image of the descriptor
    // the tree search finds at ratio 0.7. `votes` is resized to the image count; entries it
    // already held keep their counts. With no descriptors stored `votes` is left alone.
    void classify(const std::vector<unsigned>& query, std::vector<unsigned>& votes, unsigned maxTrees) const;

    // One match per query descriptor that passes, in query order: the tree searches' candidates
    // by distance (then image), repeated images next to each other dropped; the best must lie
    // within `maxDistance`, and within `ratio` of the second candidate when there is one.
    // Field order: queryIdx holds the found image, trainIdx the query descriptor's index, then
    // the distance; ratio stays at the largest float.
    std::vector<Match> matchAgainstTree(const std::vector<unsigned>& query, unsigned maxTrees, float ratio,
                                        int maxDistance) const;
    // The same into `out`, which is replaced, its storage reused.
    void matchAgainstTree(const std::vector<unsigned>& query, unsigned maxTrees, float ratio, int maxDistance,
                          std::vector<Match>& out) const;

    // Searches tree `tree` for query descriptor `queryIndex` (words queryIndex * dtype on).
    // Passing the ratio test gives the nearest descriptor's index and distance; otherwise, and
    // for a tree or query descriptor that does not exist or an empty store, `index` is noNode
    // and `distance` 512.
    void random_tree_search(unsigned tree, const std::vector<unsigned>& query, unsigned queryIndex, unsigned& index,
                            unsigned& distance, float ratio) const;

    // Writes "forest", "descriptors" and "descriptors_split" as arrays of unsigned values; a
    // template pass writes the arrays without elements.
    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const override;
    // The same members, straight.
    void writeMembers(MemberEncoder& out) const override;
    // Reads the three keys that are present, removing them; absent ones keep the member. The
    // descriptor type is not stored: construct or reset the forest to the owner's type first.
    // Throws std::runtime_error, changing nothing, when the result would not be sound.
    void fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) override;

    unsigned treeCount() const { return forest.empty() ? 0u : forest[0]; }
    dType descriptorType() const { return dtype; }
    unsigned imageCount() const { return static_cast<unsigned>(descriptors_split.size()); }
    // Stored descriptors (the last count of descriptorsSplit()).
    unsigned descriptorCount() const { return descriptors_split.empty() ? 0u : descriptors_split.back(); }
    const std::vector<unsigned>& forestArray() const { return forest; }
    const std::vector<unsigned>& descriptorStore() const { return descriptors; }
    // Per image, the number of descriptors up to and including it.
    const std::vector<unsigned>& descriptorsSplit() const { return descriptors_split; }

    // Whether the forest may be searched: a descriptor type of 8 or 16 matching the distance
    // function, counts that never decrease, a store of exactly the counted descriptors, and
    // trees whose blocks lie inside the array, each child block after its parent and reached
    // once, with leaf counts that fit and descriptor indices below the count.
    bool isSound() const;

protected:
    // The trees of `forest` over `descriptorCount` descriptors, as isSound() checks them.
    // Linear in the array's length and iterative.
    static bool treesAreSound(const std::vector<unsigned>& forest, unsigned descriptorCount);
    // Counts that never decrease, a store of exactly the counted descriptors of `dtype` words
    // (8 or 16, the width `distance` reads) and sound trees over them.
    static bool isSound(dType dtype, Distance distance, const std::vector<unsigned>& forest,
                        const std::vector<unsigned>& descriptors, const std::vector<unsigned>& split);

    // Sets the descriptor type and its distance.
    void setType(dType type);
    // Builds every tree from scratch over descriptors 0 .. descriptorCount - 1 into `forest`.
    void random_forest_initialization(unsigned descriptorCount, unsigned trees);
    // Appends the blocks of one tree over `list` (reordered on the way) at the end of `out` and
    // returns the position after them. `scratch` is working memory.
    unsigned random_tree_creation(std::vector<unsigned>& list, std::vector<unsigned>& out,
                                  std::vector<unsigned>& scratch) const;

    // The two-best descent of tree `tree` for the descriptor at `query`: the nearest descriptor
    // met (`best`) and the best and second-best distances.
    void descend(unsigned tree, const std::uint32_t* query, unsigned& best, unsigned& d1, unsigned& d2) const;
    // The search of tree `tree` for the descriptor at `query`: true, with the nearest
    // descriptor's index and distance, when the two best distances pass the ratio test.
    bool searchTree(unsigned tree, const std::uint32_t* query, float ratio, unsigned& index, unsigned& dist) const;
    // The searches of trees `firstTree` .. `firstTree` + `count` - 1 (count at most
    // kTreesPerDescent, 16) for the descriptor at `query`, walked side by side: entry i of
    // `indices` is tree firstTree + i's nearest descriptor when the ratio test passes, else noNode,
    // with its distance in `dists`. The store must hold descriptors.
    void searchTrees(const std::uint32_t* query, unsigned firstTree, unsigned count, float ratio, unsigned* indices,
                     unsigned* dists) const;
    // The image holding descriptor `index`.
    unsigned imageOf(unsigned index) const;
    // The number of trees a query of at most `maxTrees` trees uses (all for 0).
    unsigned treesUsed(unsigned maxTrees) const;
    void match(const std::vector<unsigned>& query, std::vector<Match>& out, unsigned queryCount, unsigned maxTrees,
               float ratio, int maxDistance) const;

    // Appends the images to the store and updates the trees; `pooled` inserts by pool tasks.
    void addImages(const std::vector<const std::vector<unsigned>*>& images, long ownerId, bool pooled);
    // Inserts descriptors `first` .. `end` - 1 into tree `tree` of the pointer form, drawing from
    // a stream seeded with `seed`.
    void random_tree_add_image(unsigned first, unsigned end, unsigned tree, std::uint32_t seed);
    // Array to pointer form (`pointerForm`) and back.
    void array2tree();
    void build_tree(unsigned position, std::vector<TreeNode>& nodes);
    void tree2array();
    void build_array(const std::vector<TreeNode>& nodes);

    dType dtype = 16;
    unsigned rebuildLimit = 1000;
    Distance distance = nullptr;
    std::vector<unsigned> forest;
    std::vector<unsigned> descriptors;
    std::vector<unsigned> descriptors_split;
    // One node list per tree while descriptors are inserted; the lists keep their storage for
    // the next insertion, so that an owner that rebuilds its forest again and again allocates
    // nothing for it once warm. Not part of the forest's value: a copy starts without it.
    std::vector<std::vector<TreeNode>> pointerForm;
    // Blocks still to convert, and blocks still to write, of build_tree and build_array.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pendingBlocks;
    struct PendingWrite {
        std::uint32_t node;
        std::size_t block;
        std::uint32_t next;
    };
    std::vector<PendingWrite> pendingWrites;
};

}  // namespace keldra
