#pragma once

#include <functional>

namespace ovrix::universal_sdk {
class TrackingParametersInternal;
}

namespace ovrix::sdk {

// The processed frame id as plug-ins, renderers and the platform layer read it: forwards to
// the tracking bridge's parameters once the SDK object has linked it. A new handler is
// called at once with the current id, then at the start of every tick that follows a tick
// in which an id was set. Until linked, the id reads -1 and handler calls do nothing.
class TrackingParameters {
public:
    void setInternalTrackingParameters(universal_sdk::TrackingParametersInternal* internal) { _internal = internal; }

    long getProcessedFrameId();
    void addProcessedFrameIdChangedHandler(unsigned long id, std::function<void(long)> handler);
    void removeProcessedFrameIdChangedHandler(unsigned long id);

private:
    universal_sdk::TrackingParametersInternal* _internal = nullptr;
};

}  // namespace ovrix::sdk
