/*
 * Wraps a CoreMotion manager and a lazily made CoreLocation manager, turning their callbacks into
 * calls on two weakly held delegates. A delegate is called only when it declares the matching
 * selector. The start methods give CoreMotion blocks that hold the manager weakly and pass samples
 * to deviceMotionUpdated or accelerometerUpdated. As CLLocationManagerDelegate, the manager
 * receives headings and calibration requests itself. One mutex guards the mutable state, and
 * delegates are called with it released.
 */
#include "platform/ios/OXDeviceMotionManager.h"

#include "platform/compat/coremotion/CMError.h"
#include "platform/compat/coremotion/CMMotionManager.h"
#include "platform/compat/foundation/NSOperationQueue.h"
#include "platform/ios/OXDeviceMotionManagerDataDelegate.h"
#include "platform/ios/OXDeviceMotionManagerErrorDelegate.h"
#include "platform/ios/OXFiOSDeviceInfo.h"

#include <utility>
#include <vector>

std::shared_ptr<OXDeviceMotionManager> OXDeviceMotionManager::initWithReferenceFrame(
    CMAttitudeReferenceFrame referenceFrame) {
    // The constructor is private, so std::make_shared cannot reach it. Owning the object by
    // shared_ptr from the start is what weak_from_this and shared_from_this rely on later.
    return std::shared_ptr<OXDeviceMotionManager>(new OXDeviceMotionManager(referenceFrame));
}

OXDeviceMotionManager::OXDeviceMotionManager(CMAttitudeReferenceFrame referenceFrame)
    : _referenceFrame(referenceFrame),
      _motionManager(std::make_shared<CMMotionManager>()),
      _operationQueue(std::make_shared<NSOperationQueue>()) {
    _operationQueue->setQualityOfService(NSQualityOfServiceUserInteractive);
    // Motion and accelerometer blocks share this queue, so a limit of one makes them run in order
    // and never at the same time.
    _operationQueue->setMaxConcurrentOperationCount(1);
    // Declares the CLLocationManagerDelegate methods it implements, the same way its own delegates
    // declare theirs.
    addSelector("locationManagerShouldDisplayHeadingCalibration:");
    addSelector("locationManager:didUpdateHeading:");
}

OXDeviceMotionManager::~OXDeviceMotionManager() {
    // Nothing reaches this manager once it is going: the sensors stop delivering, and what the
    // queue still holds finds no manager.
    _motionManager->stopDeviceMotionUpdates();
    _motionManager->stopAccelerometerUpdates();
    _operationQueue->cancelAllOperations();
    // The location manager exists only once heading updates have been started.
    if (const std::shared_ptr<CLLocationManager> location = locationManager()) {
        location->stopUpdatingHeading();
        location->setDelegate({});
    }
}

std::shared_ptr<CMDeviceMotion> OXDeviceMotionManager::currentDeviceMotion() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _currentDeviceMotion;
}

void OXDeviceMotionManager::setCurrentDeviceMotion(std::shared_ptr<CMDeviceMotion> motion) {
    std::lock_guard<std::mutex> lock(_mutex);
    _currentDeviceMotion = std::move(motion);
}

std::set<NSInteger> OXDeviceMotionManager::currentRuntimeErrors() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _currentRuntimeErrors;
}

std::shared_ptr<CLLocationManager> OXDeviceMotionManager::locationManager() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _locationManager;
}

std::weak_ptr<OXDeviceMotionManagerErrorDelegate> OXDeviceMotionManager::errorDelegate() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _errorDelegate;
}

void OXDeviceMotionManager::setErrorDelegate(std::weak_ptr<OXDeviceMotionManagerErrorDelegate> delegate) {
    std::lock_guard<std::mutex> lock(_mutex);
    _errorDelegate = std::move(delegate);
}

std::weak_ptr<OXDeviceMotionManagerDataDelegate> OXDeviceMotionManager::dataDelegate() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _dataDelegate;
}

void OXDeviceMotionManager::setDataDelegate(std::weak_ptr<OXDeviceMotionManagerDataDelegate> delegate) {
    std::lock_guard<std::mutex> lock(_mutex);
    _dataDelegate = std::move(delegate);
}

bool OXDeviceMotionManager::shouldUseSystemHeadingCalibrationScreen() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _shouldUseSystemHeadingCalibrationScreen;
}

void OXDeviceMotionManager::setShouldUseSystemHeadingCalibrationScreen(bool use) {
    std::lock_guard<std::mutex> lock(_mutex);
    _shouldUseSystemHeadingCalibrationScreen = use;
}

