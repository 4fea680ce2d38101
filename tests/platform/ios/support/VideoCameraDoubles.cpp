/*
 * Turns what the video camera system, the video camera's delegate and the capture manager's
 * delegate receive into CaptureEvents and adds each one to the shared CaptureEventLog. sampleEvent
 * reads a pixel buffer's size, its lock records and, optionally, a hash of plane 0; errorEvent
 * copies an error's code, domain and message. The delegate's sample hook is replaced under its own
 * mutex and copied before it runs, so a test can swap it while samples arrive. The manager's
 * delegate keeps the last sample's connection under a separate mutex.
 */
#include "tests/platform/ios/support/VideoCameraDoubles.h"

#include "platform/compat/coremedia/CMSampleBuffer.h"

#include <utility>

namespace ovrix::test {

CaptureEvent sampleEvent(const char* name, const CVPixelBufferRef& imageBuffer, int64_t frameId, CMTime time,
                         bool hashLuma) {
    CaptureEvent event;
    event.name = name;
    event.frameId = frameId;
    event.time = time;
    // The size is the whole buffer's width and height, not plane 0's.
    event.size = CGSizeMake(static_cast<CGFloat>(CVPixelBufferGetWidth(imageBuffer)),
                            static_cast<CGFloat>(CVPixelBufferGetHeight(imageBuffer)));
    // The lock records are read during the callback, so they show the buffer's state while it is
    // being delivered.
    event.locks = compat::pixelBufferLocks(imageBuffer);
    // A null base address skips the hash and leaves lumaHash at its default value.
    const auto* luma = static_cast<const uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(imageBuffer, 0));
    if (hashLuma && luma != nullptr) {
        // Bytes per row are passed as well as the width, because a row can be longer than the
        // pixels it holds.
        event.lumaHash = lumaHash(luma, CVPixelBufferGetWidthOfPlane(imageBuffer, 0),
                                  CVPixelBufferGetHeightOfPlane(imageBuffer, 0),
                                  CVPixelBufferGetBytesPerRowOfPlane(imageBuffer, 0));
    }
    return event;
}

CaptureEvent errorEvent(const char* name, const NSError& error) {
    CaptureEvent event;
    event.name = name;
    event.errorCode = error.code();
    event.errorDomain = error.domain();
    event.errorMessage = error.localizedDescription();
    return event;
}

void RecordingVideoCameraSystem::record(const char* name, OXVideoCamera* videoCamera) {
    CaptureEvent event;
    event.name = name;
    // A null camera leaves the event's size at its default value.
    if (videoCamera != nullptr) {
        event.size = videoCamera->videoSize();
    }
    _log->add(std::move(event));
}

void RecordingVideoCameraSystem::videoCameraWillStartCapturing(OXVideoCamera* videoCamera) {
    record("system.willStart", videoCamera);
}

void RecordingVideoCameraSystem::videoCameraDidStartCapturing(OXVideoCamera* videoCamera) {
    record("system.didStart", videoCamera);
}

void RecordingVideoCameraSystem::videoCameraDidPrepareCapturing(OXVideoCamera* videoCamera) {
    record("system.didPrepare", videoCamera);
}

void RecordingVideoCameraSystem::videoCameraDidOutputNextCameraImageBuffer(const CVPixelBufferRef& imageBuffer,
                                                                           int64_t frameId, CMTime time) {
    // System samples are not hashed; only the delegate's samples pass true.
    _log->add(sampleEvent("system.sample", imageBuffer, frameId, time, false));
}

void RecordingVideoCameraSystem::videoCameraWillStopCapturing(OXVideoCamera* videoCamera) {
    record("system.willStop", videoCamera);
}

void RecordingVideoCameraSystem::videoCameraDidStopCapturing(OXVideoCamera* videoCamera) {
    record("system.didStop", videoCamera);
}

void RecordingVideoCameraDelegate::setSampleHook(SampleHook hook) {
    std::lock_guard<std::mutex> lock(_hookMutex);
    _hook = std::move(hook);
}

void RecordingVideoCameraDelegate::videoCamera(OXVideoCamera*, const NSError& error) {
    _log->add(errorEvent("delegate.error", error));
}

void RecordingVideoCameraDelegate::videoCamera(OXVideoCamera*, CGSize size) {
    CaptureEvent event;
    event.name = "delegate.size";
    event.size = size;
    _log->add(std::move(event));
}

void RecordingVideoCameraDelegate::videoCamera(OXVideoCamera* videoCamera, const CVPixelBufferRef& imageBuffer,
                                               int64_t frameId, CMTime presentationTimestamp) {
    _log->add(sampleEvent("delegate.sample", imageBuffer, frameId, presentationTimestamp, true));
    SampleHook hook;
    {
        std::lock_guard<std::mutex> lock(_hookMutex);
        hook = _hook;
    }
    if (hook) {
        // This dereferences videoCamera, so the sample call needs a non-null camera whenever a
        // hook is set.
        hook(*videoCamera, imageBuffer, frameId);
    }
}

void RecordingCaptureManagerDelegate::record(const char* name) {
    CaptureEvent event;
    event.name = name;
    _log->add(std::move(event));
}

void RecordingCaptureManagerDelegate::captureManager(OXCaptureManager*, CGSize bufferSize) {
    CaptureEvent event;
    event.name = "manager.size";
    event.size = bufferSize;
    _log->add(std::move(event));
}

void RecordingCaptureManagerDelegate::captureManager(OXCaptureManager*, const CMSampleBufferRef& sampleBuffer,
                                                     const std::shared_ptr<AVCaptureConnection>& connection,
                                                     int64_t frameId) {
    {
        // The connection is stored before the event is added, so a test that sees "manager.sample"
        // already finds its connection in lastConnection.
        std::lock_guard<std::mutex> lock(_mutex);
        _lastConnection = connection;
    }
    // The buffer and the timestamp are both taken from the sample buffer; system and manager
    // samples are not hashed.
    _log->add(sampleEvent("manager.sample", CMSampleBufferGetImageBuffer(sampleBuffer), frameId,
                          CMSampleBufferGetPresentationTimeStamp(sampleBuffer), false));
}

void RecordingCaptureManagerDelegate::captureManager(OXCaptureManager*, const NSError& error) {
    _log->add(errorEvent("manager.error", error));
}

std::shared_ptr<AVCaptureConnection> RecordingCaptureManagerDelegate::lastConnection() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _lastConnection;
}

}  // namespace ovrix::test
