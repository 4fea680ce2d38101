#pragma once

// One ARKit frame as a host or test scripts it: the captured image (a bi-planar 4:2:0 pixel
// buffer), its time in seconds and, optionally, the camera that took it. Immutable once made.

#include "platform/compat/arkit/ARCamera.h"
#include "platform/compat/corevideo/CVPixelBuffer.h"
#include "platform/compat/foundation/NSDate.h"
#include "platform/compat/foundation/NSObject.h"

#include <memory>
#include <optional>

struct ARFrameScript {
    CVPixelBufferRef capturedImage;
    NSTimeInterval timestamp = 0;
    std::optional<ARCameraScript> camera;
};

class ARFrame : public virtual NSObject {
public:
    explicit ARFrame(const ARFrameScript& script);

    const CVPixelBufferRef& capturedImage() const { return _capturedImage; }
    NSTimeInterval timestamp() const { return _timestamp; }
    // Nil when the script gave no camera.
    const std::shared_ptr<ARCamera>& camera() const { return _camera; }

private:
    const CVPixelBufferRef _capturedImage;
    const NSTimeInterval _timestamp;
    const std::shared_ptr<ARCamera> _camera;
};
