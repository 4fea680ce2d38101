/*
 * Reads a sample's fields, answering nil or kCMTimeInvalid when the reference is nil.
 */
#include "platform/compat/coremedia/CMSampleBuffer.h"

CVImageBufferRef CMSampleBufferGetImageBuffer(const CMSampleBufferRef& sampleBuffer) {
    return sampleBuffer ? sampleBuffer->_imageBuffer : nullptr;
}

CMTime CMSampleBufferGetPresentationTimeStamp(const CMSampleBufferRef& sampleBuffer) {
    return sampleBuffer ? sampleBuffer->_presentationTime : kCMTimeInvalid;
}
