#pragma once

// What a session tells its delegate, on the main queue. Every method is optional: a delegate
// declares the ones it implements with addSelector().

#include "platform/compat/arkit/ARCamera.h"
#include "platform/compat/foundation/NSError.h"
#include "platform/compat/foundation/NSObject.h"

#include <memory>

class ARSession;

class ARSessionDelegate : public virtual NSObject {
public:
    // session:cameraDidChangeTrackingState:
    virtual void session(ARSession* /*session*/, const std::shared_ptr<ARCamera>& /*camera*/) {}
    // session:didFailWithError:
    virtual void session(ARSession* /*session*/, const NSError& /*error*/) {}
    // sessionWasInterrupted:
    virtual void sessionWasInterrupted(ARSession* /*session*/) {}
    // sessionInterruptionEnded:
    virtual void sessionInterruptionEnded(ARSession* /*session*/) {}
    // sessionShouldAttemptRelocalization:
    virtual bool sessionShouldAttemptRelocalization(ARSession* /*session*/) { return false; }
};
