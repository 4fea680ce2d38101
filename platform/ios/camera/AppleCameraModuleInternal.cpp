/*
 * Turns a video camera's samples into camera frames of the SDK. The constructor wraps configure,
 * update and reportRuntimeError in guards of one call gate and gives them to the camera through
 * its delegate connector. configure records the device's field of view, size, position and name.
 * update runs any pending one-off work, describes the pixel buffer's planes and hands a frame to
 * the current notifier. Handlers, the notifier and pending work share one lock, and each is copied
 * under it and called after it is left.
 */
#include "platform/ios/camera/AppleCameraModuleInternal.h"

#include "platform/ios/TypeConverter.h"
#include "platform/ios/camera/capture/OXCameraFrameRenderer.h"
#include "platform/ios/camera/textures/OXCameraFrameStorage.h"

#include <limits>
#include <utility>

namespace ovrix::apple {

namespace {

constexpr int kNanosecondsPerSecond = 1000000000;

unsigned truncatedSize(std::size_t size) {
    // Clamps instead of wrapping: a size beyond the range of unsigned reports the maximum, not its
    // low bits.
    return size > std::numeric_limits<unsigned>::max() ? std::numeric_limits<unsigned>::max()
                                                       : static_cast<unsigned>(size);
}

// A row stride as a plane states it; -1 (not stated) beyond the range of int.
int rowStride(std::size_t bytesPerRow) {
    return bytesPerRow > static_cast<std::size_t>(std::numeric_limits<int>::max()) ? -1
                                                                                    : static_cast<int>(bytesPerRow);
}

}  // namespace

// Until configure runs, the metadata holds placeholders: field of view -1, size -1×-1 and an
// unspecified position.
AppleCameraModuleInternal::AppleCameraModuleInternal(AppleSystemResourceManager& resourceManager,
                                                     std::shared_ptr<OXVideoCameraSystem> videoCameraSystem)
    : _colorMetadata(-1.0f, sdk::Size<int>{-1, -1}, sdk::CameraPosition::Unspecified, sdk::ColorSpace::YuvNv21,
                     kNanosecondsPerSecond),
      _videoCameraSystem(std::move(videoCameraSystem)) {
    // Room for the two planes of the NV21 layout the metadata states, so the usual sample does not
    // reallocate.
    _planes.reserve(2);
    _connector = std::make_shared<OXVideoCameraDelegateConnector>(
        universal_sdk::CallGate::guard(_callGate, [this](CGSize size) { configure(size); }),
        universal_sdk::CallGate::guard(
            _callGate, [this](std::int64_t frameId, const CVPixelBufferRef& pixelBuffer, std::int64_t timestamp) {
                update(frameId, pixelBuffer, timestamp);
            }),
        universal_sdk::CallGate::guard(_callGate, [this](const NSError& error) { reportRuntimeError(error); }));
    _videoCamera =
        OXVideoCamera::initWithSystem(_videoCameraSystem, resourceManager.getGCDQueueManager(), _connector);
}

AppleCameraModuleInternal::~AppleCameraModuleInternal() {
    // The gate closes first, so callbacks still queued on the camera's queues find it closed and
    // return without touching the module.
    _callGate->close();
    _videoCamera->cancelAsycCompletionHandlerInvocation();
}

void AppleCameraModuleInternal::OnceCompletion::operator()(bool result) {
    // The exchange lets only the first call with a set completion through; later calls, from any
    // thread, are dropped.
    if (_completion && !_called.exchange(true)) {
        _completion(result);
    }
}

bool AppleCameraModuleInternal::requestStart(const std::shared_ptr<OnceCompletion>& completion) {
    // The completion checks the gate before reading any member, so a start that completes after
    // destruction returns at once. The caller's completion runs only while async handlers are
    // allowed at that moment. The started handler is copied under the lock and called after it is
    // left.
    return _videoCamera->startCapturing([gate = _callGate, this, completion] {
        bool allowed = false;
        std::function<void()> started;
        {
            const universal_sdk::CallGate::Pass pass(*gate);
            if (!pass) {
                return;
            }
            allowed = _asyncHandlersAllowed;
            const std::lock_guard<std::mutex> lock(_handlersMutex);
            started = _startedHandler;
        }
        if (allowed) {
            (*completion)(true);
        }
        if (started) {
            started();
        }
    });
}

void AppleCameraModuleInternal::start(std::function<void(bool)> completion) {
    const auto once = std::make_shared<OnceCompletion>(std::move(completion));
    // A start the camera refuses is reported as false at once, but only while async handlers are
    // allowed; an accepted start reports through the camera's completion instead.
    if (!requestStart(once) && _asyncHandlersAllowed) {
        (*once)(false);
    }
}

void AppleCameraModuleInternal::stop(std::function<void(bool)> completion) {
    // Unlike start, the stop completion is not wrapped for a single call, and it is called only
    // when set.
    _videoCamera->stopCapturing([gate = _callGate, this, completion = std::move(completion)] {
        bool allowed = false;
        std::function<void()> stopped;
        {
            const universal_sdk::CallGate::Pass pass(*gate);
            if (!pass) {
                return;
            }
            allowed = _asyncHandlersAllowed;
            const std::lock_guard<std::mutex> lock(_handlersMutex);
            stopped = _stoppedHandler;
        }
        if (allowed && completion) {
            completion(true);
        }
        if (stopped) {
            stopped();
        }
    });
}

void AppleCameraModuleInternal::performAtNextSample(std::function<bool()> work) {
    std::function<bool()> replaced;
    {
        const std::lock_guard<std::mutex> lock(_handlersMutex);
        // New work replaces pending work instead of queueing behind it. The replaced function
        // lives outside the locked block, so it is destroyed only after the lock is left.
        replaced = std::exchange(_atNextSample, std::move(work));
        // The flag lets update skip the lock when nothing is pending; empty work clears it.
        _workAtNextSample.store(static_cast<bool>(_atNextSample));
    }
}

void AppleCameraModuleInternal::setExternalLifecycleHandlers(std::function<void()> started,
                                                             std::function<void()> stopped, ErrorHandler error) {
    const std::lock_guard<std::mutex> lock(_handlersMutex);
    // An empty argument keeps the current handler, so a caller can change one handler without
    // repeating the others; this call never clears a handler.
    if (started) {
        _startedHandler = std::move(started);
    }
    if (stopped) {
        _stoppedHandler = std::move(stopped);
    }
    if (error) {
        _errorHandler = std::move(error);
    }
}

void AppleCameraModuleInternal::setCameraFrameNotifier(CameraFrameNotifier notifier) {
    // The notifier sits behind a shared pointer so notify can copy it under the lock and call it
    // after; a delivery in progress keeps the old notifier alive while a new one is set.
    std::shared_ptr<const CameraFrameNotifier> kept =
        notifier ? std::make_shared<const CameraFrameNotifier>(std::move(notifier)) : nullptr;
    const std::lock_guard<std::mutex> lock(_handlersMutex);
    _cameraFrameNotifier = std::move(kept);
}

void AppleCameraModuleInternal::forwardExternalCameraFrame(const sdk::CameraFrame& frame) {
    notify(frame);
}

std::shared_ptr<OXCameraFrame> AppleCameraModuleInternal::getCameraFrameForId(long frameId) const {
    const std::shared_ptr<OXCameraFrameRenderer>& renderer = _videoCamera->cameraFrameRenderer();
    // Null when the camera has no renderer, the renderer has no storage, or the storage has no
    // frame with that id.
    const std::shared_ptr<OXCameraFrameStorage> storage = renderer ? renderer->cameraFrameStorage() : nullptr;
    return storage ? storage->cameraFrameForId(frameId) : nullptr;
}

AppleCameraModuleInternal::ErrorHandler AppleCameraModuleInternal::getExternalErrorHandler() const {
    const std::lock_guard<std::mutex> lock(_handlersMutex);
    return _errorHandler;
}

void AppleCameraModuleInternal::configure(CGSize size) {
    const std::shared_ptr<OXCaptureDevice>& device = _videoCamera->captureDevice();
    const float fieldOfView = device->videoFieldOfView();
    const sdk::CameraPosition position = TypeConverter::convertFromNativeCaptureDevicePosition(device->captureDevicePosition());
    // A device without a localized name gets an empty name.
    _deviceName = device->localizedName().value_or(std::string());
    // The id is the position's numeric value, so two devices at the same position share it.
    _deviceId = static_cast<long>(position);
    // The frame size is the size handed to configure, truncated to int.
    _colorMetadata = sdk::ColorCameraFrameMetadata(
        fieldOfView, sdk::Size<int>{static_cast<int>(size.width), static_cast<int>(size.height)}, position,
        sdk::ColorSpace::YuvNv21, kNanosecondsPerSecond);
}

void AppleCameraModuleInternal::update(std::int64_t frameId, const CVPixelBufferRef& pixelBuffer, std::int64_t timestamp) {
    // The atomic flag keeps the usual sample free of the lock.
    if (_workAtNextSample.load()) {
        std::function<bool()> work;
        {
            const std::lock_guard<std::mutex> lock(_handlersMutex);
            work = std::exchange(_atNextSample, nullptr);
            _workAtNextSample.store(false);
        }
        // The work runs outside the lock, so it may call performAtNextSample itself.
        if (work && !work()) {
            // Not done with this sample: kept for the next, unless newer work replaced it.
            const std::lock_guard<std::mutex> lock(_handlersMutex);
            if (!_atNextSample) {
                _atNextSample = std::move(work);
                _workAtNextSample.store(true);
            }
        }
    }
    // The plane list is reused from the last sample, which got its storage back from that sample's
    // frame.
    _planes.clear();
    if (CVPixelBufferIsPlanar(pixelBuffer)) {
        const std::size_t planeCount = CVPixelBufferGetPlaneCount(pixelBuffer);
        // The rows are padded beyond their pixels (to 64 bytes here, as the device's buffers
        // are): a consumer that took the packed layout from the size would read each row at the
        // wrong place, so the planes state their row stride.
        for (std::size_t plane = 0; plane < planeCount; ++plane) {
            const std::size_t bytesPerRow = CVPixelBufferGetBytesPerRowOfPlane(pixelBuffer, plane);
            _planes.emplace_back(CVPixelBufferGetBaseAddressOfPlane(pixelBuffer, plane),
                                 truncatedSize(CVPixelBufferGetHeightOfPlane(pixelBuffer, plane) * bytesPerRow), -1,
                                 rowStride(bytesPerRow));
        }
    } else {
        // A non-planar buffer is one plane with its whole data size and no stated row stride.
        _planes.emplace_back(CVPixelBufferGetBaseAddress(pixelBuffer),
                             truncatedSize(CVPixelBufferGetDataSize(pixelBuffer)), -1, -1);
    }
    // The name and the plane list move into the frame and come back after the delivery, so their
    // storage serves every sample.
    sdk::CameraFrame frame(static_cast<long>(frameId), std::move(_deviceName), _deviceId, sdk::CameraType::WideAngle,
                           timestamp, _colorMetadata, std::move(_planes));
    // Given back even when the notifier throws: the next sample needs the device name.
    struct StorageBack {
        sdk::CameraFrame& frame;
        AppleCameraModuleInternal& module;
        ~StorageBack() { frame.releaseStorage(module._deviceName, module._planes); }
    } storageBack{frame, *this};
    notify(frame);
}

void AppleCameraModuleInternal::reportRuntimeError(const NSError& error) {
    // The handler is copied under the lock and called outside it; with no handler set, the error
    // goes nowhere.
    const ErrorHandler handler = getExternalErrorHandler();
    if (handler) {
        handler(TypeConverter::errorFromNativeError(error));
    }
}

void AppleCameraModuleInternal::notify(const sdk::CameraFrame& frame) {
    std::shared_ptr<const CameraFrameNotifier> notifier;
    {
        const std::lock_guard<std::mutex> lock(_handlersMutex);
        notifier = _cameraFrameNotifier;
    }
    // A frame while no notifier is set has nobody to go to: dropped.
    if (notifier) {
        (*notifier)(frame);
    }
}

}  // namespace ovrix::apple
