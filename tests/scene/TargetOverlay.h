#pragma once

// Where an app draws a picture target's outline: the target's corners in its model coordinates
// (the picture centred on the origin in the model's x-z plane, its longer side one unit, its
// top edge towards -z), through the reported model-view matrix and the perspective projection
// of the camera's field of view, to image pixels; and how far that lies from the truth.

#include "common/math/Matrix4.h"
#include "tests/scene/SceneGeometry.h"

#include <array>
#include <vector>

namespace ovrix::test {

// In the order of Surface::corners: top left, top right, bottom right, bottom left of the
// picture; `aspect` is its width over its height.
std::array<Point2, 4> overlayCorners(const sdk::Matrix4& modelView, const PinholeCamera& camera, double aspect);

// The distances between corresponding corners, in pixels (infinite for a corner that is not
// finite).
std::array<double, 4> cornerDistances(const std::array<Point2, 4>& a, const std::array<Point2, 4>& b);

// The value at `share` (0 to 1) of the sorted values; 0 for none.
double quantile(std::vector<double> values, double share);

}  // namespace ovrix::test
