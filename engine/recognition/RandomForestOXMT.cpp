/*
 * Converts descriptor bytes into 32-bit words for the forest and reads a collection file's forest
 * block. A collection forest is filled in two steps, in this order: operator>> replaces the
 * cumulative counts and the trees and empties the store, then setDescriptors fills the store from
 * the keypoint records and keeps it only if isSound accepts it. Device-built datasets add images
 * instead, through train. classify packs each frame descriptor into words, searches the trees in
 * batches, and adds one vote to the image that owns each node found.
 */
#include "engine/recognition/RandomForestOXMT.h"

#include "engine/forest/TreeDescent.h"
#include "engine/recognition/KPD.h"
#include "engine/recognition/OXCEntry.h"

#include <algorithm>
#include <array>
#include <istream>

namespace keldra {

namespace {

constexpr unsigned kRebuildLimit = 1000;
// Upper bound handed to treesUsed, so a query never descends more than this many trees, whatever
// the forest holds.
constexpr unsigned kClassifyTrees = 16;
// Bytes of a collection descriptor.
constexpr int kCollectionDescriptorBytes = 64;

// The first byte is the most significant, so bytes 01 02 03 04 give 0x01020304.
std::uint32_t bigEndianWord(const unsigned char* b) {
    return static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
           static_cast<std::uint32_t>(b[2]) << 8 | static_cast<std::uint32_t>(b[3]);
}

// The file's words are the reverse: the same bytes give 0x04030201.
std::uint32_t littleEndianWord(const unsigned char* b) {
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

// The first 64 bytes of every descriptor row of record `record` as 16 words each; false for
// rows shorter than that.
bool kpd2desc(const std::vector<KPD>& records, std::size_t record, std::vector<unsigned>& out) {
    const Layer<unsigned char>& layer = records[record].descriptorLayer;
    // A record without rows adds nothing and succeeds, even when it has no data.
    if (layer.height <= 0) {
        return true;
    }
    if (layer.width * layer.channels < kCollectionDescriptorBytes || layer.data == nullptr) {
        return false;
    }
    for (int y = 0; y < layer.height; ++y) {
        // Only the first 64 bytes of each row are read, so wider rows are cut off rather than
        // rejected.
        const unsigned char* row = layer.ptr(0, y);
        for (int group = 0; group < kCollectionDescriptorBytes; group += 4) {
            out.push_back(bigEndianWord(row + group));
        }
    }
    return true;
}

// Row by row, the bytes of the pixels from the left in groups of four; every row starts a new
// group, so a row's last 1 to 3 bytes are dropped when its width is no multiple of 4.
void layer2desc(const Layer<unsigned char>& layer, std::vector<unsigned>& out) {
    if (layer.data == nullptr || layer.width < 4) {
        return;
    }
    const int channels = layer.channels;
    for (int y = 0; y < layer.height; ++y) {
        const unsigned char* row = layer.ptr(0, y);
        // For example, width 10 gives groups at x = 0 and 4, and pixels 8 and 9 are dropped.
        for (int x = 0; x + 4 <= layer.width; x += 4) {
            // Only the first channel of each pixel is taken, so a multi-channel layer contributes
            // one byte per pixel.
            const unsigned char group[4] = {row[x * channels], row[(x + 1) * channels], row[(x + 2) * channels],
                                            row[(x + 3) * channels]};
            out.push_back(bigEndianWord(group));
        }
    }
}

bool readWord(std::istream& in, std::uint32_t& value) {
    unsigned char bytes[4];
    if (!in.read(reinterpret_cast<char*>(bytes), sizeof bytes)) {
        return false;
    }
    value = littleEndianWord(bytes);
    return true;
}

// `count` words, read a block at a time, so that a count larger than the stream holds fails
// at its end instead of reserving memory for it.
bool readWords(std::istream& in, std::uint32_t count, std::vector<unsigned>& out) {
    constexpr std::size_t kBlockWords = 4096;
    std::array<unsigned char, kBlockWords * 4> bytes;
    out.clear();
    // A count of 0 reads nothing, leaves `out` empty and returns true.
    while (out.size() < count) {
        const std::size_t words = std::min<std::size_t>(kBlockWords, count - out.size());
        if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(words * 4))) {
            return false;
        }
        for (std::size_t i = 0; i < words; ++i) {
            out.push_back(littleEndianWord(&bytes[i * 4]));
        }
    }
    return true;
}

}  // namespace

RandomForestOXMT::RandomForestOXMT(dType type, unsigned trees) : RandomForest(type, trees, kRebuildLimit) {}

RandomForestOXMT::~RandomForestOXMT() = default;

