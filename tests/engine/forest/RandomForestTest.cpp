/*
 * Tests RandomForest, whose trees live in one flat array. A root table comes first, and its word 0
 * is both the tree count and tree 0's start. Blocks follow depth-first: a leaf is a header word
 * with 1 to 8 entries, and an internal block has four centres then four child slots. Adding images
 * rebuilds every tree until the image limit (1000 here) is reached and inserts into the existing
 * trees after that. The tests cover that switch, searching by votes and one-tree two-best
 * descents, matching, pool insertion and its failures, stack depth, and serialization. OXRandGen
 * is seeded before each build so that trees come out the same every run.
 */
#include "engine/forest/RandomForest.h"

#include "engine/compute/ComputeEngine.h"
#include "engine/compute/kernels/Hamming.h"
#include "engine/compute/kernels/VectorTargets.h"
#include "engine/compute/pool/ThreadPool.h"
#include "engine/foundation/OXRandGen.h"
#include "engine/serialization/BinaryInputStream.h"
#include "engine/serialization/BinaryOutputStream.h"
#include "engine/serialization/SerializerCache.h"
#include "engine/serialization/Variant.h"
#include "tests/engine/forest/ForestTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/Gate.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <bitset>
#include <chrono>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <numeric>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace keldra {
namespace {

using test::layoutFault;
using test::oneDescriptorImages;
using test::randomDescriptors;
using test::topBlocks;

// Decodes a leaf block: bits 28 to 30 of the header plus one give the entry count, the low 28 bits
// hold the first entry, and the rest follow. It sorts the entries so that comparisons do not
// depend on their order.
std::vector<unsigned> sortedEntries(const std::vector<unsigned>& a, unsigned block) {
    const unsigned n = ((a[block] >> 28) & 7u) + 1;
    std::vector<unsigned> entries{a[block] & 0x0FFFFFFFu};
    entries.insert(entries.end(), a.begin() + block + 1, a.begin() + block + n);
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Reaches the protected block building, to write one tree over a chosen list.
class LayoutProbe : public RandomForest {
public:
    // One tree over 8-word descriptors; only used to call the protected tree builder directly.
    LayoutProbe() : RandomForest(8, 1, 1000) {}
    std::vector<unsigned> blocksOver(std::vector<unsigned> list) {
        std::vector<unsigned> out, scratch;
        // The builder returns the offset after its last block; written into an empty array, that
        // must equal the array's length.
        const unsigned end = random_tree_creation(list, out, scratch);
        EXPECT_EQ(end, out.size());
        return out;
    }
};

TEST(RandomForestLayout, EightDescriptorsMakeOneLeafPerTreeAndANinthAnInternalTopBlock) {
    OXRandGen::seed(7);
    std::mt19937 random(1);
    RandomForest forest(8, 3, 1000);
    forest.add_images({randomDescriptors(8, 8, random)}, -1);
    const std::vector<unsigned>& a = forest.forestArray();
    // Eight descriptors fit one leaf per tree: 3 table words plus 3 leaves of 8 words each.
    ASSERT_EQ(a.size(), 3u + 3u * 8u);
    for (unsigned t = 0; t < 3; ++t) {
        EXPECT_EQ(a[t], 3u + 8u * t);
        // All three count bits set means a count of 7 + 1 = 8 entries.
        EXPECT_EQ(a[a[t]] & 0xF0000000u, 0xF0000000u) << "a leaf of eight";
        EXPECT_EQ(sortedEntries(a, a[t]), (std::vector<unsigned>{0, 1, 2, 3, 4, 5, 6, 7}));
    }

    // A ninth image is still below the limit, so every tree is rebuilt with an internal top block.
    forest.add_images({randomDescriptors(1, 8, random)}, -1);
    EXPECT_EQ(layoutFault(forest), "");
    for (unsigned t = 0; t < 3; ++t) {
        const unsigned top = forest.forestArray()[t];
        EXPECT_LT(forest.forestArray()[top], RandomForest::leafFlag) << "four centres on top";
        unsigned below = 0;
        for (unsigned c = 0; c < 4; ++c) {
            const unsigned child = forest.forestArray()[top + 4 + c];
            if (child != RandomForest::noNode) {
                // Adds up the entry counts of the leaves under the four centres; with 9
                // descriptors, the 5 that are not centres must all be there.
                below += ((forest.forestArray()[child] >> 28) & 7u) + 1;
            }
        }
        EXPECT_EQ(below, 5u) << "the other five under the centres";
    }
}

TEST(RandomForestLayout, ALeafHoldsItsListInOrderBehindTheHeader) {
    std::mt19937 random(2);
    LayoutProbe probe;
    probe.add_image(randomDescriptors(8, 8, random));
    // Worked: for {5, 1, 7}, header 0xA0000005 has count bits 2, giving 3 entries with first entry
    // 5, and then 1 and 7 follow in list order. For {3}, 0x80000003 holds one entry. An empty list
    // writes no words.
    EXPECT_EQ(probe.blocksOver({5, 1, 7}), (std::vector<unsigned>{0xA0000005u, 1, 7}));
    EXPECT_EQ(probe.blocksOver({3}), (std::vector<unsigned>{0x80000003u}));
    EXPECT_EQ(probe.blocksOver({}), (std::vector<unsigned>{}));
}

TEST(RandomForestLayout, IdenticalDescriptorsChainDownTheFirstCentre) {
    OXRandGen::seed(3);
    std::vector<unsigned> same;
    for (int i = 0; i < 20; ++i) {
        same.insert(same.end(), {1, 2, 3, 4, 5, 6, 7, 8});
    }
    RandomForest forest(8, 2, 1000);
    forest.add_images({same}, -1);
    ASSERT_EQ(layoutFault(forest), "");
    const std::vector<unsigned>& a = forest.forestArray();
    // Twenty identical descriptors make 32 words per tree: three internal blocks of 8 words that
    // take 4 each (12 in all) and a leaf of the remaining 8.
    ASSERT_EQ(a.size(), 2u + 2u * 32u);
    for (unsigned t = 0; t < 2; ++t) {
        const unsigned top = a[t];
        // Three internal blocks of four centres, each passing everything on to its first centre,
        // then a leaf of the last eight.
        for (unsigned level = 0; level < 3; ++level) {
            const unsigned o = top + 8 * level;
            EXPECT_LT(a[o], RandomForest::leafFlag);
            // All copies go to the first centre's child, which is the next block, and the other
            // three slots stay empty.
            EXPECT_EQ(a[o + 4], o + 8) << "level " << level;
            EXPECT_EQ(a[o + 5], RandomForest::noNode);
            EXPECT_EQ(a[o + 6], RandomForest::noNode);
            EXPECT_EQ(a[o + 7], RandomForest::noNode);
        }
        EXPECT_EQ(a[top + 24] & 0xF0000000u, 0xF0000000u);
    }
}

// Batches of images, each image given by its number of descriptors.
struct LayoutCase {
    const char* name;
    // The descriptor type doubles as the word count per descriptor, 8 or 16.
    dType type;
    unsigned trees;
    bool identical;
    std::vector<std::vector<int>> batches;
};

// `count` images of one descriptor each.
std::vector<int> ones(int count) {
    return std::vector<int>(static_cast<std::size_t>(count), 1);
}

TEST(RandomForestLayout, EveryTreeHoldsEveryDescriptorOnce) {
    const LayoutCase cases[] = {
        {"no images", 8, 4, false, {{}}},
        {"one descriptor", 8, 4, false, {{1}}},
        {"eight", 8, 4, false, {{8}}},
        {"nine", 8, 4, false, {{9}}},
        {"images without descriptors among others", 8, 3, false, {{0, 3, 0, 40}, {0}}},
        {"512-bit descriptors", 16, 16, false, {{100, 100, 100}}},
        {"identical descriptors", 8, 4, true, {{37}, {3}}},
        {"a thousand images rebuild, the next one inserts", 8, 4, false, {ones(1000), {1}}},
        {"inserted leaves split", 8, 4, false, {ones(1000), {50, 50, 50}, {7}}},
        {"identical descriptors inserted", 8, 2, true, {ones(1000), {40}}},
        {"past the limit at once: inserted into empty trees", 8, 4, false, {ones(1001)}},
        {"past the limit without descriptors", 8, 2, false, {std::vector<int>(1001, 0), {5}}},
    };
    // After every batch, the layout, soundness check, image and descriptor counts, store size and
    // tree count are all checked.
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        OXRandGen::seed(11);
        std::mt19937 random(5);
        const std::size_t words = static_cast<std::size_t>(c.type);
        RandomForest forest(c.type, c.trees, 1000);
        std::size_t images = 0, descriptors = 0;
        for (const std::vector<int>& batch : c.batches) {
            std::vector<std::vector<unsigned>> added;
            for (int count : batch) {
                if (c.identical) {
                    // Every word of an identical image is the same, so all its descriptors are
                    // equal.
                    added.emplace_back(static_cast<std::size_t>(count) * words, 0x5A5A5A5Au);
                } else {
                    added.push_back(randomDescriptors(static_cast<std::size_t>(count), words, random));
                }
                descriptors += static_cast<std::size_t>(count);
            }
            images += batch.size();
            forest.add_images(added, -1);
            EXPECT_EQ(layoutFault(forest), "");
            EXPECT_TRUE(forest.isSound());
            EXPECT_EQ(forest.imageCount(), images);
            EXPECT_EQ(forest.descriptorCount(), descriptors);
            EXPECT_EQ(forest.descriptorStore().size(), descriptors * words);
            EXPECT_EQ(forest.treeCount(), c.trees);
        }
    }
}

// 999 images and then 1 more reach the limit, which rebuilds every tree. An empty addition at the
// limit still rebuilds. The 1001st image is inserted and keeps the top blocks. An empty addition
// past the limit leaves the array unchanged.
TEST(RandomForestAdding, TheThousandthImageRebuildsAndTheThousandAndFirstInserts) {
    OXRandGen::seed(21);
    std::mt19937 random(6);
    RandomForest forest(8, 4, 1000);
    forest.add_images(oneDescriptorImages(randomDescriptors(999, 8, random), 8), -1);
    const auto before = topBlocks(forest);

    forest.add_images(oneDescriptorImages(randomDescriptors(1, 8, random), 8), -1);
    EXPECT_NE(topBlocks(forest), before) << "1000 images: every tree drawn anew";
    const auto rebuilt = topBlocks(forest);
    const std::vector<unsigned> atTheLimit = forest.forestArray();

    forest.add_images({}, -1);
    EXPECT_NE(forest.forestArray(), atTheLimit) << "an empty addition reshuffles up to the limit";
    const auto reshuffled = topBlocks(forest);

    forest.add_images(oneDescriptorImages(randomDescriptors(1, 8, random), 8), -1);
    EXPECT_EQ(topBlocks(forest), reshuffled) << "1001 images: inserted into the trees as they were";
    EXPECT_EQ(layoutFault(forest), "");
    const std::vector<unsigned> inserted = forest.forestArray();
    forest.add_images({}, -1);
    EXPECT_EQ(forest.forestArray(), inserted) << "past the limit an empty addition changes nothing";

    forest.add_image(randomDescriptors(1, 8, random));
    EXPECT_EQ(topBlocks(forest), reshuffled) << "add_image inserts too";
    EXPECT_EQ(forest.imageCount(), 1002u);
    EXPECT_EQ(layoutFault(forest), "");
    (void)rebuilt;
}

// Two 4-word images hold no whole descriptor, and the 13-word image holds one of 8 words with 5
// left over. The cumulative counts are therefore {0, 0, 1, 2} and the store holds 16 words.
TEST(RandomForestAdding, WordsPastTheLastWholeDescriptorAreNotStored) {
    std::mt19937 random(8);
    RandomForest forest(8, 2, 1000);
    // 4 + 4 words make no descriptor; the third image's descriptor is descriptor 0.
    const std::vector<unsigned> whole = randomDescriptors(1, 8, random);
    std::vector<unsigned> ragged = randomDescriptors(1, 8, random);
    ragged.resize(13);
    forest.add_images({{1, 2, 3, 4}, {5, 6, 7, 8}, whole, ragged}, -1);
    EXPECT_EQ(forest.descriptorsSplit(), (std::vector<unsigned>{0, 0, 1, 2}));
    EXPECT_EQ(forest.descriptorStore().size(), 16u);
    EXPECT_TRUE(std::equal(whole.begin(), whole.end(), forest.descriptorStore().begin()));
    std::vector<unsigned> votes;
    forest.classify(whole, votes, 0);
    // One vote per tree for image 2, whose descriptor is the stored descriptor 0; the vote vector
    // has one slot per image.
    EXPECT_EQ(votes, (std::vector<unsigned>{0, 0, 2, 0}));
}

TEST(RandomForestAdding, RefusesDescriptorTypesOtherThanEightAndSixteen) {
    // Type 4 is refused by the constructor and 12 by reset. reset(8, 1000) keeps the 2 trees, and
    // reset(16, 5, 1000) leaves a root table of the count 5 followed by four empty trees.
    EXPECT_THROW(RandomForest(4, 1, 1000), std::invalid_argument);
    RandomForest forest(16, 2, 1000);
    EXPECT_THROW(forest.reset(12, 1000), std::invalid_argument);
    forest.reset(8, 1000);
    EXPECT_EQ(forest.descriptorType(), 8);
    EXPECT_EQ(forest.treeCount(), 2u);
    forest.reset(16, 5, 1000);
    EXPECT_EQ(forest.forestArray(), (std::vector<unsigned>{5, RandomForest::noNode, RandomForest::noNode,
                                                            RandomForest::noNode, RandomForest::noNode}));
}

// ---------------------------------------------------------------------------------------------
// Searching

struct ImagesOfFour {
    // 50 images of 4 random 8-word descriptors, built into `trees` trees.
    explicit ImagesOfFour(unsigned trees) : forest(8, trees, 1000) {
        OXRandGen::seed(31);
        std::mt19937 random(9);
        for (int i = 0; i < 50; ++i) {
            images.push_back(randomDescriptors(4, 8, random));
        }
        forest.add_images(images, -1);
    }
    RandomForest forest;
    std::vector<std::vector<unsigned>> images;
};

TEST(RandomForestSearch, AStoredDescriptorVotesOncePerTreeUsed) {
    const ImagesOfFour f(6);
    const struct {
        unsigned maxTrees;
        unsigned used;
    } cases[] = {{0, 6}, {1, 1}, {3, 3}, {6, 6}, {100, 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maxTrees);
        std::vector<unsigned> votes;
        f.forest.classify(f.images[7], votes, c.maxTrees);
        ASSERT_EQ(votes.size(), 50u);
        // Each of image 7's four descriptors votes once per tree used, and only for image 7.
        EXPECT_EQ(votes[7], 4 * c.used);
        EXPECT_EQ(std::accumulate(votes.begin(), votes.end(), 0u), 4 * c.used);
    }
}

// The 20-word query holds two whole descriptors: image 3's first and image 9's third. The last 4
// words are ignored. The vector grows to 50 slots, keeps the 5 and 2 already there, and adds 4
// votes each to images 3 and 9, for 15 in all.
TEST(RandomForestSearch, TwentyWordsOfTypeEightAreTwoQueriesAndVotesAddToTheVector) {
    const ImagesOfFour f(4);
    std::vector<unsigned> query(f.images[3].begin(), f.images[3].begin() + 8);
    query.insert(query.end(), f.images[9].begin() + 16, f.images[9].begin() + 24);
    query.insert(query.end(), f.images[12].begin(), f.images[12].begin() + 4);  // not a whole descriptor
    std::vector<unsigned> votes{5, 2};
    f.forest.classify(query, votes, 0);
    ASSERT_EQ(votes.size(), 50u);
    EXPECT_EQ(votes[0], 5u);
    EXPECT_EQ(votes[1], 2u);
    EXPECT_EQ(votes[3], 4u);
    EXPECT_EQ(votes[9], 4u);
    EXPECT_EQ(votes[12], 0u);
    EXPECT_EQ(std::accumulate(votes.begin(), votes.end(), 0u), 15u);
}

TEST(RandomForestSearch, SearchingAllocatesNothingAndMatchingOnlyItsResult) {
    const ImagesOfFour f(4);
    std::vector<unsigned> votes(50, 0);
    unsigned index = 0, distance = 0;
    long searching = -1, matching = -1;
    std::vector<Match> matches;
    {
        ovrix::test::AllocationCounter counter;
        // Searches tree 2 for query descriptor 1 of image 7, which is stored descriptor 7 * 4 + 1
        // = 29.
        f.forest.random_tree_search(2, f.images[7], 1, index, distance, 0.7f);
        f.forest.classify(f.images[7], votes, 0);
        searching = counter.count();
    }
    {
        ovrix::test::AllocationCounter counter;
        matches = f.forest.matchAgainstTree(f.images[7], 0, 0.8f, 100);
        matching = counter.count();
    }
    EXPECT_EQ(searching, 0);
    EXPECT_EQ(index, 29u);
    EXPECT_EQ(votes[7], 16u);
    // Matching may allocate exactly once, for its returned vector.
    EXPECT_EQ(matching, 1);
    EXPECT_EQ(matches.size(), 4u);
}

TEST(RandomForestSearch, AnEmptyStoreLeavesTheVotesAlone) {
    RandomForest forest(8, 4, 1000);
    std::vector<unsigned> votes{3};
    forest.classify(std::vector<unsigned>(16, 1), votes, 0);
    EXPECT_EQ(votes, (std::vector<unsigned>{3}));
    // Images without descriptors leave the store empty, so classify must neither add votes nor
    // resize the vector.
    forest.add_images({{}, {}}, -1);  // images without descriptors: still nothing to search
    forest.classify(std::vector<unsigned>(16, 1), votes, 0);
    EXPECT_EQ(votes, (std::vector<unsigned>{3}));
    EXPECT_TRUE(forest.matchAgainstTree(std::vector<unsigned>(16, 1), 0, 1.0f, 512).empty());
}

// An 8-word descriptor whose set bits all lie in the low bits of word 0.
std::vector<unsigned> withBits(unsigned lowBits) {
    std::vector<unsigned> d(8, 0);
    d[0] = lowBits;
    return d;
}

TEST(RandomForestSearch, TheRatioTestAtItsEdges) {
    const std::vector<unsigned> zero = withBits(0);
    // The query lies 5 bits from both stored descriptors.
    const std::vector<unsigned> between = withBits(0x1F);
    const std::vector<unsigned> ten = withBits(0x3FF);
    // All 256 bits differ from zero, and with no second candidate the ratio test still passes.
    const std::vector<unsigned> far(8, 0xFFFFFFFFu);
    const struct {
        const char* name;
        std::vector<std::vector<unsigned>> stored;
        std::vector<unsigned> query;
        float ratio;
        bool passes;
        unsigned distance;
    } cases[] = {
        {"equal nearest distances fail at 0.7", {zero, ten}, between, 0.7f, false, 512},
        {"and pass at 1.0", {zero, ten}, between, 1.0f, true, 5},
        {"two zeros pass", {zero, zero}, zero, 0.7f, true, 0},
        {"a lone candidate passes at any distance", {zero}, far, 1e-6f, true, 256},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RandomForest forest(8, 1, 1000);
        forest.add_images(c.stored, -1);
        unsigned index = 77, distance = 77;
        forest.random_tree_search(0, c.query, 0, index, distance, c.ratio);
        if (c.passes) {
            EXPECT_LT(index, c.stored.size());
        } else {
            EXPECT_EQ(index, RandomForest::noNode);
        }
        // A rejected search reports 512 as its distance here, not the nearest distance it found.
        EXPECT_EQ(distance, c.distance);
    }
}

// The two-best descent read straight from the layout, distances counted bit by bit.
void descentByTheLayout(const RandomForest& forest, unsigned tree, const unsigned* query, unsigned& best,
                        unsigned& d1, unsigned& d2) {
    const std::vector<unsigned>& a = forest.forestArray();
    const std::size_t words = static_cast<std::size_t>(forest.descriptorType());
    const auto distanceTo = [&](unsigned index) {
        unsigned bits = 0;
        for (std::size_t w = 0; w < words; ++w) {
            bits += static_cast<unsigned>(std::bitset<32>(query[w] ^ forest.descriptorStore()[index * words + w]).count());
        }
        return bits;
    };
    best = 0;
    // Both distances start infinite, so the first candidate becomes the best.
    d1 = d2 = RandomForest::infiniteDistance;
    for (unsigned o = a[tree];;) {
        if (a[o] >= RandomForest::leafFlag) {
            const unsigned n = ((a[o] >> 28) & 7u) + 1;
            for (unsigned e = 0; e < n; ++e) {
                const unsigned entry = e == 0 ? a[o] & 0x0FFFFFFFu : a[o + e];
                const unsigned d = distanceTo(entry);
                if (d < d1) {
                    d2 = d1;
                    d1 = d;
                    best = entry;
                } else if (d < d2) {
                    d2 = d;
                }
            }
            return;
        }
        unsigned nearest = 0;
        for (unsigned c = 1; c < 4; ++c) {
            // Strict less-than keeps the earliest centre on a tie, which is the rule the compiled
            // descent must share.
            if (distanceTo(a[o + c]) < distanceTo(a[o + nearest])) {
                nearest = c;
            }
        }
        const unsigned m = distanceTo(a[o + nearest]);
        if (m < d1) {
            d2 = d1;
            d1 = m;
            best = a[o + nearest];
        } else if (m < d2) {
            d2 = m;
        }
        // An empty child slot ends the walk with only the centres seen so far.
        if (a[o + 4 + nearest] == RandomForest::noNode) {
            return;
        }
        o = a[o + 4 + nearest];
    }
}

// The descent counts bits inline, compiled once per instruction set. Each one, for both
// descriptor widths, on queries near stored descriptors and far from all (where distances tie
// often), finds in every tree what the layout read by hand gives, and passes the ratio test
// exactly when the two distances it gives do.
TEST(RandomForestSearch, EveryInstructionSetDescendsAsTheLayoutReads) {
    std::mt19937 random(31);
    for (const unsigned words : {8u, 16u}) {
        OXRandGen::seed(17);
        const std::vector<unsigned> stored = randomDescriptors(700, words, random);
        RandomForest forest(static_cast<dType>(words), 5, 1000);
        forest.add_images(oneDescriptorImages(stored, words), -1);
        std::vector<unsigned> query = randomDescriptors(100, words, random);
        for (unsigned q = 0; q < 200; ++q) {
            // Near queries are 200 stored descriptors with q % 60 random bit flips each, between 0
            // and 59. They follow 100 random queries.
            std::vector<unsigned> near(stored.begin() + q * 3 * words, stored.begin() + (q * 3 + 1) * words);
            for (unsigned f = 0; f < q % 60; ++f) {
                near[random() % words] ^= 1u << (random() % 32);
            }
            query.insert(query.end(), near.begin(), near.end());
        }
        const unsigned queries = static_cast<unsigned>(query.size() / words);
        for (const std::int64_t target : cmp::VectorTargets::available()) {
            SCOPED_TRACE(cmp::VectorTargets::name(target) + " words " + std::to_string(words));
            // Restricts the distance kernels to this target for the rest of the scope.
            const cmp::VectorTargets::Only only(target);
            int passed = 0;
            for (unsigned t = 0; t < forest.treeCount(); ++t) {
                for (unsigned q = 0; q < queries; ++q) {
                    unsigned best, d1, d2;
                    descentByTheLayout(forest, t, &query[q * words], best, d1, d2);
                    for (const float ratio : {0.7f, 1.0f}) {
                        unsigned index = 0, distance = 0;
                        forest.random_tree_search(t, query, q, index, distance, ratio);
                        // The ratio test fails when d1 / d2 exceeds the ratio; a failure must
                        // report noNode and rejectedDistance.
                        if (static_cast<float>(d1) / static_cast<float>(d2) > ratio) {
                            EXPECT_EQ(index, RandomForest::noNode) << t << " " << q;
                            EXPECT_EQ(distance, RandomForest::rejectedDistance) << t << " " << q;
                        } else {
                            ++passed;
                            EXPECT_EQ(index, best) << t << " " << q;
                            EXPECT_EQ(distance, d1) << t << " " << q;
                        }
                    }
                }
            }
            // Every search passes at 1.0; at 0.7 some near queries do, and far ones do not.
            EXPECT_GT(passed, static_cast<int>(forest.treeCount() * (queries + 30)));
            EXPECT_LT(passed, static_cast<int>(forest.treeCount() * 2 * queries));
        }
    }
}

TEST(RandomForestSearch, FindsNothingWhereThereIsNothingToSearch) {
    RandomForest empty(8, 2, 1000);
    unsigned index = 0, distance = 0;
    empty.random_tree_search(0, withBits(1), 0, index, distance, 1.0f);
    EXPECT_EQ(index, RandomForest::noNode);
    // An empty forest reports noNode and a distance of 512.
    EXPECT_EQ(distance, 512u);

    RandomForest forest(8, 2, 1000);
    forest.add_images({withBits(1)}, -1);
    // Tree 2 does not exist in a two-tree forest, and query descriptor 1 lies past the
    // one-descriptor query, so both give noNode.
    for (const auto& [tree, queryIndex] : {std::pair<unsigned, unsigned>{2, 0}, {0, 1}}) {
        index = distance = 0;
        forest.random_tree_search(tree, withBits(1), queryIndex, index, distance, 1.0f);
        EXPECT_EQ(index, RandomForest::noNode) << tree << " " << queryIndex;
    }
    forest.random_tree_search(1, withBits(1), 0, index, distance, 1.0f);
    EXPECT_EQ(index, 0u);
}

// ---------------------------------------------------------------------------------------------
// Matching

TEST(RandomForestMatching, FieldsCarryImageQueryAndDistance) {
    OXRandGen::seed(41);
    std::mt19937 random(10);
    const std::vector<unsigned> stored = randomDescriptors(300, 8, random);
    RandomForest forest(8, 4, 1000);
    forest.add_images(oneDescriptorImages(stored, 8), -1);

    std::vector<unsigned> query(stored.begin() + 10 * 8, stored.begin() + 11 * 8);
    query.insert(query.end(), stored.begin() + 250 * 8, stored.begin() + 251 * 8);
    const std::vector<unsigned> unrelated = randomDescriptors(1, 8, random);
    query.insert(query.end(), unrelated.begin(), unrelated.end());

    // Query descriptors 0 and 1 are stored descriptors 10 and 250, and the unrelated third finds
    // no match. queryIdx carries the image and trainIdx the position in the query.
    const std::vector<Match> matches = forest.matchAgainstTree(query, 0, 0.8f, 50);
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[0].queryIdx, 10);
    EXPECT_EQ(matches[0].trainIdx, 0);
    EXPECT_EQ(matches[0].distance, 0.0f);
    EXPECT_EQ(matches[0].ratio, std::numeric_limits<float>::max());
    EXPECT_EQ(matches[1].queryIdx, 250);
    EXPECT_EQ(matches[1].trainIdx, 1);
    // Distance 0 lies beyond a maxDistance of -1, so nothing passes.
    EXPECT_TRUE(forest.matchAgainstTree(query, 0, 0.8f, -1).empty()) << "0 lies beyond -1";
}

