#include "engine/recognition/RandomForestOXMT.h"

#include "engine/foundation/OXRandGen.h"
#include "engine/recognition/KPD.h"
#include "engine/recognition/OXCEntry.h"
#include "engine/recognition/RandomForestOXMT_HE.h"
#include "engine/serialization/SerializerCache.h"
#include "engine/serialization/Variant.h"
#include "tests/engine/forest/ForestTestSupport.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace keldra {
namespace {

using test::layoutFault;

Layer<unsigned char> randomLayer(int width, int height, std::mt19937& random) {
    std::vector<unsigned char> bytes(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (unsigned char& b : bytes) {
        b = static_cast<unsigned char>(random());
    }
    return Layer<unsigned char>(width, height, bytes.data(), FrameColorSpace::Grey);
}

std::uint32_t bigEndian(const unsigned char* b) {
    return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
}

// A target of `rows` descriptors of `bytes` bytes whose keypoint i lies at (offset + i, i).
OXCEntry target(int bytes, int rows, float offset, std::mt19937& random) {
    OXCEntry entry;
    entry.descriptorLayer = randomLayer(bytes, rows, random);
    for (int i = 0; i < rows; ++i) {
        entry.keypoints.emplace_back();
        entry.keypoints.back().coordsPixel = TooN::makeVector(offset + static_cast<float>(i), static_cast<float>(i));
    }
    return entry;
}

// Rows of a descriptor layer back to back, as frame descriptors come.
std::vector<unsigned char> rowsOf(const Layer<unsigned char>& layer, std::initializer_list<int> rows) {
    std::vector<unsigned char> out;
    for (int y : rows) {
        out.insert(out.end(), layer.ptr(0, y), layer.ptr(0, y) + layer.width);
    }
    return out;
}

TEST(RandomForestOXMT, LayerRowsBecomeBigEndianWordsEachRowStartingAGroup) {
    std::mt19937 random(1);
    RandomForestOXMT_HE forest(8, 4);
    // 61 bytes a row: 15 words, the 61st byte dropped; eight rows make 15 whole descriptors.
    const OXCEntry entry = target(61, 8, 0, random);
    forest.train(std::vector<OXCEntry>{entry});
    const std::vector<unsigned>& store = forest.descriptorStore();
    ASSERT_EQ(store.size(), 120u);
    EXPECT_EQ(forest.descriptorsSplit(), (std::vector<unsigned>{15}));
    const Layer<unsigned char>& layer = entry.descriptorLayer;
    EXPECT_EQ(store[0], bigEndian(layer.ptr(0, 0)));
    EXPECT_EQ(store[14], bigEndian(layer.ptr(56, 0)));
    EXPECT_EQ(store[15], bigEndian(layer.ptr(0, 1))) << "the second row starts a new word";
    EXPECT_EQ(store[119], bigEndian(layer.ptr(56, 7)));
}

TEST(RandomForestOXMT, TrainingAddsTheTargetsNotYetInTheForest) {
    OXRandGen::seed(3);
    std::mt19937 random(2);
    std::vector<OXCEntry> targets;
    for (int k = 0; k < 3; ++k) {
        targets.push_back(target(32, 10, 0, random));
    }
    RandomForestOXMT_HE forest(8, 4);
    EXPECT_TRUE(forest.train(targets));
    EXPECT_EQ(forest.descriptorsSplit(), (std::vector<unsigned>{10, 20, 30}));
    const std::vector<unsigned> firstTrees = forest.forestArray();

    EXPECT_TRUE(forest.train(targets));
    EXPECT_EQ(forest.imageCount(), 3u) << "nothing new";
    EXPECT_NE(forest.forestArray(), firstTrees) << "but every tree drawn anew";

    targets.push_back(target(32, 4, 0, random));
    targets.push_back(target(32, 0, 0, random));
    EXPECT_TRUE(forest.train(targets));
    EXPECT_EQ(forest.descriptorsSplit(), (std::vector<unsigned>{10, 20, 30, 34, 34}));
    EXPECT_TRUE(forest.train(target(32, 6, 0, random)));
    EXPECT_EQ(forest.descriptorsSplit(), (std::vector<unsigned>{10, 20, 30, 34, 34, 40}));
    EXPECT_EQ(layoutFault(forest), "");
}

TEST(RandomForestOXMT, AFrameBufferIsOneSequenceOfDescriptors) {
    OXRandGen::seed(5);
    std::mt19937 random(3);
    const OXCEntry stored = target(32, 4, 0, random);
    RandomForestOXMT_HE forest(8, 4);
    forest.train(std::vector<OXCEntry>{stored});

    // 130 bytes passed as 10 rows of 13: 32 words, four descriptors across the row breaks, the
    // last two bytes dropped. Read row by row it would be 30 words and three descriptors.
    std::vector<unsigned char> frame = rowsOf(stored.descriptorLayer, {0, 1, 2, 3});
    frame.push_back(0xAB);
    frame.push_back(0xCD);
    ASSERT_EQ(frame.size(), 130u);
    EXPECT_EQ(forest.RandomForestOXMT::classify(frame.data(), 13, 10), (std::vector<float>{16.0f}));

    std::vector<InterestPoint> queryPoints(4);
    std::vector<std::vector<InterestPoint>> targetMatches, frameMatches;
    std::vector<std::vector<int>> distances;
    EXPECT_EQ(forest.classify(frame.data(), 13, 10, queryPoints, targetMatches, frameMatches, distances, {stored}, true),
              (std::vector<unsigned>{4}));
    // Fewer bytes than a descriptor, no bytes, no buffer.
    EXPECT_EQ(forest.RandomForestOXMT::classify(frame.data(), 31, 1), (std::vector<float>{0.0f}));
    EXPECT_EQ(forest.RandomForestOXMT::classify(frame.data(), 0, 10), (std::vector<float>{0.0f}));
    EXPECT_EQ(forest.RandomForestOXMT::classify(nullptr, 13, 10), (std::vector<float>{0.0f}));
}

TEST(RandomForestOXMT, ClassifyUsesAtMostSixteenTrees) {
    OXRandGen::seed(7);
    std::mt19937 random(4);
    const OXCEntry stored = target(64, 10, 0, random);
    const std::vector<unsigned char> query = rowsOf(stored.descriptorLayer, {6});
    for (const auto& [trees, votes] : {std::pair<unsigned, float>{20, 16.0f}, {16, 16.0f}, {4, 4.0f}}) {
        SCOPED_TRACE(trees);
        RandomForestOXMT forest(16, trees);
        EXPECT_TRUE(forest.classify(query.data(), 64, 1).empty()) << "nothing stored yet";
        forest.train(std::vector<OXCEntry>{stored});
        EXPECT_EQ(forest.classify(query.data(), 64, 1), (std::vector<float>{votes}));
    }
}

TEST(RandomForestOXMT_HE, StrictSearchRejectsFortySixAndAcceptsFortyFive) {
    OXRandGen::seed(9);
    OXCEntry lone;
    lone.descriptorLayer = Layer<unsigned char>(32, 1, nullptr, FrameColorSpace::Grey);
    RandomForestOXMT_HE forest(8, 4);
    forest.train(lone);
    for (const auto& [bits, accepted] : {std::pair<unsigned, bool>{45, true}, {46, false}}) {
        SCOPED_TRACE(bits);
        std::vector<unsigned> query(8, 0);
        for (unsigned b = 0; b < bits; ++b) {
            query[b / 32] |= 1u << (b % 32);
        }
        for (unsigned t = 0; t < 4; ++t) {
            unsigned index = 7, distance = 7;
            forest.random_tree_search(t, query, 0, index, distance);
            EXPECT_EQ(index, accepted ? 0u : RandomForest::noNode);
            EXPECT_EQ(distance, accepted ? bits : 512u);
            // The forest's own test takes the lone candidate at any distance.
            forest.random_tree_search(t, query, 0, index, distance, 0.7f);
            EXPECT_EQ(index, 0u);
        }
    }
}

TEST(RandomForestOXMT_HE, PairsCarryTheTargetAndTheFramePositions) {
    OXRandGen::seed(11);
    std::mt19937 random(5);
    const std::vector<OXCEntry> targets = {target(32, 20, 0, random), target(32, 20, 100, random),
                                           target(32, 20, 200, random)};
    RandomForestOXMT_HE forest(8, 4);
    forest.train(targets);

    std::vector<unsigned char> frame = rowsOf(targets[1].descriptorLayer, {5});
    const std::vector<unsigned char> second = rowsOf(targets[2].descriptorLayer, {0});
    frame.insert(frame.end(), second.begin(), second.end());
    // Far from everything stored: no tree accepts it strictly.
    const Layer<unsigned char> unrelated = randomLayer(32, 1, random);
    frame.insert(frame.end(), unrelated.ptr(0, 0), unrelated.ptr(0, 0) + 32);
    std::vector<InterestPoint> queryPoints(3);
    for (int q = 0; q < 3; ++q) {
        queryPoints[q].coordsPixel = TooN::makeVector(1000.0f + q, 2000.0f + q);
        queryPoints[q].response = 9.0;
    }

    for (bool strict : {true, false}) {
        SCOPED_TRACE(strict);
        std::vector<std::vector<InterestPoint>> targetMatches(1, std::vector<InterestPoint>(1)), frameMatches;
        std::vector<std::vector<int>> distances;
        const std::vector<unsigned> votes = forest.classify(frame.data(), 32, strict ? 3 : 2, queryPoints,
                                                            targetMatches, frameMatches, distances, targets, strict);
        EXPECT_EQ(votes, (std::vector<unsigned>{0, 1, 1}));
        ASSERT_EQ(targetMatches.size(), 3u);
        ASSERT_EQ(frameMatches.size(), 3u);
        ASSERT_EQ(distances.size(), 3u);
        EXPECT_EQ(targetMatches[0].size(), 1u) << "entries already there stay";
        EXPECT_TRUE(frameMatches[0].empty());
        for (int k : {1, 2}) {
            ASSERT_EQ(targetMatches[k].size(), 1u);
            ASSERT_EQ(frameMatches[k].size(), 1u);
            EXPECT_EQ(distances[k], (std::vector<int>{0}));
        }
        EXPECT_EQ(targetMatches[1][0].coordsPixel, TooN::makeVector(105.0f, 5.0f));
        EXPECT_EQ(frameMatches[1][0].coordsPixel, TooN::makeVector(1000.0f, 2000.0f));
        EXPECT_EQ(targetMatches[2][0].coordsPixel, TooN::makeVector(200.0f, 0.0f));
        EXPECT_EQ(frameMatches[2][0].coordsPixel, TooN::makeVector(1001.0f, 2001.0f));
        // Only the positions: everything else keeps its default.
        EXPECT_EQ(frameMatches[1][0].response, -1.0);
        EXPECT_EQ(frameMatches[1][0].classId, -1);
        EXPECT_EQ(targetMatches[1][0].level, 0);
    }
}

TEST(RandomForestOXMT_HE, ClassifyingAllocatesOnlyTheResults) {
    OXRandGen::seed(12);
    std::mt19937 random(15);
    const std::vector<OXCEntry> targets = {target(32, 20, 0, random), target(32, 20, 100, random)};
    RandomForestOXMT_HE forest(8, 4);
    forest.train(targets);
    const std::vector<unsigned char> frame = rowsOf(targets[1].descriptorLayer, {3, 4, 5});
    std::vector<std::vector<InterestPoint>> targetMatches(2), frameMatches(2);
    std::vector<std::vector<int>> distances(2);
    for (int k = 0; k < 2; ++k) {
        targetMatches[k].reserve(3);
        frameMatches[k].reserve(3);
        distances[k].reserve(3);
    }
    const std::vector<InterestPoint> queryPoints(3);
    std::vector<unsigned> pairedVotes;
    std::vector<float> votes;
    long allocations = -1;
    {
        ovrix::test::AllocationCounter counter;
        pairedVotes = forest.classify(frame.data(), 32, 3, queryPoints, targetMatches, frameMatches, distances,
                                      targets, true);
        votes = forest.RandomForestOXMT::classify(frame.data(), 32, 3);
        allocations = counter.count();
    }
    EXPECT_EQ(allocations, 2) << "the two vote lists; the pair lists had room";
    EXPECT_EQ(pairedVotes, (std::vector<unsigned>{0, 3}));
    EXPECT_EQ(votes, (std::vector<float>{0.0f, 12.0f}));
    EXPECT_EQ(targetMatches[1].size(), 3u);
}

TEST(RandomForestOXMT_HE, PairsOnlyKeypointsThatExist) {
    OXRandGen::seed(13);
    std::mt19937 random(6);
    std::vector<OXCEntry> targets = {target(32, 6, 0, random), target(32, 6, 100, random)};
    RandomForestOXMT_HE forest(8, 4);
    forest.train(targets);
    const std::vector<unsigned char> frame = rowsOf(targets[1].descriptorLayer, {2, 3});
    const struct {
        const char* name;
        std::size_t queryPoints;
        std::size_t targetKeypoints;
        std::size_t targets;
        std::vector<unsigned> votes;
    } cases[] = {
        {"all there", 2, 6, 2, {0, 2}},
        {"the second frame keypoint missing", 1, 6, 2, {0, 1}},
        {"the target's fourth keypoint missing", 2, 3, 2, {0, 1}},
        {"the target missing", 2, 6, 1, {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<OXCEntry> given(targets.begin(), targets.begin() + static_cast<std::ptrdiff_t>(c.targets));
        if (given.size() > 1) {
            given[1].keypoints.resize(c.targetKeypoints);
        }
        std::vector<std::vector<InterestPoint>> targetMatches, frameMatches;
        std::vector<std::vector<int>> distances;
        EXPECT_EQ(forest.classify(frame.data(), 64, 1, std::vector<InterestPoint>(c.queryPoints), targetMatches,
                                  frameMatches, distances, given, false),
                  c.votes);
        EXPECT_EQ(targetMatches[1].size(), c.votes[1]);
        EXPECT_EQ(frameMatches[1].size(), c.votes[1]);
        EXPECT_EQ(distances[1].size(), c.votes[1]);
    }
}

// Two targets of one identical descriptor each, and two trees whose leaves list them in the
// given orders: a tree keeps the first of equal distances.
RandomForestOXMT_HE twinsForest(bool sameOrder) {
    const std::uint32_t first = RandomForest::leafFlag | 1u << 28;
    std::vector<unsigned> trees = {2, 4, first | 0, 1, first | (sameOrder ? 0u : 1u), sameOrder ? 1u : 0u};
    SerializerCache cache;
    std::map<std::string, Variant> composite;
    Variant::Convert<std::vector<unsigned>>::VfromT(trees, composite["forest"], cache);
    Variant::Convert<std::vector<unsigned>>::VfromT(std::vector<unsigned>(16, 0x12345678u), composite["descriptors"],
                                                     cache);
    Variant::Convert<std::vector<unsigned>>::VfromT(std::vector<unsigned>{1, 2}, composite["descriptors_split"], cache);
    RandomForestOXMT_HE forest(8, 2);
    forest.fromCompositeData(composite, cache);
    return forest;
}

TEST(RandomForestOXMT_HE, TreesThatFoundDifferentDescriptorsGiveNoVote) {
    std::mt19937 random(7);
    const std::vector<OXCEntry> targets = {target(32, 1, 0, random), target(32, 1, 100, random)};
    // The stored descriptor: 0x12345678 eight times, big-endian.
    std::vector<unsigned char> query;
    for (int w = 0; w < 8; ++w) {
        query.insert(query.end(), {0x12, 0x34, 0x56, 0x78});
    }
    for (bool strict : {true, false}) {
        for (bool sameOrder : {true, false}) {
            SCOPED_TRACE(::testing::Message() << strict << sameOrder);
            const RandomForestOXMT_HE forest = twinsForest(sameOrder);
            std::vector<std::vector<InterestPoint>> targetMatches, frameMatches;
            std::vector<std::vector<int>> distances;
            EXPECT_EQ(forest.classify(query.data(), 32, 1, std::vector<InterestPoint>(1), targetMatches, frameMatches,
                                      distances, targets, strict),
                      sameOrder ? (std::vector<unsigned>{1, 0}) : (std::vector<unsigned>{0, 0}));
        }
    }
}

TEST(RandomForestOXMT_HE, AnEmptyForestGivesZeroVotesAndNoPairs) {
    RandomForestOXMT_HE forest(8, 4);
    const std::vector<unsigned char> frame(64, 1);
    std::vector<std::vector<InterestPoint>> targetMatches, frameMatches;
    std::vector<std::vector<int>> distances;
    EXPECT_TRUE(forest.classify(frame.data(), 64, 1, std::vector<InterestPoint>(2), targetMatches, frameMatches,
                                distances, {}, true)
                    .empty());
    forest.train(std::vector<OXCEntry>(2));  // two targets without descriptors
    EXPECT_EQ(forest.classify(frame.data(), 64, 1, std::vector<InterestPoint>(2), targetMatches, frameMatches,
                              distances, {}, true),
              (std::vector<unsigned>{0, 0}));
    EXPECT_EQ(targetMatches.size(), 2u);
    EXPECT_TRUE(targetMatches[0].empty() && targetMatches[1].empty());
}

// ---------------------------------------------------------------------------------------------
// The forest block of a collection file

void putWord(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<char>(value >> shift & 0xFF));
    }
}

std::string block(std::int32_t type, const std::vector<unsigned>& split, const std::vector<unsigned>& trees) {
    std::string out;
    putWord(out, static_cast<std::uint32_t>(type));
    putWord(out, static_cast<std::uint32_t>(split.size()));
    for (unsigned v : split) {
        putWord(out, v);
    }
    putWord(out, static_cast<std::uint32_t>(trees.size()));
    for (unsigned v : trees) {
        putWord(out, v);
    }
    return out;
}

std::vector<KPD> recordsOf(const std::vector<OXCEntry>& targets) {
    std::vector<KPD> records(targets.size());
    for (std::size_t k = 0; k < targets.size(); ++k) {
        records[k].descriptorLayer = targets[k].descriptorLayer;
    }
    return records;
}

struct Collection {
    Collection() : trained(16, 16) {
        OXRandGen::seed(17);
        std::mt19937 random(8);
        for (int k = 0; k < 5; ++k) {
            targets.push_back(target(64, 12, 0, random));
        }
        trained.train(targets);
    }
    std::vector<OXCEntry> targets;
    RandomForestOXMT trained;
};

TEST(RandomForestOXMT, ReadsItsBlockAndSearchesOnceTheKeypointRecordsGiveTheDescriptors) {
    const Collection c;
    RandomForestOXMT read(16, 16);
    std::istringstream in(block(16, c.trained.descriptorsSplit(), c.trained.forestArray()) + "rest");
    in >> read;
    ASSERT_TRUE(in.good());
    EXPECT_EQ(read.forestArray(), c.trained.forestArray());
    EXPECT_EQ(read.descriptorsSplit(), c.trained.descriptorsSplit());
    EXPECT_TRUE(read.descriptorStore().empty());
    const std::vector<unsigned char> query = rowsOf(c.targets[3].descriptorLayer, {0, 1, 2});
    EXPECT_TRUE(read.classify(query.data(), 64, 3).empty()) << "no descriptors yet, nothing searched";
    std::string rest(4, '\0');
    in.read(&rest[0], 4);
    EXPECT_EQ(rest, "rest") << "the block is read to its end and no further";

    EXPECT_TRUE(read.setDescriptors(recordsOf(c.targets)));
    EXPECT_EQ(read.descriptorStore(), c.trained.descriptorStore());
    EXPECT_EQ(read.classify(query.data(), 64, 3), c.trained.classify(query.data(), 64, 3));
    EXPECT_EQ(read.classify(query.data(), 64, 3)[3], 48.0f);
}

TEST(RandomForestOXMT, AnEmptyBlockEmptiesBothArrays) {
    const Collection c;
    RandomForestOXMT read = c.trained;
    std::istringstream in(block(16, {}, {}));
    in >> read;
    ASSERT_FALSE(in.fail());
    EXPECT_TRUE(read.forestArray().empty());
    EXPECT_TRUE(read.descriptorsSplit().empty());
    EXPECT_TRUE(read.descriptorStore().empty());
    EXPECT_TRUE(read.setDescriptors({}));
    EXPECT_EQ(read.treeCount(), 0u);
}

TEST(RandomForestOXMT, RefusesBlocksThatAreShortOrDoNotFit) {
    const Collection c;
    const std::vector<unsigned>& split = c.trained.descriptorsSplit();
    const std::vector<unsigned>& trees = c.trained.forestArray();
    std::vector<unsigned> pastTheCount = trees;
    pastTheCount[trees[0]] = 60;  // a centre; 60 descriptors are counted
    std::vector<unsigned> pointingBack = trees;
    pointingBack[trees[0] + 4] = trees[0];
    std::string huge;
    putWord(huge, 16);
    putWord(huge, 0);
    putWord(huge, 0xFFFFFFFFu);  // about 16 GiB announced, eight bytes there
    putWord(huge, 1);
    putWord(huge, 2);
    const std::string whole = block(16, split, trees);
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"cut short in the tree array", whole.substr(0, whole.size() - 2)},
        {"cut short in the counts", whole.substr(0, 10)},
        {"nothing at all", ""},
        {"a tree array announced larger than the stream", huge},
        {"the other descriptor type", block(8, split, trees)},
        {"no descriptor type at all", block(7, split, trees)},
        {"an index past the counted descriptors", block(16, split, pastTheCount)},
        {"a slot pointing back", block(16, split, pointingBack)},
        {"counts that decrease", block(16, {12, 24, 20, 48, 60}, trees)},
    };
    for (const auto& bad : cases) {
        SCOPED_TRACE(bad.name);
        RandomForestOXMT read = c.trained;
        std::istringstream in(bad.bytes);
        in >> read;
        EXPECT_TRUE(in.fail());
        EXPECT_EQ(read.forestArray(), c.trained.forestArray());
        EXPECT_EQ(read.descriptorStore(), c.trained.descriptorStore());
        EXPECT_TRUE(read.isSound());
    }
}

