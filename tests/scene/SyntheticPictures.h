#pragma once

// Pictures the host makes itself when no photograph is given, so that it runs on a machine
// without sample images: a target full of corners and edges of many sizes, and a calmer
// backdrop. Both are the same on every run.

#include "tests/scene/GreyImage.h"

namespace ovrix::test {

// 400 x 300: overlapping discs, bars and rings of many greys over a ramp.
GreyImage syntheticTarget();
// 640 x 480: soft blobs and stripes of low contrast.
GreyImage syntheticBackdrop();

}  // namespace ovrix::test
