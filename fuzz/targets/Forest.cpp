// Random forests from stored data. The input is read as a forest record through the binary
// stream (into a forest of 512-bit descriptors and into an on-device forest of 256-bit ones),
// through the JSON stream, and as the forest block of a target collection file, which then
// gets keypoint records made to fit its counts.
//
// A read that fails leaves the forest as it was; a forest that is taken must be sound. Each
// taken forest is searched with descriptors from the input and gets an image of them added
// (into its existing trees where the rebuild limit is 0, by a rebuild otherwise), after which it
// must still be sound, hold the new descriptors and, when every tree held every descriptor
// exactly once before, still do.
#include "engine/forest/RandomForest.h"
#include "engine/recognition/KPD.h"
#include "engine/recognition/RandomForestOXMT.h"
#include "engine/recognition/RandomForestOXMT_HE.h"
#include "engine/serialization/BinaryInputStream.h"
#include "engine/serialization/JsonInputStream.h"
#include "tests/engine/forest/ForestTestSupport.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

using keldra::RandomForest;

// Keypoint records are made for forest blocks that count at most this many descriptors.
constexpr unsigned kMostDescriptorsMade = 4096;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "forest: %s\n", what);
    std::abort();
}

// `count` words taken from the input in turn, from `offset` on (zeros for an empty input).
std::vector<unsigned> wordsOf(const std::uint8_t* data, std::size_t size, std::size_t count, std::size_t offset) {
    std::vector<unsigned> words(count);
    for (std::size_t i = 0; i < count && size > 0; ++i) {
        unsigned word = 0;
        for (std::size_t b = 0; b < 4; ++b) {
            word = word << 8 | data[(offset + 4 * i + b) % size];
        }
        words[i] = word;
    }
    return words;
}

// Searches the forest, adds one image and checks what the forest must keep.
void searchAndAdd(RandomForest& forest, const std::uint8_t* data, std::size_t size) {
    if (!forest.isSound()) {
        fail("a forest was taken that is not sound");
    }
    const auto words = static_cast<std::size_t>(forest.descriptorType());
    const std::vector<unsigned> query = wordsOf(data, size, 3 * words, 0);
    std::vector<unsigned> votes;
    forest.classify(query, votes, 0);
    forest.matchAgainstTree(query, 0, 0.8f, 512);
    for (unsigned tree = 0; tree <= forest.treeCount(); ++tree) {
        unsigned index = 0, distance = 0;
        forest.random_tree_search(tree, query, 0, index, distance, 0.7f);
        if (index != RandomForest::noNode && index >= forest.descriptorCount()) {
            fail("a search found a descriptor that is not stored");
        }
    }

    const bool eachOnce = keldra::test::layoutFault(forest).empty();
    const unsigned before = forest.descriptorCount();
    forest.add_image(wordsOf(data, size, 2 * words, 7));
    if (!forest.isSound()) {
        fail("adding an image left the forest unsound");
    }
    if (forest.descriptorCount() != before + 2) {
        fail("the added descriptors are not stored");
    }
    if (eachOnce && !keldra::test::layoutFault(forest).empty()) {
        fail("adding an image broke trees that held every descriptor once");
    }
    forest.classify(query, votes, 0);
}

// Reads the record; a failed read must leave the forest as it was.
template <typename Stream>
void readRecord(Stream& stream, RandomForest& forest, const std::uint8_t* data, std::size_t size) {
    const std::vector<unsigned> before = forest.forestArray();
    stream >> forest;
    if (!stream.good()) {
        if (forest.forestArray() != before || forest.descriptorCount() != 0) {
            fail("a failed read changed the forest");
        }
        return;
    }
    searchAndAdd(forest, data, size);
}

// Keypoint records of 64-byte descriptors, one per image, as many rows as the counts say.
std::vector<KPD> recordsFitting(const std::vector<unsigned>& split, const std::uint8_t* data, std::size_t size) {
    std::vector<KPD> records;
    unsigned previous = 0;
    for (const unsigned count : split) {
        KPD record;
        const int rows = static_cast<int>(count - previous);
        previous = count;
        record.keypoints.resize(static_cast<std::size_t>(rows));
        record.descriptorLayer = keldra::Layer<unsigned char>(64, rows, nullptr, keldra::FrameColorSpace::Grey);
        for (int y = 0; y < rows; ++y) {
            for (int x = 0; x < 64 && size > 0; ++x) {
                record.descriptorLayer.ptr(x, y)[0] = data[(static_cast<std::size_t>(y) * 64 + x) % size];
            }
        }
        records.push_back(std::move(record));
    }
    return records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        RandomForest forest(16, 16, 0);
        BinaryInputStream stream(data, size);
        readRecord(stream, forest, data, size);
    }
    {
        keldra::RandomForestOXMT_HE onDevice(8, 4);
        BinaryInputStream stream(data, size);
        readRecord(stream, onDevice, data, size);
        if (onDevice.isSound() && onDevice.descriptorCount() > 0) {
            unsigned index = 0, distance = 0;
            onDevice.random_tree_search(0, wordsOf(data, size, 8, 3), 0, index, distance);
        }
    }
    {
        const std::string document(reinterpret_cast<const char*>(data), size);
        std::istringstream in(document);
        JsonInputStream stream(in);
        if (stream.good()) {
            RandomForest forest(8, 4, 0);
            readRecord(stream, forest, data, size);
        }
    }
    {
        std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
        keldra::RandomForestOXMT collection(16, 16);
        in >> collection;
        const std::vector<unsigned>& split = collection.descriptorsSplit();
        if (in && (split.empty() || split.back() <= kMostDescriptorsMade)) {
            if (!collection.setDescriptors(recordsFitting(split, data, size))) {
                fail("keypoint records fitting the block's counts were refused");
            }
            searchAndAdd(collection, data, size);
        }
    }
    return 0;
}
