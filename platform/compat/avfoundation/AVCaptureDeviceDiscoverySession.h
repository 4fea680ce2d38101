#pragma once

// Finds the capture devices of given types, media type and position (the rig's devices: all are
// built-in wide-angle video cameras).

#include "platform/compat/avfoundation/AVCaptureDevice.h"
#include "platform/compat/avfoundation/AVCaptureDevicePosition.h"
#include "platform/compat/avfoundation/AVMediaFormat.h"
#include "platform/compat/foundation/NSObject.h"

#include <memory>
#include <optional>
#include <vector>

class AVCaptureDeviceDiscoverySession : public virtual NSObject {
public:
    // A nil media type and the unspecified position match every device.
    static std::shared_ptr<AVCaptureDeviceDiscoverySession> discoverySessionWithDeviceTypes(
        const std::vector<AVCaptureDeviceType>& deviceTypes, const std::optional<AVMediaType>& mediaType,
        AVCaptureDevicePosition position);

    // The matching devices the rig has now, in the order they were added.
    std::vector<std::shared_ptr<AVCaptureDevice>> devices() const;

private:
    AVCaptureDeviceDiscoverySession(bool findsVideoCameras, AVCaptureDevicePosition position)
        : _findsVideoCameras(findsVideoCameras), _position(position) {}

    const bool _findsVideoCameras;
    const AVCaptureDevicePosition _position;
};
