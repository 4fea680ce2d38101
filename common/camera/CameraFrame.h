#pragma once

#include "common/camera/CameraFramePlane.h"
#include "common/camera/CameraType.h"
#include "common/camera/ColorCameraFrameMetadata.h"
#include "common/camera/DepthCameraFrameMetadata.h"
#include "common/math/Matrix4.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ovrix::sdk {

// One camera image as its producer hands it over: identity, timing, colour metadata and
// planes, optional depth and confidence data, optional device pose. A frame never owns pixel
// memory: planes, depth and confidence data point into the producer's memory, which is valid
// only for the delivery call. Consumers that keep data beyond it use ManagedCameraFrame.
class CameraFrame {
public:
    // Id -1, device "Unknown" with id -1, camera type 1, colour space Undefined, no planes,
    // no depth (timestamp -1, field of view -1, size -1 x -1), identity pose and no pose.
    CameraFrame();
    CameraFrame(long id, long long colorTimestamp, ColorCameraFrameMetadata colorMetadata,
                const std::vector<CameraFramePlane>& colorData);
    CameraFrame(long id, long long colorTimestamp, ColorCameraFrameMetadata colorMetadata,
                const std::vector<CameraFramePlane>& colorData, const Matrix4& pose);
    CameraFrame(long id, long long colorTimestamp, ColorCameraFrameMetadata colorMetadata,
                const std::vector<CameraFramePlane>& colorData, long long depthTimestamp,
                DepthCameraFrameMetadata depthMetadata, const uint8_t* depthData);
    CameraFrame(long id, long long colorTimestamp, ColorCameraFrameMetadata colorMetadata,
                const std::vector<CameraFramePlane>& colorData, long long depthTimestamp,
                DepthCameraFrameMetadata depthMetadata, const uint8_t* depthData, const uint8_t* confidenceDepthData);
    CameraFrame(long id, long long colorTimestamp, ColorCameraFrameMetadata colorMetadata,
                const std::vector<CameraFramePlane>& colorData, long long depthTimestamp,
                DepthCameraFrameMetadata depthMetadata, const uint8_t* depthData, const Matrix4& pose);
    CameraFrame(long id, long long colorTimestamp, ColorCameraFrameMetadata colorMetadata,
                const std::vector<CameraFramePlane>& colorData, long long depthTimestamp,
                DepthCameraFrameMetadata depthMetadata, const uint8_t* depthData, const uint8_t* confidenceDepthData,
                const Matrix4& pose);
    CameraFrame(long id, std::string deviceName, long deviceId, CameraType cameraType, long long colorTimestamp,
                ColorCameraFrameMetadata colorMetadata, const std::vector<CameraFramePlane>& colorData);
    // Takes the plane list over: a producer that builds one frame after another moves its list
    // in and takes it back with releaseStorage, so a frame costs it no allocation.
    CameraFrame(long id, std::string deviceName, long deviceId, CameraType cameraType, long long colorTimestamp,
                ColorCameraFrameMetadata colorMetadata, std::vector<CameraFramePlane>&& colorData);
    CameraFrame(long id, std::string deviceName, long deviceId, CameraType cameraType, long long colorTimestamp,
                ColorCameraFrameMetadata colorMetadata, const std::vector<CameraFramePlane>& colorData,
                const Matrix4& pose);
    CameraFrame(long id, std::string deviceName, long deviceId, CameraType cameraType, long long colorTimestamp,
                ColorCameraFrameMetadata colorMetadata, const std::vector<CameraFramePlane>& colorData,
                long long depthTimestamp, DepthCameraFrameMetadata depthMetadata, const uint8_t* depthData,
                const uint8_t* confidenceDepthData, const Matrix4& pose);

    long getId() const { return _id; }
    const std::string& getDeviceName() const { return _deviceName; }
    long getDeviceId() const { return _deviceId; }
    CameraType getCameraType() const { return _cameraType; }
    long long getColorTimestamp() const { return _colorTimestamp; }
    const ColorCameraFrameMetadata& getColorMetadata() const { return _colorMetadata; }
    const std::vector<CameraFramePlane>& getColorData() const { return _colorData; }
    long long getDepthTimestamp() const { return _depthTimestamp; }
    const DepthCameraFrameMetadata& getDepthMetadata() const { return _depthMetadata; }
    const uint8_t* getDepthData() const { return _depthData; }
    const uint8_t* getConfidenceDepthData() const { return _confidenceDepthData; }
    bool hasPose() const { return _hasPose; }
    const Matrix4& getPose() const { return _pose; }

    // Hands the device name and the plane list back to the producer's storage, keeping neither
    // (the frame has no planes and an empty device name afterwards).
    void releaseStorage(std::string& deviceName, std::vector<CameraFramePlane>& colorData);

private:
    long _id = -1;
    std::string _deviceName = "Unknown";
    long _deviceId = -1;
    CameraType _cameraType = CameraType::WideAngle;
    long long _colorTimestamp = 0;
    ColorCameraFrameMetadata _colorMetadata;
    std::vector<CameraFramePlane> _colorData;
    long long _depthTimestamp = -1;
    DepthCameraFrameMetadata _depthMetadata;
    const uint8_t* _depthData = nullptr;
    const uint8_t* _confidenceDepthData = nullptr;
    Matrix4 _pose;
    bool _hasPose = false;
};

// Id 0, colour space YuvNv21 with no planes; everything else as a default frame.
CameraFrame CreateEmptyCameraFrame();

}  // namespace ovrix::sdk
