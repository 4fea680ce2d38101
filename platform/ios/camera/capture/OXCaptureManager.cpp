/*
 * Drives the camera capture session and hands each video sample to the delegate. The factory
 * builds the manager behind a shared pointer and stores a weak self. That weak self is what the
 * sample-buffer delegate registration, the runtime-error observer and the queued start and stop
 * blocks hold. prepareCaptureSession installs a fresh session with its output.
 * startCaptureSessionWithCaptureDevice swaps in the camera input, opens the sample gate and queues
 * startRunning on the output queue, while stopCaptureSession closes the gate and queues
 * stopRunning. Each sample passes one atomic gate word, which picks the first-sample or running
 * step, and bumps the frame counter before delivery.
 */
#include "platform/ios/camera/capture/OXCaptureManager.h"

#include "platform/compat/avfoundation/AVCaptureDeviceInput.h"
#include "platform/compat/avfoundation/AVError.h"
#include "platform/compat/coregraphics/CGGeometry.h"
#include "platform/compat/corevideo/CVPixelBuffer.h"
#include "platform/compat/foundation/NSDictionary.h"
#include "platform/compat/foundation/NSNotificationCenter.h"
#include "platform/compat/foundation/NSNumber.h"
#include "platform/compat/foundation/NSString_NSStringExtensionMethods.h"
#include "platform/compat/foundation/message.h"
#include "platform/ios/camera/capture/OXCameraConfigurationLocker.h"
#include "platform/ios/camera/capture/OXCaptureError.h"

#include <stdexcept>
#include <string>
#include <utility>

// The constructor is private, so only initWithGCDQueueManager builds a manager, and it sets _self
// right after.
OXCaptureManager::OXCaptureManager(std::weak_ptr<OXCaptureManagerDelegate> delegate) : _delegate(std::move(delegate)) {
    addSelector("captureOutput:didOutputSampleBuffer:fromConnection:");
    addSelector("captureOutput:didDropSampleBuffer:fromConnection:");
}

std::shared_ptr<OXCaptureManager> OXCaptureManager::initWithGCDQueueManager(
    const std::shared_ptr<OXACSGCDQueueManager>& gcdQueueManager, NSUInteger /*captureDataOutputType*/,
    std::weak_ptr<OXCaptureManagerDelegate> delegate) {
    if (!gcdQueueManager) {
        throw std::invalid_argument("OXCaptureManager needs the queue registry: its capture queue is made there");
    }
    // Plain new rather than make_shared, because make_shared cannot reach the private constructor.
    std::shared_ptr<OXCaptureManager> manager(new OXCaptureManager(std::move(delegate)));
    // Must be set before any other method runs. With it empty, every weak pointer taken from it
    // would lock to nothing, so the queued start and stop blocks and the runtime-error handler
    // would return at once.
    manager->_self = manager;
    // One capture queue per manager: every session this manager prepares delivers its samples
    // here, and the start, stop and error blocks are queued here too.
    manager->_outputQueue = gcdQueueManager->createQueueWithIdentifier(OXASCGCDQueueIdentifier_CameraQueueIdentifier);
    return manager;
}

// The observer is taken out under the mutex but removed after the lock is released, so the
// notification center is never called with _sessionMutex held.
OXCaptureManager::~OXCaptureManager() {
    std::shared_ptr<NSObject> observer;
    {
        std::lock_guard<std::mutex> lock(_sessionMutex);
        observer.swap(_runtimeErrorObserver);
    }
    if (observer) {
        NSNotificationCenter::defaultCenter()->removeObserver(observer);
    }
}

// Returns a copy of the pointer, so the caller keeps that session alive even if a later
// preparation replaces it.
std::shared_ptr<AVCaptureSession> OXCaptureManager::captureSession() const {
    std::lock_guard<std::mutex> lock(_sessionMutex);
    return _captureSession;
}

void OXCaptureManager::prepareCaptureSession() {
    const auto session = std::make_shared<AVCaptureSession>();
    std::shared_ptr<AVCaptureSession> previous;
    {
        std::lock_guard<std::mutex> lock(_sessionMutex);
        // The new session is published before it is configured, so captureSession() can hand out a
        // session that does not yet have its output.
        previous = std::exchange(_captureSession, session);
    }
    // Let go outside the lock: a running session stops as it goes.
    previous.reset();
    // Registered before the output is configured. This call also removes the previous session's
    // observer, so only the newest session is watched.
    observeRuntimeErrorsOf(session);

    OXCameraConfigurationLocker locker(session);
    const auto output = std::make_shared<AVCaptureVideoDataOutput>();
    // Frames that arrive while the capture queue is still busy are dropped instead of queued.
    output->setAlwaysDiscardsLateVideoFrames(true);
    // Asks for video-range 4:2:0 biplanar buffers. The startup configuration picks device formats
    // by the full-range subtype, which is a separate choice.
    output->setVideoSettings(NSDictionary{
        {kCVPixelBufferPixelFormatTypeKey,
         NSNumber(static_cast<unsigned int>(kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange))}});
    // The output holds the manager weakly and calls it on _outputQueue, the same queue the start,
    // stop and error blocks use.
    output->setSampleBufferDelegate(std::weak_ptr<AVCaptureVideoDataOutputSampleBufferDelegate>(_self), _outputQueue);
    // When the session refuses the output, it runs without one and no samples ever arrive. The
    // configuration is still committed below.
    if (session->canAddOutput(output)) {
        session->addOutput(output);
    }
    locker.commitConfiguration();
}

