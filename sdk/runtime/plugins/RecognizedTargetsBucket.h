#pragma once

#include "common/math/Matrix4.h"
#include "sdk/tracking/ImageTarget.h"
#include "sdk/tracking/InitializationPose.h"
#include "sdk/tracking/InstantTarget.h"
#include "sdk/tracking/ObjectTarget.h"
#include "sdk/tracking/Plane.h"

#include <vector>

namespace ovrix::sdk {

// The tracking results of one update tick: the targets being tracked, the instant tracker's
// initialization poses and planes, and the tick's view matrix. The targets belong to the
// trackers and stay valid until the next tick's results replace them; keep copies of what you
// need later. Each getter returns its own copy of the list, so a reader on another thread never
// sees a list change under it.
class RecognizedTargetsBucket {
public:
    virtual ~RecognizedTargetsBucket() = default;

    virtual std::vector<ImageTarget*> getImageTargets() const = 0;
    virtual std::vector<ObjectTarget*> getObjectTargets() const = 0;
    virtual std::vector<InstantTarget*> getInstantTargets() const = 0;
    virtual std::vector<InitializationPose*> getInitializationPoses() const = 0;
    virtual std::vector<Plane*> getPlanes() const = 0;
    virtual Matrix4 getViewMatrix() const = 0;
};

}  // namespace ovrix::sdk