void RandomForestOXMT::packWords(const unsigned char* bytes, std::size_t words, std::uint32_t* out) {
    for (std::size_t i = 0; i < words; ++i) {
        out[i] = bigEndianWord(bytes + i * 4);
    }
}

unsigned RandomForestOXMT::frameDescriptorCount(int width, int height) const {
    if (width <= 0 || height <= 0) {
        return 0;
    }
    // The product is taken in size_t so that large frames do not overflow int. For example, 640 x
    // 1 bytes gives 160 words, which is 10 descriptors of 16 words.
    const std::size_t words = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) / 4;
    return static_cast<unsigned>(words / static_cast<std::size_t>(dtype));
}

bool RandomForestOXMT::setDescriptors(const std::vector<KPD>& records) {
    descriptors.clear();
    for (std::size_t r = 0; r < records.size(); ++r) {
        if (!kpd2desc(records, r, descriptors)) {
            // Clearing on failure means a partial store is never kept, so classify sees it as
            // empty and returns no votes.
            descriptors.clear();
            return false;
        }
    }
    if (!isSound()) {
        descriptors.clear();
        return false;
    }
    return true;
}

bool RandomForestOXMT::train(const std::vector<OXCEntry>& targets) {
    std::vector<std::vector<unsigned>> images;
    // Skips the targets already counted in descriptors_split, so calling again with a longer list
    // adds only the new ones.
    for (std::size_t k = descriptors_split.size(); k < targets.size(); ++k) {
        images.emplace_back();
        layer2desc(targets[k].descriptorLayer, images.back());
    }
    add_images(images, -1);
    return true;
}

bool RandomForestOXMT::train(const OXCEntry& target) {
    std::vector<unsigned> image;
    layer2desc(target.descriptorLayer, image);
    add_image(image);
    return true;
}

std::vector<float> RandomForestOXMT::classify(const unsigned char* data, int width, int height) const {
    std::vector<float> votes;
    classify(data, width, height, votes);
    return votes;
}

void RandomForestOXMT::classify(const unsigned char* data, int width, int height, std::vector<float>& votes) const {
    votes.clear();
    if (descriptors.empty()) {
        return;
    }
    // One slot per image. With null data there are no queries and every vote stays 0.
    votes.resize(descriptors_split.size(), 0.0f);
    const unsigned queries = data == nullptr ? 0 : frameDescriptorCount(width, height);
    const std::size_t words = static_cast<std::size_t>(dtype);
    const unsigned trees = treesUsed(kClassifyTrees);
    std::array<std::uint32_t, kMaxDescriptorWords> query;
    std::array<unsigned, kTreesPerDescent> indices;
    std::array<unsigned, kTreesPerDescent> dists;
    for (unsigned q = 0; q < queries; ++q) {
        // Descriptor q begins `words` * 4 bytes after descriptor q - 1.
        packWords(data + q * words * 4, words, query.data());
        for (unsigned first = 0; first < trees; first += kTreesPerDescent) {
            // The last batch holds whatever trees remain when `trees` is no multiple of
            // kTreesPerDescent.
            const unsigned count = std::min(kTreesPerDescent, trees - first);
            searchTrees(query.data(), first, count, classifyRatio, indices.data(), dists.data());
            for (unsigned i = 0; i < count; ++i) {
                // A tree that returns noNode casts no vote for this query.
                if (indices[i] != noNode) {
                    votes[imageOf(indices[i])] += 1.0f;
                }
            }
        }
    }
}

std::istream& operator>>(std::istream& in, RandomForestOXMT& forest) {
    std::uint32_t type = 0, counts = 0, words = 0;
    std::vector<unsigned> split, trees;
    // The && stops at the first failed read, so a truncated block never reaches the soundness
    // checks.
    const bool complete = readWord(in, type) && readWord(in, counts) && readWords(in, counts, split) &&
                          readWord(in, words) && readWords(in, words, trees);
    // The distance was chosen for the forest's own type and is not chosen again.
    const bool fits = complete && static_cast<dType>(type) == forest.dtype &&
                      std::is_sorted(split.begin(), split.end()) &&
                      RandomForestOXMT::treesAreSound(trees, split.empty() ? 0u : split.back());
    if (!fits) {
        in.setstate(std::ios::failbit);
        return in;
    }
    // Swapping lets the forest's old arrays be freed with the locals. They are reached only after
    // every check has passed, so a rejected block leaves the forest untouched.
    forest.descriptors_split.swap(split);
    forest.forest.swap(trees);
    // The store belonged to another block; the keypoint records that follow fill it.
    forest.descriptors.clear();
    return in;
}

}  // namespace keldra
