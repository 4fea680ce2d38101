/*
 * Keeps the camera settings described in the header behind paired getters and setters, each
 * holding the object's recursive mutex for exactly one field read or write. Each accessor locks on
 * its own, so two reads in a row can see values from different writers. A thread that already
 * holds the mutex can call any accessor again without deadlocking, because the mutex is recursive.
 * The shared_ptr format is the only field that carries ownership. The other fields are plain
 * values copied in and out.
 */
#include "platform/ios/camera/capture/OXCaptureDeviceConfiguration.h"

#include <mutex>
#include <utility>

namespace {

// Every accessor takes @synchronized(self).
using ConfigurationLock = std::lock_guard<std::recursive_mutex>;

}  // namespace

// Returning the copy while the lock is held stops a concurrent setTargetFrameRate from changing
// the CMTime's value and timescale halfway through the read.
CMTime OXCaptureDeviceConfiguration::targetFrameRate() const {
    ConfigurationLock lock(synchronizedMutex());
    return _targetFrameRate;
}

void OXCaptureDeviceConfiguration::setTargetFrameRate(CMTime targetFrameRate) {
    ConfigurationLock lock(synchronizedMutex());
    _targetFrameRate = targetFrameRate;
}

// Returns a copy of the stored position while the lock is held. Back is the starting value.
AVCaptureDevicePosition OXCaptureDeviceConfiguration::position() const {
    ConfigurationLock lock(synchronizedMutex());
    return _position;
}

void OXCaptureDeviceConfiguration::setPosition(AVCaptureDevicePosition position) {
    ConfigurationLock lock(synchronizedMutex());
    _position = position;
}

AVCaptureFocusMode OXCaptureDeviceConfiguration::focusMode() const {
    ConfigurationLock lock(synchronizedMutex());
    return _focusMode;
}

void OXCaptureDeviceConfiguration::setFocusMode(AVCaptureFocusMode focusMode) {
    ConfigurationLock lock(synchronizedMutex());
    _focusMode = focusMode;
}

// The returned CGPoint is (-1, -1) until something records a point. The controls record one only
// after the device has accepted it.
CGPoint OXCaptureDeviceConfiguration::focusPointOfInterest() const {
    ConfigurationLock lock(synchronizedMutex());
    return _focusPointOfInterest;
}

void OXCaptureDeviceConfiguration::setFocusPointOfInterest(CGPoint focusPointOfInterest) {
    ConfigurationLock lock(synchronizedMutex());
    _focusPointOfInterest = focusPointOfInterest;
}

AVCaptureAutoFocusRangeRestriction OXCaptureDeviceConfiguration::focusRangeRestriction() const {
    ConfigurationLock lock(synchronizedMutex());
    return _focusRangeRestriction;
}

void OXCaptureDeviceConfiguration::setFocusRangeRestriction(AVCaptureAutoFocusRangeRestriction focusRangeRestriction) {
    ConfigurationLock lock(synchronizedMutex());
    _focusRangeRestriction = focusRangeRestriction;
}

float OXCaptureDeviceConfiguration::focusDistance() const {
    ConfigurationLock lock(synchronizedMutex());
    return _focusDistance;
}

// Stores the value without any range check. The controls call this only with a lens position that
// has already passed the 0 to 1 check, while the header's -1.0 starting value marks a distance
// that is not applied.
void OXCaptureDeviceConfiguration::setFocusDistance(float focusDistance) {
    ConfigurationLock lock(synchronizedMutex());
    _focusDistance = focusDistance;
}

AVCaptureExposureMode OXCaptureDeviceConfiguration::exposureMode() const {
    ConfigurationLock lock(synchronizedMutex());
    return _exposureMode;
}

void OXCaptureDeviceConfiguration::setExposureMode(AVCaptureExposureMode exposureMode) {
    ConfigurationLock lock(synchronizedMutex());
    _exposureMode = exposureMode;
}

CGPoint OXCaptureDeviceConfiguration::exposurePointOfInterest() const {
    ConfigurationLock lock(synchronizedMutex());
    return _exposurePointOfInterest;
}

