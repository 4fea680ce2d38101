#pragma once

// One ARKit frame as a host or test scripts it: the captured image (a bi-planar 4:2:0 pixel
// buffer), its time in seconds, optionally the camera that took it and the feature points found
// in it, and how it answers hit tests. The frame records every hit test asked of it. Any thread.

#include "platform/compat/arkit/ARCamera.h"
#include "platform/compat/arkit/ARHitTestResult.h"
#include "platform/compat/arkit/ARPointCloud.h"
#include "platform/compat/coregraphics/CGGeometry.h"
#include "platform/compat/corevideo/CVPixelBuffer.h"
#include "platform/compat/foundation/NSDate.h"
#include "platform/compat/foundation/NSObject.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

using ARHitTestResults = std::vector<std::shared_ptr<ARHitTestResult>>;

struct ARFrameScript {
    CVPixelBufferRef capturedImage;
    NSTimeInterval timestamp = 0;
    std::optional<ARCameraScript> camera;
    std::optional<std::vector<simd_float3>> featurePoints;
    // The answer to hitTest:types: (a point in fractions of the image); none when empty.
    std::function<ARHitTestResults(CGPoint, ARHitTestResultType)> hitTest;
};

struct ARHitTestQuery {
    CGPoint point;
    ARHitTestResultType types = 0;
};

class ARFrame : public virtual NSObject {
public:
    explicit ARFrame(const ARFrameScript& script);

    const CVPixelBufferRef& capturedImage() const { return _capturedImage; }
    NSTimeInterval timestamp() const { return _timestamp; }
    // Nil when the script gave no camera.
    const std::shared_ptr<ARCamera>& camera() const { return _camera; }
    // Nil when the script gave none.
    const std::shared_ptr<ARPointCloud>& rawFeaturePoints() const { return _rawFeaturePoints; }
    // hitTest:types:
    ARHitTestResults hitTest(CGPoint point, ARHitTestResultType types) const;

    // The hit tests asked so far, in order.
    std::vector<ARHitTestQuery> hitTestQueries() const;

private:
    const CVPixelBufferRef _capturedImage;
    const NSTimeInterval _timestamp;
    const std::shared_ptr<ARCamera> _camera;
    const std::shared_ptr<ARPointCloud> _rawFeaturePoints;
    const std::function<ARHitTestResults(CGPoint, ARHitTestResultType)> _hitTest;
    mutable std::mutex _mutex;
    mutable std::vector<ARHitTestQuery> _queries;
};
