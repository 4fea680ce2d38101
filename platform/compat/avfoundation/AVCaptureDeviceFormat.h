#pragma once

// One capture format of a capture device: its format description (pixel format and
// dimensions), the frame rates it supports, whether the sensor bins pixels for it, its field of
// view and its zoom limits. Formats are immutable; the capture rig makes them with their
// devices (ovrix::compat::CaptureRig).

#include "platform/compat/coregraphics/CGGeometry.h"
#include "platform/compat/coremedia/CMFormatDescription.h"
#include "platform/compat/foundation/NSObject.h"

#include <memory>
#include <string>
#include <vector>

class AVFrameRateRange;

namespace ovrix::compat {
class CaptureRig;
}

class AVCaptureDeviceFormat : public virtual NSObject {
public:
    const CMFormatDescriptionRef& formatDescription() const { return _formatDescription; }
    // One range up to the format's highest rate; none for a format scripted without a rate.
    const std::vector<std::shared_ptr<AVFrameRateRange>>& videoSupportedFrameRateRanges() const { return _ranges; }
    bool isVideoBinned() const { return _binned; }
    // Horizontal, in degrees.
    float videoFieldOfView() const { return _fieldOfView; }
    CGFloat videoMaxZoomFactor() const { return _maxZoom; }
    // The zoom factor beyond which the image is upscaled.
    CGFloat videoZoomFactorUpscaleThreshold() const { return _upscaleThreshold; }

    // <AVCaptureDeviceFormat: '420v' 1280x720, up to 60 fps, binned: NO, fov: 58.000,
    //  zoom: up to 16.00, upscaled from 2.00>
    std::string description() const;

private:
    friend class ovrix::compat::CaptureRig;
    AVCaptureDeviceFormat() = default;

    CMFormatDescriptionRef _formatDescription;
    std::vector<std::shared_ptr<AVFrameRateRange>> _ranges;
    bool _binned = false;
    float _fieldOfView = 0;
    CGFloat _maxZoom = 1;
    CGFloat _upscaleThreshold = 1;
};
