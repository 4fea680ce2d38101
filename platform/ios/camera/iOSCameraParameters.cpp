/*
 * Forwards the focus point of interest from the linked internal parameters, giving (0, 0) while
 * none is linked.
 */
#include "platform/ios/camera/iOSCameraParameters.h"

#include "platform/ios/camera/iOSCameraParametersInternal.h"

namespace ovrix::ios {

sdk::Point<int> iOSCameraParameters::getFocusPointOfInterest() const {
    return _internal != nullptr ? _internal->getFocusPointOfInterest() : sdk::Point<int>{0, 0};
}

}  // namespace ovrix::ios
