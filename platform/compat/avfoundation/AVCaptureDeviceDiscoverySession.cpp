/*
 * Reduces the requested device types and media type to one flag, whether the rig's cameras can
 * match at all, and keeps the position; devices() then filters the rig's current devices by that
 * position on each call.
 */
#include "platform/compat/avfoundation/AVCaptureDeviceDiscoverySession.h"

#include "platform/compat/avfoundation/CaptureRig.h"

#include <algorithm>

std::shared_ptr<AVCaptureDeviceDiscoverySession> AVCaptureDeviceDiscoverySession::discoverySessionWithDeviceTypes(
    const std::vector<AVCaptureDeviceType>& deviceTypes, const std::optional<AVMediaType>& mediaType,
    AVCaptureDevicePosition position) {
    // Other types in the list are ignored; only the wide-angle type decides.
    const bool wideAngle =
        std::find(deviceTypes.begin(), deviceTypes.end(),
                  AVCaptureDeviceType(AVCaptureDeviceTypeBuiltInWideAngleCamera)) != deviceTypes.end();
    const bool video = !mediaType || *mediaType == AVMediaTypeVideo;
    return std::shared_ptr<AVCaptureDeviceDiscoverySession>(
        new AVCaptureDeviceDiscoverySession(wideAngle && video, position));
}

std::vector<std::shared_ptr<AVCaptureDevice>> AVCaptureDeviceDiscoverySession::devices() const {
    std::vector<std::shared_ptr<AVCaptureDevice>> found;
    if (!_findsVideoCameras) {
        return found;
    }
    for (std::shared_ptr<AVCaptureDevice>& device : ovrix::compat::CaptureRig::shared().devices()) {
        // The unspecified position keeps every device, so a front and a back camera are both
        // found.
        if (_position == AVCaptureDevicePositionUnspecified || device->position() == _position) {
            found.push_back(std::move(device));
        }
    }
    return found;
}
