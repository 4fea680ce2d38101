#pragma once

#include "common/core/Size.h"
#include "platform/compat/coregraphics/CGGeometry.h"

namespace ovrix::ios {

// The size of an app's view rectangle in whole points: each dimension rounded to the nearest whole
// number; one that is no number or lies beyond int is 0 (the rendering system then has no view).
ovrix::sdk::Size<int> renderingViewSize(const CGRect& rect);
// Whether both dimensions of the rectangle, rounded, are whole numbers within int.
bool hasWholePointsSize(const CGRect& rect);

}  // namespace ovrix::ios
