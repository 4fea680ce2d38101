/*
 * Hands an output's samples to its delegate one at a time. A producer calls claim(); on Claimed it
 * holds the busy slot and passes the sample to dispatchClaimed, which parks it with a keep-alive
 * reference and queues deliverClaimed on the delegate's queue. Samples that come meanwhile go to
 * recordDrop, which keeps them while busy. deliverClaimed hands over the sample, tells every
 * gathered drop, clears busy only once no drop is left, and then finishes the producer's
 * SampleDelivery. One mutex guards the settings, delegate, queue and connection together with this
 * busy state.
 */
#include "platform/compat/avfoundation/AVCaptureVideoDataOutput.h"

#include "platform/compat/avfoundation/SampleDelivery.h"
#include "platform/compat/foundation/NSException.h"
#include "platform/compat/foundation/NSNumber.h"

#include <string>
#include <utility>

namespace {

constexpr char kDidOutputSelector[] = "captureOutput:didOutputSampleBuffer:fromConnection:";
constexpr char kDidDropSelector[] = "captureOutput:didDropSampleBuffer:fromConnection:";

// Only these two formats pass, so any other value under the pixel-format key makes
// setVideoSettings raise.
bool isSupportedPixelFormat(OSType format) {
    return format == kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange ||
           format == kCVPixelFormatType_420YpCbCr8BiPlanarFullRange;
}

// The callers raise before taking the lock, so a refused dictionary leaves the stored settings and
// pixel format as they were.
[[noreturn]] void refuseSettings(const std::string& why) {
    NSException::raise(NSInvalidArgumentException, "-[AVCaptureVideoDataOutput setVideoSettings:] " + why);
}

}  // namespace

bool AVCaptureVideoDataOutput::alwaysDiscardsLateVideoFrames() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _alwaysDiscardsLateVideoFrames;
}

void AVCaptureVideoDataOutput::setAlwaysDiscardsLateVideoFrames(bool discard) {
    std::lock_guard<std::mutex> lock(_mutex);
    _alwaysDiscardsLateVideoFrames = discard;
}

NSDictionary AVCaptureVideoDataOutput::videoSettings() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _videoSettings;
}

void AVCaptureVideoDataOutput::setVideoSettings(const NSDictionary& videoSettings) {
    // An empty dictionary falls back to this format, so setting {} after '420f' returns the output
    // to the default.
    OSType format = kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange;
    for (const auto& entry : videoSettings) {
        if (entry.first != kCVPixelBufferPixelFormatTypeKey) {
            refuseSettings("Unsupported key '" + entry.first + "'");
        }
        // The pointer form of any_cast yields null instead of throwing when the value is not
        // exactly an NSNumber.
        const NSNumber* number = std::any_cast<NSNumber>(&entry.second);
        if (number == nullptr) {
            refuseSettings("The pixel format must be a number");
        }
        format = number->unsignedIntValue();
        if (!isSupportedPixelFormat(format)) {
            refuseSettings("Unsupported pixel format " + number->stringValue());
        }
    }
    std::lock_guard<std::mutex> lock(_mutex);
    _videoSettings = videoSettings;
    _pixelFormat = format;
}

void AVCaptureVideoDataOutput::setSampleBufferDelegate(
    std::weak_ptr<AVCaptureVideoDataOutputSampleBufferDelegate> delegate, dispatch_queue_t queue) {
    // An expired delegate counts as none, so a nil delegate with a nil queue is accepted and
    // clears both.
    if (!delegate.expired() && !queue) {
        NSException::raise(NSInvalidArgumentException,
                           "-[AVCaptureVideoDataOutput setSampleBufferDelegate:queue:] A delegate needs a queue");
    }
    std::lock_guard<std::mutex> lock(_mutex);
    _delegate = std::move(delegate);
    _queue = std::move(queue);
}

std::shared_ptr<AVCaptureVideoDataOutputSampleBufferDelegate> AVCaptureVideoDataOutput::sampleBufferDelegate() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _delegate.lock();
}

dispatch_queue_t AVCaptureVideoDataOutput::sampleBufferCallbackQueue() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _queue;
}

std::vector<std::shared_ptr<AVCaptureConnection>> AVCaptureVideoDataOutput::connections() const {
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_connection) {
        return {};
    }
    return {_connection};
}

std::shared_ptr<AVCaptureConnection> AVCaptureVideoDataOutput::connectionWithMediaType(
    const AVMediaType& mediaType) const {
    std::lock_guard<std::mutex> lock(_mutex);
    return mediaType == AVMediaTypeVideo ? _connection : nullptr;
}

