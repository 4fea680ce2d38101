#pragma once

// What the capture manager's delegate (the video camera) implements; every method is required.
// The size report, the samples and the start and stop notices arrive on the capture queue; an
// error in attaching the camera arrives on the thread that asked for the start (the video
// camera's lifecycle queue), a runtime error of the running session on the capture queue.

#include "platform/compat/avfoundation/AVCaptureConnection.h"
#include "platform/compat/coregraphics/CGGeometry.h"
#include "platform/compat/coremedia/CMSampleBuffer.h"
#include "platform/compat/foundation/NSError.h"
#include "platform/compat/foundation/NSObject.h"

#include <cstdint>
#include <memory>

class OXCaptureManager;

class OXCaptureManagerDelegate : public virtual NSObject {
public:
    // captureManager:didFinishPreperationToBufferSize: (the first sample of every run, before it
    // is delivered)
    virtual void captureManager(OXCaptureManager* captureManager, CGSize bufferSize) = 0;
    // captureManager:didOutputSampleBuffer:fromConnection:atFrameId:
    virtual void captureManager(OXCaptureManager* captureManager, const CMSampleBufferRef& sampleBuffer,
                                const std::shared_ptr<AVCaptureConnection>& connection, int64_t frameId) = 0;
    virtual void captureManagerWillStart(OXCaptureManager* captureManager) = 0;
    virtual void captureManagerDidStart(OXCaptureManager* captureManager) = 0;
    virtual void captureManagerWillStop(OXCaptureManager* captureManager) = 0;
    virtual void captureManagerDidStop(OXCaptureManager* captureManager) = 0;
    // captureManager:didEncounterInternalRuntimeError:
    virtual void captureManager(OXCaptureManager* captureManager, const NSError& error) = 0;
};
