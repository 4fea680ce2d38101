#pragma once

#include "platform/ios/camera/textures/frames/RenderingParametersInternal.h"

namespace ovrix::sdk {

// The read-only view of a rendering system's parameters that the core and the plug-ins get.
class RenderingParameters {
public:
    explicit RenderingParameters(universal_sdk::RenderingParametersInternal& internal) : _internal(internal) {}

    RenderingAPI getActiveRenderingAPI() const { return _internal.getActiveRenderingAPI(); }
    unsigned getPreferredFramesPerSecond() const { return _internal.getPreferredFramesPerSecond(); }

private:
    universal_sdk::RenderingParametersInternal& _internal;
};

}  // namespace ovrix::sdk