// The matching steps written out over the public one-tree search.
std::vector<Match> matchByTheSteps(const RandomForest& forest, const std::vector<unsigned>& query, unsigned maxTrees,
                                   float ratio, int maxDistance) {
    // Reference matcher. Each query descriptor takes the passing result of every tree, maps it to
    // its image, sorts by distance and then image, and merges equal images. It keeps the best only
    // if that lies within maxDistance and passes the ratio test against the next distinct image.
    std::vector<Match> result;
    const unsigned trees = maxTrees == 0 ? forest.treeCount() : std::min(maxTrees, forest.treeCount());
    const std::vector<unsigned>& split = forest.descriptorsSplit();
    for (unsigned q = 0; q < query.size() / 8; ++q) {
        std::vector<Match> candidates;
        for (unsigned t = 0; t < trees; ++t) {
            unsigned index, distance;
            forest.random_tree_search(t, query, q, index, distance, ratio);
            if (index == RandomForest::noNode) {
                continue;
            }
            // The image is the first whose cumulative count exceeds the index. With counts {0, 0,
            // 1, 2}, index 0 gives image 2.
            const int image = static_cast<int>(std::upper_bound(split.begin(), split.end(), index) - split.begin());
            candidates.push_back(Match{image, static_cast<int>(q), static_cast<float>(distance)});
        }
        if (candidates.empty()) {
            continue;
        }
        std::stable_sort(candidates.begin(), candidates.end(), [](const Match& a, const Match& b) {
            return a.distance < b.distance || (a.distance == b.distance && a.queryIdx < b.queryIdx);
        });
        std::vector<Match> kept;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            // Merging trees that found the same image keeps one image from being its own runner-up
            // in the ratio test.
            if (i == 0 || candidates[i].queryIdx != candidates[i - 1].queryIdx) {
                kept.push_back(candidates[i]);
            }
        }
        if (kept[0].distance > static_cast<float>(maxDistance)) {
            continue;
        }
        // A query whose trees all found one image passes without a ratio test.
        if (kept.size() >= 2 && kept[0].distance / kept[1].distance > ratio) {
            continue;
        }
        result.push_back(kept[0]);
    }
    return result;
}

