#pragma once

// A sample as the capture output delivers it: the image (a pixel buffer; none for a sample the
// output dropped) and its presentation time, in nanoseconds (timescale 1000000000) of the capture
// rig's clock. Samples come from the capture rig's pool (ovrix::compat::CaptureRig) and go back
// to it when their last reference goes; they do not change once handed out.

#include "platform/compat/coremedia/CMTime.h"
#include "platform/compat/corevideo/CVPixelBuffer.h"

#include <memory>

class opaqueCMSampleBuffer;
using CMSampleBufferRef = std::shared_ptr<opaqueCMSampleBuffer>;

namespace ovrix::compat {
class SampleBufferPool;
}

// The sample's pixel buffer; nil for a nil sample or one without an image.
CVImageBufferRef CMSampleBufferGetImageBuffer(const CMSampleBufferRef& sampleBuffer);
// kCMTimeInvalid for a nil sample.
CMTime CMSampleBufferGetPresentationTimeStamp(const CMSampleBufferRef& sampleBuffer);

// The stand-in's sample, made by the capture rig's pool; code reaches it through the functions
// above.
class opaqueCMSampleBuffer {
public:
    opaqueCMSampleBuffer(const opaqueCMSampleBuffer&) = delete;
    opaqueCMSampleBuffer& operator=(const opaqueCMSampleBuffer&) = delete;

private:
    friend class ovrix::compat::SampleBufferPool;
    friend CVImageBufferRef CMSampleBufferGetImageBuffer(const CMSampleBufferRef&);
    friend CMTime CMSampleBufferGetPresentationTimeStamp(const CMSampleBufferRef&);

    opaqueCMSampleBuffer() = default;

    CVImageBufferRef _imageBuffer;
    CMTime _presentationTime = kCMTimeInvalid;
};
