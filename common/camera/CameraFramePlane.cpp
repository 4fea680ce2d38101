#include "common/camera/CameraFramePlane.h"

namespace ovrix::sdk {

CameraFramePlane::CameraFramePlane(const void* data, unsigned dataSize, int pixelStride, int rowStride)
    : _data(data), _dataSize(dataSize), _pixelStride(pixelStride), _rowStride(rowStride) {}

}  // namespace ovrix::sdk
