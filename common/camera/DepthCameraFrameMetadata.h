#pragma once

#include "common/camera/DepthDataFormat.h"
#include "common/camera/IntrinsicsCalibration.h"
#include "common/core/Size.h"

namespace ovrix::sdk {

// What the sensor says about a frame's depth and confidence data.
class DepthCameraFrameMetadata {
public:
    DepthCameraFrameMetadata(float horizontalFieldOfView, Size<int> pixelSize, unsigned dataSize,
                             unsigned confidenceDataSize, DepthDataFormat depthDataFormat, bool isInverted,
                             int timestampTimescale);
    // Only the field of view is taken from the calibration; the calibration is not kept.
    DepthCameraFrameMetadata(const IntrinsicsCalibration& intrinsicsCalibration, Size<int> pixelSize,
                             unsigned dataSize, unsigned confidenceDataSize, DepthDataFormat depthDataFormat,
                             bool isInverted, int timestampTimescale);

    float getHorizontalFieldOfView() const { return _horizontalFieldOfView; }
    Size<int> getPixelSize() const { return _pixelSize; }
    // Bytes of depth data.
    unsigned getDataSize() const { return _dataSize; }
    // Bytes of confidence data.
    unsigned getConfidenceDataSize() const { return _confidenceDataSize; }
    DepthDataFormat getDepthDataFormat() const { return _depthDataFormat; }
    bool getIsInverted() const { return _isInverted; }
    int getTimestampTimescale() const { return _timestampTimescale; }

private:
    float _horizontalFieldOfView;
    Size<int> _pixelSize;
    unsigned _dataSize;
    unsigned _confidenceDataSize;
    DepthDataFormat _depthDataFormat;
    bool _isInverted;
    int _timestampTimescale;
};

}  // namespace ovrix::sdk