// The weak pointer is turned into a strong one under the mutex, which keeps the delegate alive for
// the call made afterwards without the lock.
std::shared_ptr<OXDeviceMotionManagerErrorDelegate> OXDeviceMotionManager::lockedErrorDelegate() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _errorDelegate.lock();
}

std::shared_ptr<OXDeviceMotionManagerDataDelegate> OXDeviceMotionManager::lockedDataDelegate() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _dataDelegate.lock();
}

bool OXDeviceMotionManager::isDeviceMotionAvailable() const {
    // A bitmask test: a frame whose bit is missing from the available mask gives false even when a
    // gyroscope exists.
    return (CMMotionManager::availableAttitudeReferenceFrames() & _referenceFrame) != 0 &&
           _motionManager->isGyroAvailable();
}

void OXDeviceMotionManager::startUpdatingDeviceMotion() {
    // The active check keeps a second start from replacing the running handler.
    if (!isDeviceMotionAvailable() || _motionManager->isDeviceMotionActive()) {
        return;
    }
    _motionManager->setDeviceMotionUpdateInterval(deviceSpecificDeviceMotionUpdateInterval());
    // Held weakly, so CoreMotion's copy of the block neither keeps the manager alive nor calls
    // into it once it is gone.
    const std::weak_ptr<OXDeviceMotionManager> weakSelf = weak_from_this();
    _motionManager->startDeviceMotionUpdatesUsingReferenceFrame(
        _referenceFrame, _operationQueue,
        [weakSelf](std::shared_ptr<CMDeviceMotion> motion, const NSError* error) {
            if (const auto self = weakSelf.lock()) {
                self->deviceMotionUpdated(motion, error);
            }
        });
}

void OXDeviceMotionManager::stopUpdatingDeviceMotion() {
    if (!_motionManager->isDeviceMotionActive()) {
        return;
    }
    _motionManager->stopDeviceMotionUpdates();
    _motionManager->setDeviceMotionUpdateInterval(0);
    // Accelerometer blocks wait on this same queue, so cancelling drops those along with the
    // motion ones.
    _operationQueue->cancelAllOperations();
}

NSTimeInterval OXDeviceMotionManager::deviceSpecificDeviceMotionUpdateInterval() const {
    if (OXFiOSDeviceInfo::isiPhone() &&
        !OXFiOSDeviceInfo::isCurrentDeviceNewerThanDeviceGeneration(kOXFiOSDeviceGeneration_iPhone5)) {
        // The float quotients come to about 0.0667 s (15 Hz) and 0.0333 s (30 Hz).
        return static_cast<double>(1.0f / 15.0f);
    }
    return static_cast<double>(1.0f / 30.0f);
}

void OXDeviceMotionManager::deviceMotionUpdated(const std::shared_ptr<CMDeviceMotion>& motion,
                                                const NSError* error) {
    // When both a sample and an error arrive, only the sample is handled and the error is neither
    // recorded nor reported.
    if (motion) {
        // Recoveries are collected under the mutex and reported after it is released, because a
        // delegate calling a locked accessor would deadlock on this non-recursive mutex.
        std::vector<NSInteger> recovered;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            // For example, with this code in the set and a sample whose field accuracy is Medium
            // (above Low), the code is erased and reported as recovered. The sample still goes to
            // the data delegate.
            if (_currentRuntimeErrors.count(CMErrorDeviceRequiresMovement) != 0 &&
                motion->magneticField().accuracy > CMMagneticFieldCalibrationAccuracyLow) {
                _currentRuntimeErrors.erase(CMErrorDeviceRequiresMovement);
                recovered.push_back(CMErrorDeviceRequiresMovement);
            }
        }
        const auto errors = lockedErrorDelegate();
        for (const NSInteger code : recovered) {
            if (errors && errors->respondsToSelector("deviceMotionManager:didRecoverFromError:forSensorType:")) {
                errors->deviceMotionManagerDidRecoverFromError(this, NSError(CMErrorDomain, code),
                                                               OXDeviceMotionManagerSensorTypeDeviceMotion);
            }
        }
        const auto data = lockedDataDelegate();
        if (data && data->respondsToSelector("deviceMotionManager:didUpdateDeviceMotion:")) {
            data->deviceMotionManager(this, motion);
        }
        return;
    }
    if (error == nullptr) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // This is a set, so a failure reported again keeps a single entry.
        _currentRuntimeErrors.insert(error->code());
    }
    reportError(*error, OXDeviceMotionManagerSensorTypeDeviceMotion);
}