TEST(RandomForestMatching, AgreesWithTheStepsOnNoisyQueries) {
    OXRandGen::seed(43);
    std::mt19937 random(12);
    const std::vector<unsigned> stored = randomDescriptors(400, 8, random);
    // One descriptor per image as the map's forest holds them, and three per image.
    RandomForest single(8, 8, 1000);
    single.add_images(oneDescriptorImages(stored, 8), -1);
    RandomForest grouped(8, 8, 1000);
    std::vector<std::vector<unsigned>> groups;
    // Images of three descriptors each; 400 descriptors make 133 whole groups, and the last
    // descriptor is left out.
    for (std::size_t i = 0; i + 24 <= stored.size(); i += 24) {
        groups.emplace_back(stored.begin() + static_cast<std::ptrdiff_t>(i),
                            stored.begin() + static_cast<std::ptrdiff_t>(i + 24));
    }
    grouped.add_images(groups, -1);

    // Stored descriptors with 0 to 80 bits flipped: near ones pass in every tree, far ones are
    // found in some trees at different descriptors.
    std::vector<unsigned> query;
    for (int q = 0; q < 300; ++q) {
        std::vector<unsigned> d(stored.begin() + (q % 400) * 8, stored.begin() + (q % 400) * 8 + 8);
        // Flips range from 0 to 80 bits, so some queries lie near their source and others far from
        // all.
        const int flips = q % 81;
        for (int f = 0; f < flips; ++f) {
            d[random() % 8] ^= 1u << (random() % 32);
        }
        query.insert(query.end(), d.begin(), d.end());
    }
    std::size_t matched = 0;
    // 24 settings per forest: three ratios, two distance limits, and all trees or three.
    for (const RandomForest* forest : {&single, &grouped}) {
        for (float ratio : {0.6f, 0.8f, 1.0f}) {
            for (int maxDistance : {30, 90}) {
                for (unsigned maxTrees : {0u, 3u}) {
                    SCOPED_TRACE(::testing::Message() << ratio << " " << maxDistance << " " << maxTrees);
                    const std::vector<Match> ours = forest->matchAgainstTree(query, maxTrees, ratio, maxDistance);
                    const std::vector<Match> steps = matchByTheSteps(*forest, query, maxTrees, ratio, maxDistance);
                    ASSERT_EQ(ours.size(), steps.size());
                    for (std::size_t i = 0; i < ours.size(); ++i) {
                        EXPECT_EQ(ours[i].queryIdx, steps[i].queryIdx);
                        EXPECT_EQ(ours[i].trainIdx, steps[i].trainIdx);
                        EXPECT_EQ(ours[i].distance, steps[i].distance);
                        EXPECT_EQ(ours[i].ratio, std::numeric_limits<float>::max());
                    }
                    matched += ours.size();
                }
            }
        }
    }
    EXPECT_GT(matched, 0u);
}