void OXCaptureManager::observeRuntimeErrorsOf(const std::shared_ptr<AVCaptureSession>& session) {
    const std::weak_ptr<OXCaptureManager> weakSelf = _self;
    // Filtered on `session`, so runtime errors posted by any other session are ignored. With no
    // queue given, the block runs on the thread that posts.
    std::shared_ptr<NSObject> observer = NSNotificationCenter::defaultCenter()->addObserverForName(
        std::string(AVCaptureSessionRuntimeErrorNotification), session, nullptr,
        [weakSelf](const NSNotification& notification) {
            const std::shared_ptr<OXCaptureManager> manager = weakSelf.lock();
            if (!manager) {
                return;
            }
            const NSError* posted = notification.userInfo().objectOfTypeForKey<NSError>(AVCaptureSessionErrorKey);
            // A notification without an error under AVCaptureSessionErrorKey is reported as
            // AVErrorUnknown in the AVFoundation domain.
            const NSError error = posted != nullptr ? *posted : NSError(AVFoundationErrorDomain, AVErrorUnknown);
            // The inner block captures the weak pointer, not `manager`, so a queued report does
            // not keep the manager alive.
            dispatch_async(manager->_outputQueue, [weakSelf, error] {
                ovrix::compat::message(weakSelf, [&error](OXCaptureManager& m) { m.reportError(error); });
            });
        });
    {
        std::lock_guard<std::mutex> lock(_sessionMutex);
        observer.swap(_runtimeErrorObserver);
    }
    // `observer` is now the previous session's.
    if (observer) {
        NSNotificationCenter::defaultCenter()->removeObserver(observer);
    }
}

void OXCaptureManager::reportError(const NSError& error) {
    // Runs on the caller's thread. Attachment errors therefore reach the delegate on the thread
    // that asked for the start, not on the capture queue.
    ovrix::compat::message(_delegate, [this, &error](OXCaptureManagerDelegate& d) { d.captureManager(this, error); });
}

bool OXCaptureManager::prepareNewCaptureSessionWithCaptureDevice(const std::shared_ptr<OXCaptureDevice>& captureDevice) {
    // A null wrapper or one without an internal device both end here, with no error reported.
    const std::shared_ptr<AVCaptureDevice> device = captureDevice ? captureDevice->internalCaptureDevice() : nullptr;
    if (!device) {
        return false;
    }
    const std::shared_ptr<AVCaptureSession> session = captureSession();
    // The locker is made even when no session was prepared. In that case the input is still built,
    // and the method ends with error 107.
    OXCameraConfigurationLocker locker(session);
    if (session) {
        // Every existing input is removed first, so a switch from the back to the front camera
        // leaves only the new camera attached.
        for (const std::shared_ptr<AVCaptureDeviceInput>& input : session->inputs()) {
            session->removeInput(input);
        }
    }
    NSError inputError;
    const std::shared_ptr<AVCaptureDeviceInput> input = AVCaptureDeviceInput::deviceInputWithDevice(device, &inputError);
    // By now the old inputs are already removed, so on this path the session is left with no input
    // at all.
    if (!input) {
        reportError(OXCaptureError::errorWithCode(
            OXCaptureErrorCodeNoCaptureDevice,
            NSString_NSStringExtensionMethods::stringWithFormat(
                "Error creating device input for camera position '%ld'. ('%s')",
                static_cast<long>(captureDevice->captureDevicePosition()), inputError.description().c_str())));
        return false;
    }
    // Without a prepared session there is nothing to add the input to.
    if (session && session->canAddInput(input)) {
        session->addInput(input);
        // The configuration is committed only on this success path.
        locker.commitConfiguration();
        return true;
    }
    reportError(OXCaptureError::errorWithCode(
        OXCaptureErrorCodeInputNotAdded,
        NSString_NSStringExtensionMethods::stringWithFormat(
            "Error adding an input to the capture session. input: '%s' - device: '%s'", input->description().c_str(),
            device->description().c_str())));
    return false;
}