TEST(RandomForestOXMT, DescriptorsThatDoNotFitTheBlockAreRefused) {
    const Collection c;
    std::mt19937 random(9);
    std::vector<KPD> narrow = recordsOf(c.targets);
    narrow[2].descriptorLayer = randomLayer(63, 12, random);
    std::vector<KPD> missingOne = recordsOf(c.targets);
    missingOne[4].descriptorLayer = randomLayer(64, 11, random);
    std::vector<KPD> oneMore = recordsOf(c.targets);
    oneMore.push_back(KPD{});
    oneMore.back().descriptorLayer = randomLayer(64, 1, random);
    const struct {
        const char* name;
        std::vector<KPD> records;
    } cases[] = {
        {"rows of 63 bytes", narrow},
        {"a keypoint fewer than counted", missingOne},
        {"a keypoint more than counted", oneMore},
        {"no records", {}},
    };
    const std::vector<unsigned char> query = rowsOf(c.targets[0].descriptorLayer, {0});
    for (const auto& bad : cases) {
        SCOPED_TRACE(bad.name);
        RandomForestOXMT read = c.trained;
        EXPECT_FALSE(read.setDescriptors(bad.records));
        EXPECT_TRUE(read.descriptorStore().empty());
        EXPECT_TRUE(read.classify(query.data(), 64, 1).empty()) << "an empty store is never searched";
    }

    // Wider rows give their first 64 bytes.
    std::vector<KPD> wide = recordsOf(c.targets);
    for (KPD& record : wide) {
        Layer<unsigned char> widened = randomLayer(70, record.descriptorLayer.height, random);
        for (int y = 0; y < widened.height; ++y) {
            std::copy(record.descriptorLayer.ptr(0, y), record.descriptorLayer.ptr(0, y) + 64, widened.ptr(0, y));
        }
        record.descriptorLayer = widened;
    }
    RandomForestOXMT read = c.trained;
    EXPECT_TRUE(read.setDescriptors(wide));
    EXPECT_EQ(read.descriptorStore(), c.trained.descriptorStore());
}

