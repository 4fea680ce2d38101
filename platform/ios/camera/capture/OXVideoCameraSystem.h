#pragma once

// The object of the rendering system through which the video camera reports every step of
// capture and hands over every sample's pixel buffer, for the upload of its image into the
// camera-frame textures. Every call arrives on the camera lifecycle queue, but did-start and
// did-stop, which arrive on the capture queue. The camera-frame textures implement it (one system
// per graphics API).

#include "platform/compat/coremedia/CMTime.h"
#include "platform/compat/corevideo/CVPixelBuffer.h"
#include "platform/compat/foundation/NSObject.h"
#include "platform/ios/camera/capture/OXCameraFrameRenderer.h"
#include "platform/ios/camera/capture/OXCaptureDataOutputHandler.h"

#include <cstdint>
#include <memory>

class OXVideoCamera;

class OXVideoCameraSystem : public virtual NSObject {
public:
    virtual std::shared_ptr<OXCameraFrameRenderer> cameraFrameRenderer() = 0;
    virtual std::shared_ptr<OXCaptureDataOutputHandler> captureDataOutputHandler() = 0;

    virtual void videoCameraWillStartCapturing(OXVideoCamera* videoCamera) = 0;
    virtual void videoCameraDidStartCapturing(OXVideoCamera* videoCamera) = 0;
    // The run's buffer size is the camera's videoSize() by now.
    virtual void videoCameraDidPrepareCapturing(OXVideoCamera* videoCamera) = 0;
    // videoCameraDidOutputNextCameraImageBuffer:withId:atTime: (the buffer locked for reading)
    virtual void videoCameraDidOutputNextCameraImageBuffer(const CVPixelBufferRef& imageBuffer, int64_t frameId,
                                                           CMTime time) = 0;
    virtual void videoCameraWillStopCapturing(OXVideoCamera* videoCamera) = 0;
    virtual void videoCameraDidStopCapturing(OXVideoCamera* videoCamera) = 0;
};
