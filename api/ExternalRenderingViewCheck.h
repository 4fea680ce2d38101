#pragma once

#include "platform/compat/coregraphics/CGGeometry.h"
#include "platform/compat/foundation/NSError.h"
#include "platform/compat/foundation/NSObjCRuntime.h"

namespace ovrix::ios {

// The code of the error an external rendering mode fails its start with when the app's view
// rectangle is not positive in both dimensions, or too large for whole points.
inline constexpr NSInteger kPublicAPIUsageInvalidViewRect = 1092;

// Whether the app's view rectangle can be rendered into: width and height both above 0 (as given:
// a negative extent is refused, not read from the far edge) and, rounded, within int. Otherwise
// `error`, when given, gets code 1092 naming the view: "eagl" or "metal".
bool checkExternalRenderingViewRect(const CGRect& rect, const char* viewName, NSError* error);

}  // namespace ovrix::ios
