#pragma once

// Pictures the host makes itself when no photograph is given, so that it runs on a machine
// without sample images: a target full of corners and edges of many sizes, and a calmer
// backdrop. Both are the same on every run.

#include "tests/scene/GreyImage.h"

#include <string>

namespace ovrix::test {

// 400 x 300: overlapping discs, bars and rings of many greys over a ramp.
GreyImage syntheticTarget();
// 640 x 480: soft blobs and stripes of low contrast.
GreyImage syntheticBackdrop();

// The pictures of the benchmarks' picture runs: opencv-doc's box.png over its mirrored
// box_in_scene.png where installed, the pictures above otherwise (the target then written to
// `directory`/target.png, the file a target collection is made from).
struct RunPictures {
    std::string targetFile;
    GreyImage target;
    GreyImage backdrop;
};
RunPictures boxOrSyntheticPictures(const std::string& directory);

}  // namespace ovrix::test
