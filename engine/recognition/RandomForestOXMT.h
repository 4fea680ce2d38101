#pragma once

#include "engine/forest/RandomForest.h"

#include <cstdint>
#include <iosfwd>
#include <vector>

struct KPD;

namespace keldra {

struct OXCEntry;

// The forest of an image-target dataset: image k is target k, its descriptors the target's
// keypoint descriptors in keypoint order. A target collection's forest (descriptor type 16,
// 16 trees) is read from the collection file (operator>>) and gets its descriptors from the
// keypoint records (setDescriptors); a dataset built on the device trains its forest from its
// targets (train). Rebuild limit 1000.
//
// Descriptor bytes become words in groups of four, big-endian.
class RandomForestOXMT : public RandomForest {
public:
    RandomForestOXMT(dType dtype, unsigned trees);
    ~RandomForestOXMT() override;

    // Replaces the descriptor store by the records' descriptors, records in order: the first
    // 64 bytes of every descriptor row as 16 words. Returns whether the forest is now sound
    // (the forest block read before announces exactly these descriptors). Records with rows
    // shorter than 64 bytes, or a forest that does not fit them, leave the store empty and
    // return false; an empty store is never searched.
    bool setDescriptors(const std::vector<KPD>& records);

    // Adds the targets from the first one not yet in the forest on, each as one image of its
    // descriptor layer's rows (every row starts a new group of four bytes, so a width that is
    // no multiple of 4 loses its last bytes). Adds also when there are none, which reshuffles a
    // forest of up to 1000 targets. Always true.
    bool train(const std::vector<OXCEntry>& targets);
    // Adds one target on the calling thread. Always true.
    bool train(const OXCEntry& target);

    // Votes per target, in target order, for the frame descriptors at `data`: width x height
    // bytes taken as one sequence of descriptors (a last incomplete word is dropped), searched
    // in at most 16 trees at ratio 0.7. Empty when no descriptors are stored. Allocates only
    // the result; the form with `votes` fills the caller's list, which a kept list does without
    // allocating.
    std::vector<float> classify(const unsigned char* data, int width, int height) const;
    void classify(const unsigned char* data, int width, int height, std::vector<float>& votes) const;
    using RandomForest::classify;

    // Reads the forest block of a collection file: the descriptor type, n cumulative keypoint
    // counts, m words of the tree array (4-byte little-endian values). The block is taken only
    // when it is complete and sound and its descriptor type is the forest's own; it then
    // replaces the counts and the trees and empties the descriptor store, which setDescriptors
    // fills. Otherwise the stream fails and the forest is left as it was. Nothing is allocated
    // ahead of the bytes actually read.
    friend std::istream& operator>>(std::istream& in, RandomForestOXMT& forest);

protected:
    // Descriptors in a frame buffer of width x height bytes.
    unsigned frameDescriptorCount(int width, int height) const;
    // `words` words from the bytes at `bytes`, big-endian groups of four.
    static void packWords(const unsigned char* bytes, std::size_t words, std::uint32_t* out);
    // Room for one descriptor's words.
    static constexpr std::size_t kMaxDescriptorWords = 16;
};

std::istream& operator>>(std::istream& in, RandomForestOXMT& forest);

}  // namespace keldra