OSType AVCaptureVideoDataOutput::pixelFormat() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _pixelFormat;
}

void AVCaptureVideoDataOutput::setConnection(std::shared_ptr<AVCaptureConnection> connection) {
    std::lock_guard<std::mutex> lock(_mutex);
    // The old connection moves into the parameter, which is destroyed only after the lock guard,
    // so it is released outside the lock.
    _connection.swap(connection);
}

AVCaptureVideoDataOutput::Claim AVCaptureVideoDataOutput::claim() {
    std::lock_guard<std::mutex> lock(_mutex);
    // This is checked before busy, so an output that lost its delegate answers NoDelegate even
    // while a sample is still on its way.
    if (_delegate.expired() || !_queue) {
        return Claim::NoDelegate;
    }
    if (_busy) {
        return Claim::Busy;
    }
    // Only dispatchClaimed (without a queue) and deliverClaimed clear this, so a Claimed caller
    // must follow with dispatchClaimed or the output stays busy.
    _busy = true;
    return Claim::Claimed;
}

bool AVCaptureVideoDataOutput::recordDrop(CMSampleBufferRef dropped) {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Not busy means the block has already cleared busy after its last drop round, so nothing
        // would tell this drop.
        if (_busy) {
            _drops.push_back(std::move(dropped));
            return true;
        }
    }
    // `dropped` goes back to its pool after the lock.
    return false;
}

void AVCaptureVideoDataOutput::dispatchClaimed(CMSampleBufferRef sample, ovrix::compat::SampleDelivery* delivery) {
    dispatch_queue_t queue;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        queue = _queue;
        // The queue is checked again because the delegate may have been cleared between claim and
        // dispatch.
        if (queue) {
            _sample = std::move(sample);
            _delivery = delivery;
            // shared_from_this needs the output to be held by a std::shared_ptr.
            _keepAlive = shared_from_this();
        } else {
            // The delegate was taken away since the claim: nothing goes anywhere.
            _drops.clear();
            _busy = false;
        }
    }
    if (!queue) {
        if (delivery != nullptr) {
            delivery->finish(false);
        }
        return;
    }
    // The block holds nothing but the output's address (so it is stored without allocating);
    // _keepAlive holds the output until the block has run.
    dispatch_async(queue, [this] { deliverClaimed(); });
}

void AVCaptureVideoDataOutput::deliverClaimed() {
    // Declared first so that it is destroyed last: if it holds the last reference, the output goes
    // only after every use of its members below.
    std::shared_ptr<AVCaptureVideoDataOutput> keepAlive;
    CMSampleBufferRef sample;
    ovrix::compat::SampleDelivery* delivery = nullptr;
    std::shared_ptr<AVCaptureConnection> connection;
    std::shared_ptr<AVCaptureVideoDataOutputSampleBufferDelegate> delegate;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Swapping empties the fields for the next claim; the delegate is then called without the
        // lock, so it may call back into the output.
        keepAlive.swap(_keepAlive);
        sample.swap(_sample);
        std::swap(delivery, _delivery);
        connection = _connection;
        delegate = _delegate.lock();
    }
    bool delivered = false;
    // A nil sample, a released delegate or a delegate lacking the method leaves delivered false.
    if (sample && delegate && delegate->respondsToSelector(kDidOutputSelector)) {
        delegate->captureOutputDidOutputSampleBuffer(this, sample, connection);
        delivered = true;
    }
    // Back in the pool (unless the delegate kept it) before the waiting caller goes on.
    sample.reset();
    // When the delegate lacks this method, drops are still drained, just not told.
    const bool tellsDrops = delegate && delegate->respondsToSelector(kDidDropSelector);
    // Drops can be recorded while earlier ones are told, because busy is still set. For example, A
    // and B are told while C arrives; the next pass tells C, and the third finds the list empty
    // and clears busy.
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            if (_drops.empty()) {
                _busy = false;
                break;
            }
            _dropsBeingTold.swap(_drops);
        }
        for (const CMSampleBufferRef& dropped : _dropsBeingTold) {
            if (tellsDrops) {
                delegate->captureOutputDidDropSampleBuffer(this, dropped, connection);
            }
        }
        _dropsBeingTold.clear();
    }
    // Only now is the output free: a caller that delivers the next sample as soon as this one
    // has arrived finds it ready instead of busy.
    if (delivery != nullptr) {
        delivery->finish(delivered);
    }
}
