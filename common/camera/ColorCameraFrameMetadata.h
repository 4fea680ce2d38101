#pragma once

#include "common/camera/CameraPosition.h"
#include "common/camera/ColorSpace.h"
#include "common/camera/IntrinsicsCalibration.h"
#include "common/core/Size.h"

namespace ovrix::sdk {

// What the sensor says about a frame's colour image.
class ColorCameraFrameMetadata {
public:
    // Intrinsics are not known: they are all zero and the default-intrinsics flag is set, so
    // consumers derive them from the field of view.
    ColorCameraFrameMetadata(float horizontalFieldOfView, Size<int> pixelSize, CameraPosition cameraPosition,
                             ColorSpace colorSpace, int timestampTimescale);
    // The field of view follows from the calibration.
    ColorCameraFrameMetadata(IntrinsicsCalibration intrinsicsCalibration, Size<int> pixelSize,
                             CameraPosition cameraPosition, ColorSpace colorSpace, int timestampTimescale);

    // Degrees.
    float getHorizontalFieldOfView() const { return _horizontalFieldOfView; }
    const IntrinsicsCalibration& getIntrinsicsCalibration() const { return _intrinsicsCalibration; }
    // Frame width and height in pixels.
    Size<int> getPixelSize() const { return _pixelSize; }
    CameraPosition getCameraPosition() const { return _cameraPosition; }
    ColorSpace getFrameColorSpace() const { return _frameColorSpace; }
    // Ticks per second of the frame timestamps.
    int getTimestampTimescale() const { return _timestampTimescale; }
    bool getHasDefaultIntrinsicsCalibration() const { return _hasDefaultIntrinsicsCalibration; }

private:
    float _horizontalFieldOfView;
    IntrinsicsCalibration _intrinsicsCalibration;
    Size<int> _pixelSize;
    CameraPosition _cameraPosition;
    ColorSpace _frameColorSpace;
    int _timestampTimescale;
    bool _hasDefaultIntrinsicsCalibration;
};

}  // namespace ovrix::sdk
