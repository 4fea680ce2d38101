#pragma once

#include "sdk/runtime/platform/RenderingAPI.h"

namespace ovrix::universal_sdk {

// Which graphics API the active rendering system draws with, and the frame rate it prefers. The
// rendering system owns it and sets the API; the core reads it through RenderingParameters.
class RenderingParametersInternal {
public:
    RenderingParametersInternal() = default;

    // None until the owning rendering system sets its API.
    ovrix::sdk::RenderingAPI getActiveRenderingAPI() const { return _activeRenderingAPI; }
    void setActiveRenderingAPI(ovrix::sdk::RenderingAPI api) { _activeRenderingAPI = api; }

    // 30 until set.
    unsigned getPreferredFramesPerSecond() const { return _preferredFramesPerSecond; }
    void setPreferredFramesPerSecond(unsigned framesPerSecond) { _preferredFramesPerSecond = framesPerSecond; }

private:
    ovrix::sdk::RenderingAPI _activeRenderingAPI = ovrix::sdk::RenderingAPI::None;
    unsigned _preferredFramesPerSecond = 30;
};

}  // namespace ovrix::universal_sdk
