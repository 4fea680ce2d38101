#include "api/ExternalRenderingViewCheck.h"

#include "api/tracking/PublicAPIUsageError.h"

#include <string>

namespace ovrix::ios {

bool checkExternalRenderingViewRect(const CGRect& rect, const char* viewName, NSError* error) {
    if (rect.size.width > 0 && rect.size.height > 0) {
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
