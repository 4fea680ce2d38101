#pragma once

// The device's ARKit abilities, scripted by a host or test (which calls reset() when it ends).

#include <atomic>

namespace ovrix::compat {

class ARKitRig {
public:
    static ARKitRig& shared();
    // World tracking supported.
    void reset() { _worldTrackingSupported.store(true); }
    void setWorldTrackingSupported(bool supported) { _worldTrackingSupported.store(supported); }
    bool worldTrackingSupported() const { return _worldTrackingSupported.load(); }

private:
    ARKitRig() = default;
    std::atomic<bool> _worldTrackingSupported{true};
};

}  // namespace ovrix::compat
