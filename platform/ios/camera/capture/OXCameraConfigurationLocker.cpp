/*
 * Begins a configuration change on the capture session when the locker is made and commits it when
 * the locker is destroyed, each through the weakly held session.
 */
#include "platform/ios/camera/capture/OXCameraConfigurationLocker.h"

#include "platform/compat/foundation/message.h"

OXCameraConfigurationLocker::OXCameraConfigurationLocker(const std::shared_ptr<AVCaptureSession>& captureSession)
    : _captureSession(captureSession) {
    ovrix::compat::message(_captureSession, [](AVCaptureSession& session) { session.beginConfiguration(); });
}

OXCameraConfigurationLocker::~OXCameraConfigurationLocker() {
    // Runs even after an explicit commit, so the destructor's commit is never skipped.
    commitConfiguration();
}

void OXCameraConfigurationLocker::commitConfiguration() {
    ovrix::compat::message(_captureSession, [](AVCaptureSession& session) { session.commitConfiguration(); });
}
