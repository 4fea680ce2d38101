#pragma once

#include "common/core/Point.h"

#include <mutex>

namespace ovrix::ios {

// The camera values of the iOS layer beyond the SDK's: the focus point of interest offered to
// users of the module's parameters. Any thread.
class iOSCameraParametersInternal {
public:
    void setFocusPointOfInterest(sdk::Point<int> point) {
        const std::lock_guard<std::mutex> lock(_mutex);
        _focusPointOfInterest = point;
    }
    // (0, 0) until set.
    sdk::Point<int> getFocusPointOfInterest() const {
        const std::lock_guard<std::mutex> lock(_mutex);
        return _focusPointOfInterest;
    }

private:
    mutable std::mutex _mutex;
    sdk::Point<int> _focusPointOfInterest{0, 0};
};

}  // namespace ovrix::ios