void OXCaptureDeviceConfiguration::setExposurePointOfInterest(CGPoint exposurePointOfInterest) {
    ConfigurationLock lock(synchronizedMutex());
    _exposurePointOfInterest = exposurePointOfInterest;
}

double OXCaptureDeviceConfiguration::zoomLevel() const {
    ConfigurationLock lock(synchronizedMutex());
    return _zoomLevel;
}

// Stores the value without a bounds check. The controls record only factors that passed
// zoomFactorSupported, which means from 1.0 up to and including the active format's limit.
void OXCaptureDeviceConfiguration::setZoomLevel(double zoomLevel) {
    ConfigurationLock lock(synchronizedMutex());
    _zoomLevel = zoomLevel;
}

bool OXCaptureDeviceConfiguration::considerZoomUpscaleThreshold() const {
    ConfigurationLock lock(synchronizedMutex());
    return _considerZoomUpscaleThreshold;
}

void OXCaptureDeviceConfiguration::setConsiderZoomUpscaleThreshold(bool considerZoomUpscaleThreshold) {
    ConfigurationLock lock(synchronizedMutex());
    _considerZoomUpscaleThreshold = considerZoomUpscaleThreshold;
}

bool OXCaptureDeviceConfiguration::torchActive() const {
    ConfigurationLock lock(synchronizedMutex());
    return _torchActive;
}

void OXCaptureDeviceConfiguration::setTorchActive(bool torchActive) {
    ConfigurationLock lock(synchronizedMutex());
    _torchActive = torchActive;
}

AVCaptureTorchMode OXCaptureDeviceConfiguration::torchMode() const {
    ConfigurationLock lock(synchronizedMutex());
    return _torchMode;
}

void OXCaptureDeviceConfiguration::setTorchMode(AVCaptureTorchMode torchMode) {
    ConfigurationLock lock(synchronizedMutex());
    _torchMode = torchMode;
}

// Returns a copy of the stored level while the lock is held. The starting value is 1.0.
float OXCaptureDeviceConfiguration::torchLevel() const {
    ConfigurationLock lock(synchronizedMutex());
    return _torchLevel;
}

// The torch-level control reaches this only after the level passed its 0 to 1 check, so the stored
// value stays within that range.
void OXCaptureDeviceConfiguration::setTorchLevel(float torchLevel) {
    ConfigurationLock lock(synchronizedMutex());
    _torchLevel = torchLevel;
}

bool OXCaptureDeviceConfiguration::videoMirrored() const {
    ConfigurationLock lock(synchronizedMutex());
    return _videoMirrored;
}

void OXCaptureDeviceConfiguration::setVideoMirrored(bool videoMirrored) {
    ConfigurationLock lock(synchronizedMutex());
    _videoMirrored = videoMirrored;
}

bool OXCaptureDeviceConfiguration::shouldExcludeBinnedVideoFormats() const {
    ConfigurationLock lock(synchronizedMutex());
    return _shouldExcludeBinnedVideoFormats;
}

void OXCaptureDeviceConfiguration::setShouldExcludeBinnedVideoFormats(bool shouldExcludeBinnedVideoFormats) {
    ConfigurationLock lock(synchronizedMutex());
    _shouldExcludeBinnedVideoFormats = shouldExcludeBinnedVideoFormats;
}

// Copying the shared_ptr while the lock is held keeps the format alive for the caller, even if
// setConfiguredFormat replaces it right afterwards. A null result means no format has been chosen.
std::shared_ptr<AVCaptureDeviceFormat> OXCaptureDeviceConfiguration::configuredFormat() const {
    ConfigurationLock lock(synchronizedMutex());
    return _configuredFormat;
}

void OXCaptureDeviceConfiguration::setConfiguredFormat(std::shared_ptr<AVCaptureDeviceFormat> configuredFormat) {
    ConfigurationLock lock(synchronizedMutex());
    // Moving avoids an extra reference-count increment. The replaced format's reference is dropped
    // during the assignment, while the lock is still held.
    _configuredFormat = std::move(configuredFormat);
}
