#pragma once

// A capture session's video data output. It hands each sample of its session to its delegate on
// the delegate's queue, one at a time: a sample that comes while the delegate still handles the
// previous one is dropped, and the delegate hears of the drops once it has returned
// (captureOutputDidDropSampleBuffer), as late frames are discarded on the device. The stand-in
// discards late samples whatever alwaysDiscardsLateVideoFrames says; it keeps the setting for
// the code that sets it. Samples come from the capture rig (ovrix::compat::CaptureRig).
//
// Any thread. Once a sample is on its way the output stays alive until the delegate has had it,
// whoever lets the output go meanwhile.

#include "platform/compat/avfoundation/AVCaptureConnection.h"
#include "platform/compat/avfoundation/AVCaptureVideoDataOutputSampleBufferDelegate.h"
#include "platform/compat/avfoundation/AVMediaFormat.h"
#include "platform/compat/coremedia/CMSampleBuffer.h"
#include "platform/compat/corevideo/CVPixelBuffer.h"
#include "platform/compat/dispatch/queue.h"
#include "platform/compat/foundation/NSDictionary.h"
#include "platform/compat/foundation/NSObject.h"

#include <memory>
#include <mutex>
#include <vector>

class AVCaptureSession;

namespace ovrix::compat {
class CaptureRig;
class SampleDelivery;
}  // namespace ovrix::compat

class AVCaptureVideoDataOutput : public virtual NSObject,
                                 public std::enable_shared_from_this<AVCaptureVideoDataOutput> {
public:
    AVCaptureVideoDataOutput() = default;

    bool alwaysDiscardsLateVideoFrames() const;
    void setAlwaysDiscardsLateVideoFrames(bool discard);

    // Empty at first (the camera's '420v'). The stand-in makes '420v' and '420f' only: another
    // format under kCVPixelBufferPixelFormatTypeKey, a value that is no number, or another key
    // raises NSInvalidArgumentException and keeps the settings.
    NSDictionary videoSettings() const;
    void setVideoSettings(const NSDictionary& videoSettings);

    // The delegate is held weakly; its samples arrive on `queue`. A delegate without a queue
    // raises NSInvalidArgumentException.
    void setSampleBufferDelegate(std::weak_ptr<AVCaptureVideoDataOutputSampleBufferDelegate> delegate,
                                 dispatch_queue_t queue);
    std::shared_ptr<AVCaptureVideoDataOutputSampleBufferDelegate> sampleBufferDelegate() const;
    dispatch_queue_t sampleBufferCallbackQueue() const;

    // The connection to the session's camera input while the session holds both; empty otherwise.
    std::vector<std::shared_ptr<AVCaptureConnection>> connections() const;
    // The connection for AVMediaTypeVideo; nil for another type or without one.
    std::shared_ptr<AVCaptureConnection> connectionWithMediaType(const AVMediaType& mediaType) const;

private:
    friend class AVCaptureSession;
    friend class ovrix::compat::CaptureRig;

    enum class Claim {
        // No delegate or no queue: the sample goes nowhere.
        NoDelegate,
        // The previous sample is still on its way: this one is dropped.
        Busy,
        // The caller hands the output its next sample (dispatchClaimed).
        Claimed,
    };

    OSType pixelFormat() const;
    void setConnection(std::shared_ptr<AVCaptureConnection> connection);

    Claim claim();
    // A dropped sample (no image), told to the delegate after the sample on its way; false (and
    // not kept) when no sample is on its way any more, so nothing would tell it.
    bool recordDrop(CMSampleBufferRef dropped);
    // Sends the claimed sample (nil: only drops to tell) to the delegate's queue; `delivery`
    // (may be null) is finished there.
    void dispatchClaimed(CMSampleBufferRef sample, ovrix::compat::SampleDelivery* delivery);
    // On the delegate's queue.
    void deliverClaimed();

    mutable std::mutex _mutex;
    bool _alwaysDiscardsLateVideoFrames = true;
    NSDictionary _videoSettings;
    OSType _pixelFormat = kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange;
    std::weak_ptr<AVCaptureVideoDataOutputSampleBufferDelegate> _delegate;
    dispatch_queue_t _queue;
    std::shared_ptr<AVCaptureConnection> _connection;

    // The sample on its way: claimed by a producer, taken by the block on the delegate's queue,
    // which lets go of _busy once it has told the drops.
    bool _busy = false;
    CMSampleBufferRef _sample;
    ovrix::compat::SampleDelivery* _delivery = nullptr;
    std::shared_ptr<AVCaptureVideoDataOutput> _keepAlive;
    std::vector<CMSampleBufferRef> _drops;
    // Only the delivering block uses it; swapped with _drops, so both keep their capacity.
    std::vector<CMSampleBufferRef> _dropsBeingTold;
};
