/*
 * Wraps a capture device in a session input, rejecting a null device and returning nil with the
 * rig's scripted refusal for the device.
 */
#include "platform/compat/avfoundation/AVCaptureDeviceInput.h"

#include "platform/compat/foundation/NSException.h"

#include <utility>

AVCaptureDeviceInput::AVCaptureDeviceInput(std::shared_ptr<AVCaptureDevice> device) : _device(std::move(device)) {}

std::shared_ptr<AVCaptureDeviceInput> AVCaptureDeviceInput::deviceInputWithDevice(
    const std::shared_ptr<AVCaptureDevice>& device, NSError* error) {
    if (!device) {
        NSException::raise(NSInvalidArgumentException,
                           "+[AVCaptureDeviceInput deviceInputWithDevice:error:] device must not be nil");
    }
    if (device->_inputRefusal) {
        // The refusal is copied out only when the caller passed an error to fill; nil is returned
        // either way.
        if (error != nullptr) {
            *error = *device->_inputRefusal;
        }
        return nullptr;
    }
    return std::shared_ptr<AVCaptureDeviceInput>(new AVCaptureDeviceInput(device));
}

std::string AVCaptureDeviceInput::description() const {
    return "<AVCaptureDeviceInput: [" + _device->localizedName() + "]>";
}