// ---------------------------------------------------------------------------------------------
// Records

TEST(KPD, CopiesShareTheDescriptorPixels) {
    std::mt19937 random(10);
    KPD record;
    record.width = 640;
    record.descriptorLayer = randomLayer(64, 3, random);
    record.keypoints.resize(3);
    record.featurePoints.emplace_back(64);
    const KPD copy = record;
    EXPECT_TRUE(copy.descriptorLayer.sharesPixelsWith(record.descriptorLayer));
    EXPECT_EQ(copy.width, 640);
    EXPECT_EQ(copy.keypoints.size(), 3u);
    EXPECT_EQ(copy.featurePoints.at(0).descriptor.size(), 64u);
    const KPD fresh;
    EXPECT_EQ(fresh.descriptorLayer.width, 0);
    EXPECT_TRUE(fresh.interestPoints.empty());
}

TEST(OXCEntry, CopiesShareLayerForestAndModelButNotThePoints) {
    std::mt19937 random(11);
    OXCEntry entry = target(32, 4, 0, random);
    entry.cylinderPoints.push_back(TooN::makeVector(1.0f, 2.0f, 3.0f));
    entry.targetForest = std::make_shared<RandomForestOXMT_HE>(8, 4);
    entry.model->name = "poster";

    OXCEntry copy = entry;
    EXPECT_TRUE(copy.descriptorLayer.sharesPixelsWith(entry.descriptorLayer));
    EXPECT_EQ(copy.targetForest, entry.targetForest);
    copy.model->name = "renamed";
    EXPECT_EQ(entry.model->name, "renamed");
    copy.keypoints[0].coordsPixel = TooN::makeVector(-1.0f, -1.0f);
    copy.cylinderPoints[0] = TooN::makeVector(0.0f, 0.0f, 0.0f);
    EXPECT_EQ(entry.keypoints[0].coordsPixel, TooN::makeVector(0.0f, 0.0f));
    EXPECT_EQ(entry.cylinderPoints[0], TooN::makeVector(1.0f, 2.0f, 3.0f));

    const OXCEntry fresh;
    EXPECT_EQ(fresh.targetForest, nullptr);
    EXPECT_TRUE(fresh.model.hasData());
}

}  // namespace
}  // namespace keldra
