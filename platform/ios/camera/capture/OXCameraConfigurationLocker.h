#pragma once

// A scope over a change of a capture session's configuration: it begins the configuration when
// made and commits it when it goes, so every way out of the change commits. An explicit commit
// before commits once more at the end; the session takes the repeated commit as nothing new.

#include "platform/compat/avfoundation/AVCaptureSession.h"
#include "platform/compat/foundation/NSObject.h"

#include <memory>

class OXCameraConfigurationLocker : public virtual NSObject {
public:
    // initWithCaptureSession: (held weakly; nil changes nothing).
    explicit OXCameraConfigurationLocker(const std::shared_ptr<AVCaptureSession>& captureSession);
    ~OXCameraConfigurationLocker() override;

    void commitConfiguration();

    std::weak_ptr<AVCaptureSession> captureSession() const { return _captureSession; }

private:
    const std::weak_ptr<AVCaptureSession> _captureSession;
};
