#pragma once

// The input through which a capture session takes a camera's images.

#include "platform/compat/avfoundation/AVCaptureDevice.h"
#include "platform/compat/foundation/NSError.h"
#include "platform/compat/foundation/NSObject.h"

#include <memory>
#include <string>

class AVCaptureDeviceInput : public virtual NSObject {
public:
    // An input of `device`; nil, with the error the rig scripts for the device
    // (CaptureRig::Device::inputRefusal), when the device refuses. A nil device raises
    // NSInvalidArgumentException.
    static std::shared_ptr<AVCaptureDeviceInput> deviceInputWithDevice(const std::shared_ptr<AVCaptureDevice>& device,
                                                                      NSError* error = nullptr);

    const std::shared_ptr<AVCaptureDevice>& device() const { return _device; }

    // <AVCaptureDeviceInput: [localizedName]>
    std::string description() const;

private:
    explicit AVCaptureDeviceInput(std::shared_ptr<AVCaptureDevice> device);

    const std::shared_ptr<AVCaptureDevice> _device;
};
