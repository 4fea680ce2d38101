#pragma once

#include "engine/foundation/Layer.h"

#include <TooN/TooN.h>

#include <utility>

namespace keldra {

class KeyFrame;

// Reading a keyframe's depth map (depth along the viewing direction per pixel, 0 where there is
// none) and its optional confidence map (0 to 255 on the same grid), as the plane hit test does
// for a tapped image position. The depth map may have another resolution than the camera image:
// image positions are scaled into it per axis. No state and no allocation; safe on any thread as
// long as the keyframe does not change meanwhile.

// The bilinear depth at the depth-map position (x, y), and in `confidence` how far it is to be
// trusted, 0 to 1: the bilinear confidence (1 without a confidence map), 0 when one of the four
// confidence bytes is below a seventh of 255 or one of the four depths is 0. A position is
// usable when its truncated coordinates lie 1 pixel inside the map's border (1 <= i < width - 1,
// likewise j); elsewhere, and for a position that is not finite or beyond the int range, the
// depth and the confidence are 0. A confidence map of another size than the depth map gives
// confidence 0. The weighted depth is returned also at confidence 0.
float getInterpolatedDepth(float x, float y, const Layer<float>& depth, const Layer<unsigned char>& confidenceMap,
                           float& confidence);

// The world point seen at the camera-image position, at the depth interpolated there, in
// `world`; true when its confidence, in `confidence`, is above 0. The point is written in every
// case (a depth of 0 puts it at the camera centre). A camera without a size gives confidence 0.
bool get3dPositionFromDepth(const KeyFrame& keyFrame, const TooN::Vector<2, float>& position,
                            TooN::Vector<3, float>& world, float& confidence);

// The unit world normal of the surface at the camera-image position and the spread between its
// estimates at two scales (0 when they agree, up to 2), from the world points 1 and 2 pixels
// away diagonally; their cross-product order makes a surface facing the camera point away from
// it. False, nothing written, without a depth map, for a position less than 1 pixel inside the
// image, when one of the eight points has no confidence, or when either scale or their sum gives
// no direction.
bool extractPointNormalFromDepth(const TooN::Vector<2, float>& position, const KeyFrame& keyFrame,
                                 std::pair<TooN::Vector<3, float>, float>& result);

}  // namespace keldra