void OXDeviceMotionManager::startUpdatingAcceleration() {
    if (!_motionManager->isAccelerometerAvailable() || _motionManager->isAccelerometerActive()) {
        return;
    }
    _motionManager->setAccelerometerUpdateInterval(0);
    const std::weak_ptr<OXDeviceMotionManager> weakSelf = weak_from_this();
    _motionManager->startAccelerometerUpdatesToQueue(
        _operationQueue, [weakSelf](std::shared_ptr<CMAccelerometerData> data, const NSError* error) {
            if (const auto self = weakSelf.lock()) {
                self->accelerometerUpdated(data, error);
            }
        });
}

void OXDeviceMotionManager::accelerometerUpdated(const std::shared_ptr<CMAccelerometerData>& data,
                                                 const NSError* error) {
    const auto delegate = lockedDataDelegate();
    // With data but no delegate declaring the selector, control falls through, and a non-null
    // error is still reported. Null data with a null error does nothing.
    if (data && delegate && delegate->respondsToSelector("deviceMotionManager:didUpdateAccelerometerData:")) {
        delegate->deviceMotionManager(this, data);
        return;
    }
    if (error != nullptr) {
        reportError(*error, OXDeviceMotionManagerSensorTypeAccelerometer);
    }
}

void OXDeviceMotionManager::stopUpdatingAcceleration() {
    if (_motionManager->isAccelerometerActive()) {
        _motionManager->stopAccelerometerUpdates();
    }
}

void OXDeviceMotionManager::startUpdatingHeadingWithFilter(double filter) {
    // Checked before the location manager is made, so a device without a compass never gets one.
    if (!CLLocationManager::headingAvailable()) {
        return;
    }
    std::shared_ptr<CLLocationManager> location;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Made once under the mutex, so concurrent first starts share one location manager.
        // shared_from_this needs the ownership that initWithReferenceFrame gives.
        if (!_locationManager) {
            _locationManager = std::make_shared<CLLocationManager>();
            _locationManager->setDelegate(
                std::static_pointer_cast<CLLocationManagerDelegate>(shared_from_this()));
        }
        location = _locationManager;
    }
    // Called on a local copy outside the mutex, so CoreLocation is never called with the lock
    // held.
    location->setHeadingFilter(filter);
    location->startUpdatingHeading();
}

void OXDeviceMotionManager::stopUpdatingHeading() {
    if (!CLLocationManager::headingAvailable()) {
        return;
    }
    // The location manager and its delegate are kept, so a later start reuses them with a new
    // filter.
    if (const std::shared_ptr<CLLocationManager> location = locationManager()) {
        location->stopUpdatingHeading();
    }
}

void OXDeviceMotionManager::reportError(const NSError& error, OXDeviceMotionManagerSensorType sensorType) {
    const auto delegate = lockedErrorDelegate();
    if (delegate && delegate->respondsToSelector("deviceMotionManager:didFailWithError:forSensorType:")) {
        delegate->deviceMotionManagerDidFailWithError(this, error, sensorType);
    }
}

void OXDeviceMotionManager::setShouldUseSystemMovementDisplay(bool use) {
    // No lock is needed: the motion manager pointer is const and set once in the constructor.
    _motionManager->setShowsDeviceMovementDisplay(use);
}

bool OXDeviceMotionManager::locationManagerShouldDisplayHeadingCalibration(CLLocationManager* manager) {
    // Returning true lets the system show its own calibration screen. Otherwise any shown one is
    // dismissed, the error delegate is asked, and false is returned.
    if (shouldUseSystemHeadingCalibrationScreen()) {
        return true;
    }
    if (manager != nullptr) {
        manager->dismissHeadingCalibrationDisplay();
    }
    const auto delegate = lockedErrorDelegate();
    if (delegate && delegate->respondsToSelector("deviceMotionManagerNeedsHeadingCalibration:")) {
        delegate->deviceMotionManagerNeedsHeadingCalibration(this);
    }
    return false;
}

void OXDeviceMotionManager::locationManager(CLLocationManager* /*manager*/, std::shared_ptr<CLHeading> heading) {
    const auto delegate = lockedDataDelegate();
    // A null heading, or a delegate without the selector, drops the update.
    if (heading && delegate && delegate->respondsToSelector("deviceMotionManager:didUpdateHeading:")) {
        delegate->deviceMotionManager(this, std::move(heading));
    }
}
