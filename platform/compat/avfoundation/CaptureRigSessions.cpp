// The capture sessions' half of the capture rig: what sessions refuse, how their samples are made
// and delivered, and their runtime errors.

#include "platform/compat/avfoundation/AVCaptureDeviceFormat.h"
#include "platform/compat/avfoundation/AVCaptureSession.h"
#include "platform/compat/avfoundation/AVCaptureVideoDataOutput.h"
#include "platform/compat/avfoundation/CaptureRig.h"
#include "platform/compat/avfoundation/SampleBufferPool.h"
#include "platform/compat/avfoundation/SampleDelivery.h"
#include "platform/compat/coremedia/CMFormatDescription.h"
#include "platform/compat/foundation/NSNotificationCenter.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace ovrix::compat {

namespace {

constexpr std::chrono::nanoseconds kFallbackFrameDuration{1000000000 / 30};

// The camera's active frame duration; the fallback when it is no positive number.
std::chrono::nanoseconds frameDurationOf(const AVCaptureDevice& device) {
    const CMTime duration = device.activeVideoMinFrameDuration();
    if (!CMTIME_IS_NUMERIC(duration) || duration.timescale <= 0 || duration.value <= 0) {
        return kFallbackFrameDuration;
    }
    const __int128 nanoseconds = static_cast<__int128>(duration.value) * CaptureRig::kClockTimescale / duration.timescale;
    // A duration of more than a minute is no camera's; it would only make a real-time sensor sleep.
    return std::chrono::nanoseconds(static_cast<int64_t>(std::min<__int128>(nanoseconds, 60 * __int128{1000000000})));
}

// Black in the buffer's range: luma at its floor, chroma neutral.
void paintBlack(const CVPixelBufferRef& pixelBuffer) {
    const bool fullRange = CVPixelBufferGetPixelFormatType(pixelBuffer) == kCVPixelFormatType_420YpCbCr8BiPlanarFullRange;
    const int values[2] = {fullRange ? 0 : 16, 128};
    for (std::size_t plane = 0; plane < 2; ++plane) {
        std::memset(CVPixelBufferGetBaseAddressOfPlane(pixelBuffer, plane), values[plane],
                    CVPixelBufferGetBytesPerRowOfPlane(pixelBuffer, plane) *
                        CVPixelBufferGetHeightOfPlane(pixelBuffer, plane));
    }
}

}  // namespace

void CaptureRig::resetSessions(std::shared_ptr<SampleBufferPool>& pool, std::shared_ptr<const FrameSource>& source) {
    _refusesInputs = false;
    _refusesOutputs = false;
    _manualDelivery = false;
    source.swap(_frameSource);
    pool.swap(_pool);
    _counts = SampleCounts{};
    _clockNanoseconds = 0;
    _runningSessions.clear();
}

void CaptureRig::setFrameSource(FrameSource source) {
    std::shared_ptr<const FrameSource> shared;
    if (source) {
        shared = std::make_shared<const FrameSource>(std::move(source));
    }
    std::lock_guard<std::mutex> lock(_mutex);
    // The replaced source goes after the lock (`shared` holds it then).
    shared.swap(_frameSource);
}

void CaptureRig::setRefusesInputs(bool refuses) {
    std::lock_guard<std::mutex> lock(_mutex);
    _refusesInputs = refuses;
}

void CaptureRig::setRefusesOutputs(bool refuses) {
    std::lock_guard<std::mutex> lock(_mutex);
    _refusesOutputs = refuses;
}

void CaptureRig::setManualDelivery(bool manual) {
    std::lock_guard<std::mutex> lock(_mutex);
    _manualDelivery = manual;
}

bool CaptureRig::refusesInputs() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _refusesInputs;
}

bool CaptureRig::refusesOutputs() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _refusesOutputs;
}

bool CaptureRig::manualDelivery() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _manualDelivery;
}

CaptureRig::SampleCounts CaptureRig::sampleCounts() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _counts;
}

void CaptureRig::sessionStartedRunning(const std::weak_ptr<AVCaptureSession>& session) {
    std::lock_guard<std::mutex> lock(_mutex);
    _runningSessions.push_back(session);
}

void CaptureRig::sessionStoppedRunning(const AVCaptureSession* session) {
    // Finding the caller locks every listed session. Another thread may let go of its last owner
    // of one meanwhile; the release then falls to this call, and the session's end stops it and
    // comes back here. So what this call locked is let go after the rig's lock is released.
    std::vector<std::shared_ptr<AVCaptureSession>> looked;
    std::lock_guard<std::mutex> lock(_mutex);
    looked.reserve(_runningSessions.size());
    // Expired entries go too.
    _runningSessions.erase(std::remove_if(_runningSessions.begin(), _runningSessions.end(),
                                          [session, &looked](const std::weak_ptr<AVCaptureSession>& listed) {
                                              looked.push_back(listed.lock());
                                              return !looked.back() || looked.back().get() == session;
                                          }),
                           _runningSessions.end());
}

