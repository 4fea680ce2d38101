/*
 * Builds a frame from its script, answers hit tests with the scripted function and logs every
 * query under a mutex.
 */
#include "platform/compat/arkit/ARFrame.h"

// The optional camera and feature points become shared objects only when the script holds them;
// otherwise they stay nil.
ARFrame::ARFrame(const ARFrameScript& script)
    : _capturedImage(script.capturedImage),
      _timestamp(script.timestamp),
      _camera(script.camera ? std::make_shared<ARCamera>(*script.camera) : nullptr),
      _rawFeaturePoints(script.featurePoints ? std::make_shared<ARPointCloud>(*script.featurePoints) : nullptr),
      _hitTest(script.hitTest) {}

ARHitTestResults ARFrame::hitTest(CGPoint point, ARHitTestResultType types) const {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _queries.push_back(ARHitTestQuery{point, types});
    }
    // The lock is released before the scripted function runs, so that function may call
    // hitTestQueries itself without deadlocking. An empty function answers with no results.
    return _hitTest ? _hitTest(point, types) : ARHitTestResults{};
}

std::vector<ARHitTestQuery> ARFrame::hitTestQueries() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _queries;
}
