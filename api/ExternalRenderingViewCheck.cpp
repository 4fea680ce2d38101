#include "api/ExternalRenderingViewCheck.h"

#include "api/RenderingViewSize.h"
#include "api/tracking/PublicAPIUsageError.h"

#include <string>

namespace ovrix::ios {

bool checkExternalRenderingViewRect(const CGRect& rect, const char* viewName, NSError* error) {
    // A size beyond int has no whole points: refused like one that is no number.
    if (rect.size.width > 0 && rect.size.height > 0 && hasWholePointsSize(rect)) {
        return true;
    }
    if (error != nullptr) {
        *error = publicAPIUsageError(kPublicAPIUsageInvalidViewRect,
                                     std::string("The returned ") + viewName +
                                         " view rect is not valid. The size has to have positive values for both "
                                         "dimensions.");
    }
    return false;
}

}  // namespace ovrix::ios
