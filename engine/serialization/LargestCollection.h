#pragma once

#include <cstdint>

namespace keldra {

// The largest decompressed collection taken, in bytes: a thousand targets with their images and
// keypoint records fit many times over, and so does a map collection of many maps with their
// keyframe images and object models. Every reader of a collection refuses more: the target
// collection reader and the LZMA input stream in total, the zip stream per archive entry.
constexpr std::uint64_t kLargestCollectionBytes = std::uint64_t{256} << 20;

}  // namespace keldra
