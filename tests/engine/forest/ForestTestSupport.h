#pragma once

#include "engine/forest/RandomForest.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace keldra::test {

// `count` random descriptors of `words` words each.
inline std::vector<unsigned> randomDescriptors(std::size_t count, std::size_t words, std::mt19937& random) {
    std::vector<unsigned> out(count * words);
    for (unsigned& w : out) {
        w = static_cast<unsigned>(random());
    }
    return out;
}

// Images of one descriptor each, cut from a block of descriptors.
inline std::vector<std::vector<unsigned>> oneDescriptorImages(const std::vector<unsigned>& block, std::size_t words) {
    std::vector<std::vector<unsigned>> images;
    for (std::size_t i = 0; i + words <= block.size(); i += words) {
        images.emplace_back(block.begin() + static_cast<std::ptrdiff_t>(i),
                            block.begin() + static_cast<std::ptrdiff_t>(i + words));
    }
    return images;
}

// The forest's layout as it must be: every tree holds every descriptor exactly once, its blocks
// written depth-first in centre order right after the root table and each other, leaves of 1
// to 8 entries, internal blocks of four centres. Returns a description of the first fault, or
// "" for a forest that keeps it.
inline std::string layoutFault(const RandomForest& forest) {
    const std::vector<unsigned>& a = forest.forestArray();
    const unsigned trees = forest.treeCount();
    const unsigned count = forest.descriptorCount();
    if (a.empty()) {
        return "";
    }
    if (a[0] != trees || a.size() < trees) {
        return "root table";
    }
    if (count == 0) {
        for (unsigned t = 1; t < trees; ++t) {
            if (a[t] != RandomForest::noNode) {
                return "empty forest with a tree";
            }
        }
        return a.size() == trees ? "" : "empty forest with blocks";
    }
    std::size_t next = trees;
    for (unsigned t = 0; t < trees; ++t) {
        if (a[t] != next) {
            return "tree " + std::to_string(t) + " not after the previous one";
        }
        std::vector<int> seen(count, 0);
        std::vector<unsigned> pending{a[t]};
        while (!pending.empty()) {
            const unsigned o = pending.back();
            pending.pop_back();
            if (o != next) {
                return "block at " + std::to_string(o) + " out of depth-first order";
            }
            if (a[o] >= RandomForest::leafFlag) {
                const unsigned n = ((a[o] >> 28) & 7u) + 1;
                ++seen.at(a[o] & 0x0FFFFFFFu);
                for (unsigned e = 1; e < n; ++e) {
                    ++seen.at(a.at(o + e));
                }
                next = o + n;
                continue;
            }
            for (unsigned c = 0; c < 4; ++c) {
                ++seen.at(a.at(o + c));
            }
            next = o + 8;
            bool child = false;
            for (unsigned c = 4; c-- > 0;) {
                if (a.at(o + 4 + c) != RandomForest::noNode) {
                    pending.push_back(a[o + 4 + c]);
                    child = true;
                }
            }
            if (!child) {
                return "internal block without children";
            }
        }
        for (unsigned i = 0; i < count; ++i) {
            if (seen[i] != 1) {
                return "tree " + std::to_string(t) + " holds descriptor " + std::to_string(i) + " " +
                       std::to_string(seen[i]) + " times";
            }
        }
    }
    return next == a.size() ? "" : "words after the last tree";
}

// The first four words (the top block) of every tree.
inline std::vector<std::vector<unsigned>> topBlocks(const RandomForest& forest) {
    std::vector<std::vector<unsigned>> tops;
    const std::vector<unsigned>& a = forest.forestArray();
    for (unsigned t = 0; t < forest.treeCount(); ++t) {
        tops.emplace_back(a.begin() + a[t], a.begin() + a[t] + 4);
    }
    return tops;
}

}  // namespace keldra::test
