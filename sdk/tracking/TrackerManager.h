#pragma once

namespace ovrix::sdk {

// The app's tracker factory: the tracking layer makes image, object and instant trackers
// through it. The SDK object owns the one tracker manager of an SDK instance.
class TrackerManager {
public:
    virtual ~TrackerManager() = default;
};

}  // namespace ovrix::sdk
