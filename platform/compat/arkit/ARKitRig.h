#pragma once

// The device's ARKit abilities, scripted by a host or test (which calls reset() when it ends).
// World tracking is unsupported, as on a simulator, until a host that scripts the AR sessions
// (their frames, tracking states and failures) says otherwise: nothing else would ever give a
// session a frame.

#include <atomic>

namespace ovrix::compat {

class ARKitRig {
public:
    static ARKitRig& shared();
    // World tracking unsupported.
    void reset() { _worldTrackingSupported.store(false); }
    void setWorldTrackingSupported(bool supported) { _worldTrackingSupported.store(supported); }
    bool worldTrackingSupported() const { return _worldTrackingSupported.load(); }

private:
    ARKitRig() = default;
    std::atomic<bool> _worldTrackingSupported{false};
};

}  // namespace ovrix::compat
