#pragma once

namespace ovrix::sdk {

// One image plane over memory that someone else owns; a plane never copies or frees it.
class CameraFramePlane {
public:
    CameraFramePlane(const void* data, unsigned dataSize, int pixelStride, int rowStride);
    virtual ~CameraFramePlane() = default;
    CameraFramePlane(const CameraFramePlane&) = default;
    CameraFramePlane& operator=(const CameraFramePlane&) = default;

    virtual const void* getData() const { return _data; }
    // Bytes readable from getData().
    unsigned getDataSize() const { return _dataSize; }
    // Bytes between horizontally adjacent samples.
    int getPixelStride() const { return _pixelStride; }
    // Bytes between the starts of two rows.
    int getRowStride() const { return _rowStride; }

private:
    const void* _data;
    unsigned _dataSize;
    int _pixelStride;
    int _rowStride;
};

}  // namespace ovrix::sdk
