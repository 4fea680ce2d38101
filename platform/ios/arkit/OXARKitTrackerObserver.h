#pragma once

#include "platform/compat/arkit/ARCamera.h"

namespace ovrix::ios {

// What the ARKit session wrapper tells its observers, on the main thread: tracking-state
// changes, interruptions, and the end of the session for them.
class OXARKitTrackerObserver {
public:
    virtual ~OXARKitTrackerObserver() = default;

    virtual void sessionDidChangeTrackingState(ARTrackingState state, ARTrackingStateReason reason) = 0;
    virtual void sessionWasInterrupted() = 0;
    virtual void sessionDidEnd() = 0;
};

}  // namespace ovrix::ios
