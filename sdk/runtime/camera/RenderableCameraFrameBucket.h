#pragma once

#include "common/core/Error.h"
#include "sdk/runtime/camera/RenderableCameraFrame.h"

#include <functional>

namespace ovrix::sdk {

// The camera frames a rendering plug-in module can draw during one render call.
class RenderableCameraFrameBucket {
public:
    virtual ~RenderableCameraFrameBucket() = default;

    // Calls exactly one of the two functions before returning. The frame handed to `found`
    // is valid only during that call. An id of -1 asks for the newest frame.
    virtual void getRenderableCameraFrameForId(long id, std::function<void(RenderableCameraFrame&)> found,
                                               std::function<void(const Error&)> failed) = 0;
};

}  // namespace ovrix::sdk
