#pragma once

// An AR session as a host or test scripts it: it records what its owner asks (runs with their
// configurations and options, pauses, anchors) and hands out the frame last scripted as its
// current one. Its delegate (held weakly) hears scripted tracking changes, interruptions and
// failures on the main queue (ovrix::compat::drainMainQueue), as the framework's default
// delegate queue does. Made with std::make_shared.

#include "platform/compat/arkit/ARAnchor.h"
#include "platform/compat/arkit/ARCamera.h"
#include "platform/compat/arkit/ARConfiguration.h"
#include "platform/compat/arkit/ARFrame.h"
#include "platform/compat/arkit/ARSessionDelegate.h"
#include "platform/compat/foundation/NSError.h"
#include "platform/compat/foundation/NSObject.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using ARSessionRunOptions = NSUInteger;

enum : ARSessionRunOptions {
    ARSessionRunOptionResetTracking = 1 << 0,
    ARSessionRunOptionRemoveExistingAnchors = 1 << 1,
    ARSessionRunOptionStopTrackedRaycasts = 1 << 2,
    ARSessionRunOptionResetSceneReconstruction = 1 << 3,
};

class ARSession;

namespace ovrix::compat {
void setCurrentFrame(const std::shared_ptr<ARSession>& session, std::shared_ptr<ARFrame> frame);
}

class ARSession : public virtual NSObject {
public:
    struct Run {
        std::shared_ptr<ARConfiguration> configuration;
        ARSessionRunOptions options = 0;
    };

    std::weak_ptr<ARSessionDelegate> delegate() const;
    void setDelegate(std::weak_ptr<ARSessionDelegate> delegate);

    // run:withOptions: (run: is options 0)
    void run(std::shared_ptr<ARConfiguration> configuration, ARSessionRunOptions options = 0);
    void pause();
    void addAnchor(std::shared_ptr<ARAnchor> anchor);
    // Nil before a frame was scripted.
    std::shared_ptr<ARFrame> currentFrame() const;
    // "<ARSession: 0x...>"
    std::string description() const;

    // What the owner asked, in order.
    std::vector<Run> runs() const;
    std::size_t pauseCount() const;
    std::vector<std::shared_ptr<ARAnchor>> anchors() const;

private:
    friend void ovrix::compat::setCurrentFrame(const std::shared_ptr<ARSession>&, std::shared_ptr<ARFrame>);

    mutable std::mutex _mutex;
    std::weak_ptr<ARSessionDelegate> _delegate;
    std::vector<Run> _runs;
    std::size_t _pauseCount = 0;
    std::vector<std::shared_ptr<ARAnchor>> _anchors;
    std::shared_ptr<ARFrame> _currentFrame;
};

namespace ovrix::compat {

// The frame the session hands out from now on.
void setCurrentFrame(const std::shared_ptr<ARSession>& session, std::shared_ptr<ARFrame> frame);
// Each posts the delegate message to the main queue (nothing when the delegate has gone or does
// not implement it by then).
void changeTrackingState(const std::shared_ptr<ARSession>& session, std::shared_ptr<ARCamera> camera);
void interrupt(const std::shared_ptr<ARSession>& session);
void endInterruption(const std::shared_ptr<ARSession>& session);
void fail(const std::shared_ptr<ARSession>& session, const NSError& error);

}  // namespace ovrix::compat