bool OXCaptureManager::startCaptureSessionWithCaptureDevice(const std::shared_ptr<OXCaptureDevice>& captureDevice,
                                                            const std::function<void()>& intermediateStartupHandler) {
    // On failure the gate keeps its state and no start is queued.
    if (!prepareNewCaptureSessionWithCaptureDevice(captureDevice)) {
        return false;
    }
    if (intermediateStartupHandler) {
        // Runs synchronously on the caller's thread, after the input is attached and before the
        // gate opens or the session starts.
        intermediateStartupHandler();
    }
    // Sets kAllowed and keeps any armed first-sample bit. After construction the gate goes from 2
    // to 3, so the first sample reports its size. A second start without a stop in between finds
    // the armed bit already cleared and reports no size.
    _sampleGate.fetch_or(kAllowed);
    const std::weak_ptr<OXCaptureManager> weakSelf = _self;
    dispatch_async(_outputQueue, [weakSelf] {
        const std::shared_ptr<OXCaptureManager> manager = weakSelf.lock();
        if (!manager) {
            return;
        }
        const std::shared_ptr<AVCaptureSession> session = manager->captureSession();
        // A session that is already running gets no will-start or did-start notices.
        if (session && session->isRunning()) {
            return;
        }
        OXCaptureManager* const self = manager.get();
        ovrix::compat::message(self->_delegate, [self](OXCaptureManagerDelegate& d) { d.captureManagerWillStart(self); });
        // Without a session, both notices are still sent although nothing runs.
        if (session) {
            session->startRunning();
        }
        ovrix::compat::message(self->_delegate, [self](OXCaptureManagerDelegate& d) { d.captureManagerDidStart(self); });
    });
    return true;
}

bool OXCaptureManager::isCaptureSessionRunning() const {
    const std::shared_ptr<AVCaptureSession> session = captureSession();
    return session && session->isRunning();
}

void OXCaptureManager::stopCaptureSession() {
    // Closed and armed in one store: the first sample of the next run reports its size again.
    _sampleGate.store(kFirstSampleArmed);
    const std::weak_ptr<OXCaptureManager> weakSelf = _self;
    dispatch_async(_outputQueue, [weakSelf] {
        const std::shared_ptr<OXCaptureManager> manager = weakSelf.lock();
        if (!manager) {
            return;
        }
        OXCaptureManager* const self = manager.get();
        const std::shared_ptr<AVCaptureSession> session = self->captureSession();
        // Will-stop is sent only when the session was running.
        if (session && session->isRunning()) {
            ovrix::compat::message(self->_delegate, [self](OXCaptureManagerDelegate& d) { d.captureManagerWillStop(self); });
            session->stopRunning();
        }
        ovrix::compat::message(self->_delegate, [self](OXCaptureManagerDelegate& d) { d.captureManagerDidStop(self); });
    });
}

void OXCaptureManager::captureOutputDidOutputSampleBuffer(AVCaptureVideoDataOutput* /*output*/,
                                                          const CMSampleBufferRef& sampleBuffer,
                                                          const std::shared_ptr<AVCaptureConnection>& connection) {
    uint32_t gate = _sampleGate.load();
    bool firstSample = false;
    // A weak compare-exchange may also fail without any change. It then reloads `gate`, and the
    // loop simply tries again. Example: gate 3 becomes 1 on success, and this sample takes the
    // first-sample step.
    for (;;) {
        if ((gate & kAllowed) == 0) {
            return;
        }
        if ((gate & kFirstSampleArmed) == 0) {
            break;
        }
        // Fails when a stop came meanwhile: the loop then sees the gate closed.
        if (_sampleGate.compare_exchange_weak(gate, gate & ~kFirstSampleArmed)) {
            firstSample = true;
            break;
        }
    }
    // Counted only for samples that passed the gate, so the first sample of the manager's life
    // gets id 1.
    _frameId.fetch_add(1);
    if (firstSample) {
        processInitialSampleBuffer(sampleBuffer, connection);
    } else {
        processRunningSampleBuffer(sampleBuffer, connection);
    }
}

// Dropped samples are ignored: they get no frame id and the delegate never hears of them.
void OXCaptureManager::captureOutputDidDropSampleBuffer(AVCaptureVideoDataOutput* /*output*/,
                                                        const CMSampleBufferRef& /*sampleBuffer*/,
                                                        const std::shared_ptr<AVCaptureConnection>& /*connection*/) {}

void OXCaptureManager::processInitialSampleBuffer(const CMSampleBufferRef& sampleBuffer,
                                                  const std::shared_ptr<AVCaptureConnection>& connection) {
    const CVImageBufferRef imageBuffer = CMSampleBufferGetImageBuffer(sampleBuffer);
    // The size comes from the pixel buffer itself. Example: a 1920×1080 buffer is reported as
    // CGSize(1920, 1080).
    const CGSize size = CGSizeMake(static_cast<CGFloat>(CVPixelBufferGetWidth(imageBuffer)),
                                   static_cast<CGFloat>(CVPixelBufferGetHeight(imageBuffer)));
    ovrix::compat::message(_delegate, [this, size](OXCaptureManagerDelegate& d) { d.captureManager(this, size); });
    // The first sample is also delivered, right after its size report.
    processRunningSampleBuffer(sampleBuffer, connection);
}

void OXCaptureManager::processRunningSampleBuffer(const CMSampleBufferRef& sampleBuffer,
                                                  const std::shared_ptr<AVCaptureConnection>& connection) {
    // Reads the counter that the sample's own fetch_add just raised.
    const int64_t frameId = _frameId.load();
    ovrix::compat::message(_delegate, [&](OXCaptureManagerDelegate& d) {
        d.captureManager(this, sampleBuffer, connection, frameId);
    });
}
