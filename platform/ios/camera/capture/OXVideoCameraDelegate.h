#pragma once

// What the video camera's delegate (the Apple camera module's connector) implements; every
// method is required. The size report and the samples arrive on the camera lifecycle queue, one
// at a time and in capture order.

#include "platform/compat/coregraphics/CGGeometry.h"
#include "platform/compat/coremedia/CMTime.h"
#include "platform/compat/corevideo/CVPixelBuffer.h"
#include "platform/compat/foundation/NSError.h"
#include "platform/compat/foundation/NSObjCRuntime.h"
#include "platform/compat/foundation/NSObject.h"

#include <cstdint>

class OXVideoCamera;

class OXVideoCameraDelegate : public virtual NSObject {
public:
    // videoCamera:didEncounterInternalRuntimeError: (a camera that cannot be attached, on the
    // lifecycle queue; a runtime error of the running session, on the capture queue)
    virtual void videoCamera(OXVideoCamera* videoCamera, const NSError& error) = 0;
    // videoCamera:didFinishPrepareCapturingToSize: (once a run, before its first sample)
    virtual void videoCamera(OXVideoCamera* videoCamera, CGSize size) = 0;
    // videoCamera:didOutputNextCameraImageBuffer:withId:presentationTimestamp: (the buffer locked
    // for reading; its pixels are valid until the call returns)
    virtual void videoCamera(OXVideoCamera* videoCamera, const CVPixelBufferRef& imageBuffer, int64_t frameId,
                             CMTime presentationTimestamp) = 0;
    // currentInterfaceOrientationForVideoCamera: (a UIInterfaceOrientation)
    virtual NSInteger currentInterfaceOrientationForVideoCamera(OXVideoCamera* videoCamera) = 0;
};