// ---------------------------------------------------------------------------------------------
// Insertion on the pool

std::shared_ptr<RandomForest> forestAtTheLimit(std::mt19937& random) {
    // Builds a forest already at the 1000-image limit, so any further addition inserts rather than
    // rebuilds.
    OXRandGen::seed(51);
    auto forest = std::make_shared<RandomForest>(8, 4, 1000);
    forest->add_images(oneDescriptorImages(randomDescriptors(1000, 8, random), 8), -1);
    return forest;
}

std::vector<std::vector<unsigned>> someImages(std::mt19937& random, int count) {
    std::vector<std::vector<unsigned>> images;
    for (int i = 0; i < count; ++i) {
        // Each image holds 12 random descriptors.
        images.push_back(randomDescriptors(12, 8, random));
    }
    return images;
}

TEST(RandomForestInsertion, CalledFromAPriorityZeroTaskItInsertsOnThatWorker) {
    std::mt19937 random(13);
    std::shared_ptr<RandomForest> forest = forestAtTheLimit(random);
    const auto images = someImages(random, 5);
    ThreadPool& pool = cmp::ComputeEngine::get_instance().getThreadPool();
    std::future<void> done =
        pool.enqueue(TaskPriority::High, 0, -1, [forest, images] { forest->add_images(images, -1); });
    ASSERT_TRUE(done.valid());
    // A two-minute wait that expires means add_images blocked on its own tasks from inside the
    // pool.
    ASSERT_EQ(done.wait_for(std::chrono::minutes(2)), std::future_status::ready) << "add_images waited for itself";
    done.get();
    EXPECT_EQ(forest->imageCount(), 1005u);
    EXPECT_EQ(layoutFault(*forest), "");
}

