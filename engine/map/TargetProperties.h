#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace keldra {

// What a dataset tells about one of its targets (or, for a map collection, one of its maps):
// the answer of the per-target property queries and one entry of a CollectionInfo. The target
// model's payload carries the same fields.
struct TargetProperties {
    std::int32_t width = -1;           // target image width in pixels
    std::int32_t height = -1;          // target image height in pixels
    bool extended = false;             // extended tracking is enabled for the target
    bool colorInvariant = false;       // colour-invariant tracking is enabled for the target
    std::int32_t physicalHeight = -1;  // as the dataset gives it; -1 when not given
    std::string name;
    // The target's encoded image: the collection file's image entry for an image target, the
    // thumbnail for a map.
    std::vector<unsigned char> imageBytes;
    // Two corner points (x, y, z each); the image tracker writes the target's bounding box in
    // frame pixels here.
    std::array<float, 6> extents{};
    std::int32_t targetType = 0;     // 0 planar, 1 cylinder
    double baseCircumference = 1.0;  // of a cylindrical target, at its base
    double topCircumference = 1.0;   // of a cylindrical target, at its top
};

}  // namespace keldra
