#pragma once

#include "engine/foundation/PlanarGeometry.h"

namespace keldra {

// Samples the size x size patch of a plane centred on (centreX, centreY) from a source image.
// `homography` maps source coordinates to plane coordinates; each plane position of the patch
// window is mapped back into the source through its inverse and read there, from the top-left
// neighbour or bilinearly, optionally through a source mask (a masked pixel reads as 0 in
// bilinear sampling and leaves the patch element invalid). The patch window is clipped to the
// plane of planeWidth x planeHeight pixels, and source positions outside
// (-0.5, sourceWidth - 0.5) x (-0.5, sourceHeight - 0.5) give no sample.
//
// `patch` and `valid` (size x size bytes each, row-major) are cleared first; `valid` gets 1 for
// every element that received a sample. `incomplete` becomes true when fewer than size x size
// elements did. The result is true when more than 8 did. A window that misses the plane, or a
// centre that is not finite or lies beyond +-2^30, leaves `incomplete` as it was and gives
// false; so does a negative size, which touches nothing at all. The source and its mask (which
// may be null) are row-major with rows sourceWidth bytes apart.
bool ir_warpPatch3D(unsigned char* patch, int size, const unsigned char* source, int sourceWidth, int sourceHeight,
                    int planeWidth, int planeHeight, const PlanarMatrix& homography, bool bilinear, float centreX,
                    float centreY, unsigned char* valid, bool& incomplete, const unsigned char* sourceMask);

}  // namespace keldra