TEST(RandomForestInsertion, TreesWhoseTasksTheOwnerStopDroppedAreFilledOnTheCallingThread) {
    std::mt19937 random(14);
    std::shared_ptr<RandomForest> forest = forestAtTheLimit(random);
    const auto images = someImages(random, 3);
    ThreadPool& pool = cmp::ComputeEngine::get_instance().getThreadPool();
    constexpr long kOwner = 4242;

    ovrix::test::Gate started, release;
    // Holds a pool worker on a gate until it is released.
    std::future<void> blocker = pool.enqueue(TaskPriority::High, 0, -1, [&started, &release] {
        started.open();
        release.wait();
    });
    started.wait();

    // Adds past the limit with owner 4242, so the per-tree tasks it queues can be told apart and
    // dropped.
    std::thread adder([forest, images] { forest->add_images(images, kOwner); });
    auto queuedOfOwner = [&pool] {
        // Counts this owner's tasks in the high-priority queue under its mutex.
        auto& queue = pool.queues[static_cast<std::size_t>(TaskPriority::High)];
        std::lock_guard<std::mutex> lock(queue.mutex);
        return std::count_if(queue.queue.begin(), queue.queue.end(),
                             [](const PoolTask& task) { return task.data->ownerId == kOwner; });
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // Polls every millisecond, for up to two minutes, until one task per tree is queued.
    while (queuedOfOwner() < 4 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(queuedOfOwner(), 4) << "one task per tree";
    // Drops the owner's queued tasks; add_images must still finish by filling those trees on its
    // own thread.
    pool.stopForId(kOwner);
    adder.join();  // the worker is still held: the trees were filled by the adder itself
    release.open();
    blocker.get();

    EXPECT_EQ(forest->imageCount(), 1003u);
    EXPECT_EQ(layoutFault(*forest), "");
}

// Atomic because the worker threads read it while the test thread writes it.
std::atomic<std::thread::id> testThread;

// Throws on any thread but the test's, so work moved to pool workers fails while work on the
// calling thread computes normally.
std::uint32_t distanceFailingOnOtherThreads(const std::uint32_t* a, const std::uint32_t* b) {
    if (std::this_thread::get_id() != testThread.load()) {
        throw std::runtime_error("distance failed");
    }
    return cmp::hamming_distance_256(a, b);
}

class FailingForest : public RandomForest {
public:
    FailingForest() : RandomForest(8, 4, 1000) {}
    void failOnTheWorkers() {
        testThread = std::this_thread::get_id();
        // Replaces the forest's distance function pointer; building before this call works on any
        // thread.
        distance = &distanceFailingOnOtherThreads;
    }
};

TEST(RandomForestInsertion, ATaskThatThrowsLeavesTheForestAsItWasAndPassesTheErrorOn) {
    std::mt19937 random(15);
    FailingForest forest;
    // The forest is filled to the limit while the distance still works, so the next addition goes
    // by insertion.
    forest.add_images(oneDescriptorImages(randomDescriptors(1000, 8, random), 8), -1);
    const std::vector<unsigned> trees = forest.forestArray();
    const std::vector<unsigned> store = forest.descriptorStore();
    const std::vector<unsigned> split = forest.descriptorsSplit();

    forest.failOnTheWorkers();
    try {
        forest.add_images(someImages(random, 2), -1);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "distance failed");
    }
    // After the exception, trees, store and image counts must equal their state before the
    // addition.
    EXPECT_EQ(forest.forestArray(), trees);
    EXPECT_EQ(forest.descriptorStore(), store);
    EXPECT_EQ(forest.descriptorsSplit(), split);
}

// Runs `work` on a thread with a stack of `bytes`.
void onSmallStack(std::size_t bytes, const std::function<void()>& work) {
    // pthreads is used because it can set a thread's stack size, which std::thread cannot.
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, bytes), 0);
    pthread_t thread;
    auto run = [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    // `work` is only called through the pointer, so dropping const does not change it.
    ASSERT_EQ(pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&work)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

TEST(RandomForestAdding, DeepChainsOfIdenticalDescriptorsNeedNoDeepStack) {
    // 1000 images of 10 identical descriptors chain 2500 blocks deep; building, both
    // conversions of an insertion and the release of the pointer form run on 192 KiB.
    std::string fault = "not run";
    std::size_t images = 0;
    onSmallStack(192 * 1024, [&fault, &images] {
        RandomForest forest(8, 1, 1000);
        // Each 80-word image holds ten 8-word descriptors that are all equal, 10000 in one tree.
        forest.add_images(std::vector<std::vector<unsigned>>(1000, std::vector<unsigned>(80, 0x0F0F0F0Fu)), -1);
        // The 1001st image goes by insertion, which runs the insertion path on the same deep
        // chain.
        forest.add_image(std::vector<unsigned>(80, 0x0F0F0F0Fu));
        fault = layoutFault(forest);
        images = forest.imageCount();
    });
    EXPECT_EQ(fault, "");
    EXPECT_EQ(images, 1001u);
}

// ---------------------------------------------------------------------------------------------
// Record

RandomForest builtForest(unsigned trees, int descriptors) {
    // Fixed seeds, so two calls with the same counts store the same descriptors.
    OXRandGen::seed(61);
    std::mt19937 random(16);
    RandomForest forest(8, trees, 1000);
    forest.add_images(oneDescriptorImages(randomDescriptors(static_cast<std::size_t>(descriptors), 8, random), 8), -1);
    return forest;
}

TEST(RandomForestRecord, SurvivesTheBinaryStreamAndVotesAlike) {
    const RandomForest written = builtForest(4, 60);
    std::ostringstream out;
    {
        BinaryOutputStream stream(out);
        stream << written;
        ASSERT_TRUE(stream.good());
    }
    // Built with 9 trees; reading must take the record's tree count of 4.
    RandomForest read(8, 9, 1000);
    std::istringstream in(out.str());
    BinaryInputStream stream(in);
    stream >> read;
    ASSERT_TRUE(stream.good());
    EXPECT_EQ(read.forestArray(), written.forestArray());
    EXPECT_EQ(read.descriptorStore(), written.descriptorStore());
    EXPECT_EQ(read.descriptorsSplit(), written.descriptorsSplit());
    EXPECT_EQ(read.treeCount(), 4u) << "the tree count comes with the array";
    std::vector<unsigned> votesWritten, votesRead;
    // Uses the whole store as the query, so both forests are searched with every stored
    // descriptor.
    written.classify(written.descriptorStore(), votesWritten, 0);
    read.classify(written.descriptorStore(), votesRead, 0);
    EXPECT_EQ(votesRead, votesWritten);
}

TEST(RandomForestRecord, TemplatePassesWriteUnsignedTemplatesWithoutElements) {
    const RandomForest forest = builtForest(2, 20);
    std::map<std::string, Variant> composite;
    // The template holds three empty arrays whose base template is UInt.
    forest.toEmptyTemplate(composite);
    ASSERT_EQ(composite.size(), 3u);
    for (const char* key : {"forest", "descriptors", "descriptors_split"}) {
        SCOPED_TRACE(key);
        const Variant& array = composite.at(key);
        EXPECT_EQ(array.getType(), Variant::Array);
        EXPECT_TRUE(array.asArray().empty());
        ASSERT_NE(array.baseTemplate(), nullptr);
        EXPECT_EQ(array.baseTemplate()->getType(), Variant::UInt);
    }
    SerializerCache cache;
    std::map<std::string, Variant> full;
    forest.toCompositeData(full, cache);
    for (const Variant& element : full.at("forest").asArray()) {
        ASSERT_EQ(element.getType(), Variant::UInt);
    }
    // One cumulative count per image, 20 for 20 one-descriptor images.
    EXPECT_EQ(full.at("descriptors_split").asArray().size(), 20u);
}

TEST(RandomForestRecord, ReadsThePresentKeysAndKeepsItsDescriptorType) {
    const RandomForest written = builtForest(3, 30);
    SerializerCache cache;
    std::map<std::string, Variant> composite;
    written.toCompositeData(composite, cache);
    composite["other"] = Variant(7);

    // 512-bit: not the forest's type; the record does not carry one.
    RandomForest read(16, 2, 1000);
    // A 16-word forest refuses an 8-word record and keeps its 2 trees.
    EXPECT_THROW(read.fromCompositeData(composite, cache), std::runtime_error);
    EXPECT_EQ(read.treeCount(), 2u);

    RandomForest typed(8, 2, 1000);
    // The record is written again so that the second read starts from full keys.
    written.toCompositeData(composite, cache);
    typed.fromCompositeData(composite, cache);
    EXPECT_EQ(typed.descriptorType(), 8);
    EXPECT_EQ(typed.forestArray(), written.forestArray());
    ASSERT_EQ(composite.size(), 1u) << "read keys are removed";
    EXPECT_EQ(composite.count("other"), 1u);

    // Only the trees: they must fit the descriptors the forest already has.
    const RandomForest other = builtForest(5, 30);
    std::map<std::string, Variant> treesOnly;
    other.toCompositeData(treesOnly, cache);
    treesOnly.erase("descriptors");
    treesOnly.erase("descriptors_split");
    typed.fromCompositeData(treesOnly, cache);
    EXPECT_EQ(typed.treeCount(), 5u);
    EXPECT_EQ(typed.descriptorStore(), written.descriptorStore());
}

// The position of the first leaf block met going down tree `tree`'s first children.
unsigned firstLeaf(const std::vector<unsigned>& a, unsigned tree) {
    // Follows the first non-empty child slot of each internal block until a leaf header is met.
    unsigned o = a[tree];
    while (a[o] < RandomForest::leafFlag) {
        for (unsigned c = 0; c < 4; ++c) {
            if (a[o + 4 + c] != RandomForest::noNode) {
                o = a[o + 4 + c];
                break;
            }
        }
    }
    return o;
}

TEST(RandomForestRecord, RefusesTreesAndCountsThatDoNotFit) {
    const RandomForest good = builtForest(2, 40);
    const std::vector<unsigned>& a = good.forestArray();
    const unsigned top = a[0];
    // The top block's first child; slot 5 is used when slot 4 is empty.
    const unsigned child = a[top + 4] != RandomForest::noNode ? a[top + 4] : a[top + 5];
    const unsigned leaf = firstLeaf(a, 0);
    using Edit = std::function<void(std::vector<unsigned>& trees, std::vector<unsigned>& store,
                                    std::vector<unsigned>& split)>;
    const struct {
        const char* name;
        Edit edit;
    } cases[] = {
        {"a leaf entry past the store", [&](auto& t, auto&, auto&) { t[leaf] = (t[leaf] & 0xF0000000u) | 40u; }},
        {"a centre past the store", [&](auto& t, auto&, auto&) { t[top + 1] = 40; }},
        {"a slot pointing back at its own block", [&](auto& t, auto&, auto&) { t[top + 4] = top; }},
        {"a slot pointing into its own block", [&](auto& t, auto&, auto&) { t[top + 6] = top + 3; }},
        {"a slot past the array", [&](auto& t, auto&, auto&) { t[top + 7] = static_cast<unsigned>(t.size()); }},
        {"an array cut short in its last leaf", [&](auto& t, auto&, auto&) { t.pop_back(); }},
        {"two slots sharing a block", [&](auto& t, auto&, auto&) {
             for (unsigned c = 0; c < 4; ++c) {
                 t[top + 4 + c] = child;
             }
         }},
        {"two trees sharing a block", [&](auto& t, auto&, auto&) { t[1] = t[0]; }},
        {"a tree starting in the root table", [&](auto& t, auto&, auto&) { t[1] = 1; }},
        {"no trees in an array of blocks", [&](auto& t, auto&, auto&) { t[0] = 0; }},
        {"a tree count past the array", [&](auto& t, auto&, auto&) { t[0] = 1000; }},
        {"counts that decrease", [&](auto&, auto&, auto& s) { std::swap(s[3], s[4]); }},
        {"a store shorter than the counts", [&](auto&, auto& d, auto&) { d.resize(d.size() - 8); }},
        {"a store of partial descriptors", [&](auto&, auto& d, auto&) { d.push_back(1); }},
        {"no trees reached with descriptors stored", [&](auto& t, auto&, auto&) {
             t.resize(2);
             t[1] = RandomForest::noNode;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned> trees = good.forestArray(), store = good.descriptorStore(),
                              split = good.descriptorsSplit();
        c.edit(trees, store, split);
        SerializerCache cache;
        std::map<std::string, Variant> composite;
        Variant::Convert<std::vector<unsigned>>::VfromT(trees, composite["forest"], cache);
        Variant::Convert<std::vector<unsigned>>::VfromT(store, composite["descriptors"], cache);
        Variant::Convert<std::vector<unsigned>>::VfromT(split, composite["descriptors_split"], cache);
        // The target forest has 3 trees and 10 images, which differs from the record, so any
        // partial load would show in the checks below.
        RandomForest read = builtForest(3, 10);
        const std::vector<unsigned> before = read.forestArray();
        EXPECT_THROW(read.fromCompositeData(composite, cache), std::runtime_error);
        // A refused record must leave the array and the image count exactly as they were.
        EXPECT_EQ(read.forestArray(), before);
        EXPECT_EQ(read.imageCount(), 10u);
    }
}

}  // namespace
}  // namespace keldra
