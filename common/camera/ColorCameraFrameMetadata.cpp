/*
 * Builds colour frame metadata either from a bare field of view or from a full intrinsics
 * calibration; the default-intrinsics flag records which constructor was used.
 */
#include "common/camera/ColorCameraFrameMetadata.h"

#include <utility>

namespace ovrix::sdk {

// The calibration member stays default-constructed, so the flag is the only way consumers can tell
// that the intrinsics are unknown.
ColorCameraFrameMetadata::ColorCameraFrameMetadata(float horizontalFieldOfView, Size<int> pixelSize,
                                                   CameraPosition cameraPosition, ColorSpace colorSpace,
                                                   int timestampTimescale)
    : _horizontalFieldOfView(horizontalFieldOfView),
      _pixelSize(pixelSize),
      _cameraPosition(cameraPosition),
      _frameColorSpace(colorSpace),
      _timestampTimescale(timestampTimescale),
      _hasDefaultIntrinsicsCalibration(true) {}

// The field of view is declared before the calibration, so it is initialised first and reads the
// parameter before that parameter is moved into the member.
ColorCameraFrameMetadata::ColorCameraFrameMetadata(IntrinsicsCalibration intrinsicsCalibration, Size<int> pixelSize,
                                                   CameraPosition cameraPosition, ColorSpace colorSpace,
                                                   int timestampTimescale)
    : _horizontalFieldOfView(static_cast<float>(intrinsicsCalibration.getHorizontalFov())),
      _intrinsicsCalibration(std::move(intrinsicsCalibration)),
      _pixelSize(pixelSize),
      _cameraPosition(cameraPosition),
      _frameColorSpace(colorSpace),
      _timestampTimescale(timestampTimescale),
      _hasDefaultIntrinsicsCalibration(false) {}

}  // namespace ovrix::sdk