std::shared_ptr<AVCaptureSession> CaptureRig::lastRunningSession() {
    std::lock_guard<std::mutex> lock(_mutex);
    for (auto listed = _runningSessions.rbegin(); listed != _runningSessions.rend(); ++listed) {
        if (std::shared_ptr<AVCaptureSession> session = listed->lock()) {
            return session;
        }
    }
    return nullptr;
}

CaptureRig::MadeSample CaptureRig::makeSample(AVCaptureSession& session, SampleDelivery* delivery) {
    const AVCaptureSession::Route route = session.route();
    MadeSample made;
    made.frameDuration = route.device ? frameDurationOf(*route.device) : kFallbackFrameDuration;
    if (!route.device || !route.output) {
        return made;
    }
    std::shared_ptr<const FrameSource> source;
    std::shared_ptr<SampleBufferPool> pool;
    std::size_t index = 0;
    CMTime presentationTime;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        index = _counts.made++;
        presentationTime = CMTimeMake(_clockNanoseconds, kClockTimescale);
        _clockNanoseconds += made.frameDuration.count();
        source = _frameSource;
        if (!_pool) {
            _pool = std::make_shared<SampleBufferPool>();
        }
        pool = _pool;
    }
    AVCaptureVideoDataOutput& output = *route.output;
    // False when the output was free again by the time the drop came to be recorded.
    const auto drop = [&] {
        if (!output.recordDrop(pool->takeSample(nullptr, presentationTime))) {
            return false;
        }
        std::lock_guard<std::mutex> lock(_mutex);
        ++_counts.dropped;
        return true;
    };
    AVCaptureVideoDataOutput::Claim claim;
    // A busy output may finish its sample between the claim and the drop; this sample is then
    // claimed again rather than left untold.
    while ((claim = output.claim()) == AVCaptureVideoDataOutput::Claim::Busy) {
        if (drop()) {
            return made;
        }
    }
    if (claim == AVCaptureVideoDataOutput::Claim::NoDelegate) {
        return made;
    }
    CMSampleBufferRef sample;
    try {
        const CMVideoDimensions size = CMVideoFormatDescriptionGetDimensions(route.device->activeFormat()->formatDescription());
        // One reference and one index: small enough for the function to hold without allocating.
        const CVPixelBufferRef pixelBuffer =
            pool->takePixelBuffer(output.pixelFormat(), static_cast<std::size_t>(size.width),
                                  static_cast<std::size_t>(size.height), [&source, index](const CVPixelBufferRef& buffer) {
                                      if (source && *source) {
                                          (*source)(index, buffer);
                                      } else {
                                          paintBlack(buffer);
                                      }
                                  });
        if (pixelBuffer) {
            sample = pool->takeSample(pixelBuffer, presentationTime);
        } else {
            drop();
        }
    } catch (...) {
        // The claim must end, or the output would drop every later sample; the waiting caller
        // unwinds with the exception, so nothing finishes its delivery.
        output.dispatchClaimed(nullptr, nullptr);
        throw;
    }
    made.dispatched = static_cast<bool>(sample);
    output.dispatchClaimed(std::move(sample), made.dispatched ? delivery : nullptr);
    return made;
}

bool CaptureRig::deliverSample() {
    SampleDelivery delivery;
    {
        // Not held while waiting: the session may be let go meanwhile, as on the device.
        const std::shared_ptr<AVCaptureSession> session = lastRunningSession();
        if (!session || !session->isRunning()) {
            return false;
        }
        if (const std::shared_ptr<AVCaptureVideoDataOutput> output = session->route().output) {
            if (isCurrentQueue(output->sampleBufferCallbackQueue())) {
                throw std::logic_error("CaptureRig::deliverSample would wait for the queue it runs on");
            }
        }
        if (!makeSample(*session, &delivery).dispatched) {
            return false;
        }
    }
    return delivery.wait();
}

bool CaptureRig::sessionRunning() {
    const std::shared_ptr<AVCaptureSession> session = lastRunningSession();
    return session && session->isRunning();
}

bool CaptureRig::failSession(const NSError& error) {
    const std::shared_ptr<AVCaptureSession> session = lastRunningSession();
    if (!session || !session->isRunning()) {
        return false;
    }
    session->stopRunning();
    NSNotificationCenter::defaultCenter()->postNotificationName(AVCaptureSessionRuntimeErrorNotification, session,
                                                                NSDictionary{{AVCaptureSessionErrorKey, error}});
    return true;
}

}  // namespace ovrix::compat
