/*
 * Builds depth frame metadata from a field of view, or from a calibration that only supplies the
 * field of view, plus sizes, format and timescale.
 */
#include "common/camera/DepthCameraFrameMetadata.h"

namespace ovrix::sdk {

DepthCameraFrameMetadata::DepthCameraFrameMetadata(float horizontalFieldOfView, Size<int> pixelSize,
                                                   unsigned dataSize, unsigned confidenceDataSize,
                                                   DepthDataFormat depthDataFormat, bool isInverted,
                                                   int timestampTimescale)
    : _horizontalFieldOfView(horizontalFieldOfView),
      _pixelSize(pixelSize),
      _dataSize(dataSize),
      _confidenceDataSize(confidenceDataSize),
      _depthDataFormat(depthDataFormat),
      _isInverted(isInverted),
      _timestampTimescale(timestampTimescale) {}

// Delegates with the derived angle only. For example, principal point x 320 and focal length x 320
// give 2·atan(1) = 90 degrees.
DepthCameraFrameMetadata::DepthCameraFrameMetadata(const IntrinsicsCalibration& intrinsicsCalibration,
                                                   Size<int> pixelSize, unsigned dataSize,
                                                   unsigned confidenceDataSize, DepthDataFormat depthDataFormat,
                                                   bool isInverted, int timestampTimescale)
    : DepthCameraFrameMetadata(static_cast<float>(intrinsicsCalibration.getHorizontalFov()), pixelSize, dataSize,
                               confidenceDataSize, depthDataFormat, isInverted, timestampTimescale) {}

}  // namespace ovrix::sdk
