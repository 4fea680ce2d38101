#pragma once

// What the delegate of a video data output implements: both methods are optional, sent only when
// the delegate responds to them (NSObject::respondsToSelector), on the output's callback queue.

#include "platform/compat/coremedia/CMSampleBuffer.h"
#include "platform/compat/foundation/NSObject.h"

#include <memory>

class AVCaptureConnection;
class AVCaptureVideoDataOutput;

class AVCaptureVideoDataOutputSampleBufferDelegate : public virtual NSObject {
public:
    // captureOutput:didOutputSampleBuffer:fromConnection:
    virtual void captureOutputDidOutputSampleBuffer(AVCaptureVideoDataOutput* /*output*/,
                                                    const CMSampleBufferRef& /*sampleBuffer*/,
                                                    const std::shared_ptr<AVCaptureConnection>& /*connection*/) {}
    // captureOutput:didDropSampleBuffer:fromConnection: (the sample carries its time, no image)
    virtual void captureOutputDidDropSampleBuffer(AVCaptureVideoDataOutput* /*output*/,
                                                  const CMSampleBufferRef& /*sampleBuffer*/,
                                                  const std::shared_ptr<AVCaptureConnection>& /*connection*/) {}
};
