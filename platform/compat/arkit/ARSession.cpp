/*
 * Holds the recording side of the scripted session and the free functions a host uses to drive it.
 * Every ARSession member takes the session's mutex, so owner and host calls may come from any
 * thread, and the getters return copies of the recorded vectors. Delegate notifications go through
 * post, which delivers them on the main queue and picks the delegate only when the block runs.
 * World-tracking support comes from the one process-wide ARKitRig created here.
 */
#include "platform/compat/arkit/ARSession.h"

#include "platform/compat/arkit/ARKitRig.h"
#include "platform/compat/dispatch/queue.h"

#include <cstdio>
#include <functional>
#include <utility>

namespace ovrix::compat {

// The function-local static is built once, on first use, and the language makes that
// initialisation thread-safe. The private constructor leaves this as the only instance.
ARKitRig& ARKitRig::shared() {
    static ARKitRig rig;
    return rig;
}

}  // namespace ovrix::compat

bool ARWorldTrackingConfiguration::isSupported() {
    return ovrix::compat::ARKitRig::shared().worldTrackingSupported();
}

std::weak_ptr<ARSessionDelegate> ARSession::delegate() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _delegate;
}

void ARSession::setDelegate(std::weak_ptr<ARSessionDelegate> delegate) {
    std::lock_guard<std::mutex> lock(_mutex);
    _delegate = std::move(delegate);
}

void ARSession::run(std::shared_ptr<ARConfiguration> configuration, ARSessionRunOptions options) {
    std::lock_guard<std::mutex> lock(_mutex);
    // Only records the request. Running never produces frames; frames come only from
    // setCurrentFrame.
    _runs.push_back(Run{std::move(configuration), options});
}

void ARSession::pause() {
    std::lock_guard<std::mutex> lock(_mutex);
    ++_pauseCount;
}

void ARSession::addAnchor(std::shared_ptr<ARAnchor> anchor) {
    std::lock_guard<std::mutex> lock(_mutex);
    _anchors.push_back(std::move(anchor));
}

std::shared_ptr<ARFrame> ARSession::currentFrame() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _currentFrame;
}

std::string ARSession::description() const {
    char text[48];
    // snprintf truncates to the 48-byte buffer rather than overrunning it.
    std::snprintf(text, sizeof text, "<ARSession: %p>", static_cast<const void*>(this));
    return text;
}

std::vector<ARSession::Run> ARSession::runs() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _runs;
}

std::size_t ARSession::pauseCount() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _pauseCount;
}

std::vector<std::shared_ptr<ARAnchor>> ARSession::anchors() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _anchors;
}

namespace ovrix::compat {

namespace {

// On the main queue: the session's delegate of that moment, when it implements `selector`.
void post(const std::shared_ptr<ARSession>& session, const char* selector,
          std::function<void(ARSessionDelegate&, ARSession*)> send) {
    if (!session) {
        return;
    }
    // The block owns a copy of the session pointer, which keeps the session alive until the main
    // queue runs it. The delegate is looked up at that point, so a delegate set or released after
    // posting decides who hears the message.
    dispatch_async(dispatch_get_main_queue(), [session, selector, send = std::move(send)] {
        const std::shared_ptr<ARSessionDelegate> delegate = session->delegate().lock();
        // The selector string must match one the delegate registered with addSelector; otherwise
        // the message is dropped without notice.
        if (delegate && delegate->respondsToSelector(selector)) {
            send(*delegate, session.get());
        }
    });
}

}  // namespace

// As a friend of ARSession, it writes _currentFrame under the same mutex the getter takes. A null
// session is ignored.
void setCurrentFrame(const std::shared_ptr<ARSession>& session, std::shared_ptr<ARFrame> frame) {
    if (!session) {
        return;
    }
    std::lock_guard<std::mutex> lock(session->_mutex);
    session->_currentFrame = std::move(frame);
}

// Tracking changes and failures both call an overload named session; the argument type tells them
// apart.
void changeTrackingState(const std::shared_ptr<ARSession>& session, std::shared_ptr<ARCamera> camera) {
    post(session, "session:cameraDidChangeTrackingState:",
         [camera = std::move(camera)](ARSessionDelegate& d, ARSession* s) { d.session(s, camera); });
}

void interrupt(const std::shared_ptr<ARSession>& session) {
    post(session, "sessionWasInterrupted:", [](ARSessionDelegate& d, ARSession* s) { d.sessionWasInterrupted(s); });
}

void endInterruption(const std::shared_ptr<ARSession>& session) {
    post(session, "sessionInterruptionEnded:",
         [](ARSessionDelegate& d, ARSession* s) { d.sessionInterruptionEnded(s); });
}

void fail(const std::shared_ptr<ARSession>& session, const NSError& error) {
    post(session, "session:didFailWithError:", [error](ARSessionDelegate& d, ARSession* s) { d.session(s, error); });
}

}  // namespace ovrix::compat
