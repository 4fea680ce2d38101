#pragma once

#include "common/core/CallStatus.h"
#include "common/math/Matrix4.h"
#include "sdk/tracking/ObjectTrackerRecognitionType.h"

#include <functional>
#include <set>
#include <string>

namespace ovrix::sdk {

// An object tracker as the app holds it: recognizes and tracks the 3-D objects of one object
// target collection and reports them to its observer.
class ObjectTracker {
public:
    virtual ~ObjectTracker() = default;

    virtual void setEnabled(bool enabled) = 0;
    virtual bool isEnabled() const = 0;
    // The objects to keep tracking in a map of their surroundings once they leave the image.
    virtual void setExtendedTargets(const std::set<std::string>& targets) = 0;
    virtual void stopExtendedTracking() = 0;
    virtual bool isExtendedTrackingActive() = 0;
    // Changes how the named object is found. Returns at once; the completion tells the outcome,
    // on the update thread (or at once when the tracker has no collection loaded).
    virtual void changeRecognitionType(std::string targetName, ObjectTrackerRecognitionType type,
                                       std::function<void(CallStatus)> completion) = 0;
    // The pose the alignment recognition aligns the object with. Returns at once.
    virtual void updateAlignmentPose(Matrix4 pose) = 0;
};

}  // namespace ovrix::sdk
