#include "common/camera/CameraFrame.h"

#include <utility>

namespace ovrix::sdk {

namespace {

ColorCameraFrameMetadata defaultColorMetadata() {
    return ColorCameraFrameMetadata(0.0f, Size<int>{0, 0}, CameraPosition::Unspecified, ColorSpace::Undefined, 0);
}

DepthCameraFrameMetadata defaultDepthMetadata() {
    return DepthCameraFrameMetadata(-1.0f, Size<int>{-1, -1}, 0, 0, DepthDataFormat::Float32Depth, false, 0);
}

}  // namespace

CameraFrame::CameraFrame() : _colorMetadata(defaultColorMetadata()), _depthMetadata(defaultDepthMetadata()) {}

CameraFrame::CameraFrame(long id, long long colorTimestamp, ColorCameraFrameMetadata colorMetadata,
                         const std::vector<CameraFramePlane>& colorData)
    : _id(id),
      _colorTimestamp(colorTimestamp),
      _colorMetadata(std::move(colorMetadata)),
      _colorData(colorData),
      _depthMetadata(defaultDepthMetadata()) {}

CameraFrame::CameraFrame(long id, long long colorTimestamp, ColorCameraFrameMetadata colorMetadata,
                         const std::vector<CameraFramePlane>& colorData, const Matrix4& pose)
    : CameraFrame(id, colorTimestamp, std::move(colorMetadata), colorData) {
    _pose = pose;
    _hasPose = true;
}

CameraFrame::CameraFrame(long id, long long colorTimestamp, ColorCameraFrameMetadata colorMetadata,
                         const std::vector<CameraFramePlane>& colorData, long long depthTimestamp,
                         DepthCameraFrameMetadata depthMetadata, const uint8_t* depthData)
    : CameraFrame(id, colorTimestamp, std::move(colorMetadata), colorData, depthTimestamp, depthMetadata, depthData,
                  nullptr) {}

CameraFrame::CameraFrame(long id, long long colorTimestamp, ColorCameraFrameMetadata colorMetadata,
                         const std::vector<CameraFramePlane>& colorData, long long depthTimestamp,
                         DepthCameraFrameMetadata depthMetadata, const uint8_t* depthData,
                         const uint8_t* confidenceDepthData)
    : _id(id),
      _colorTimestamp(colorTimestamp),
      _colorMetadata(std::move(colorMetadata)),
      _colorData(colorData),
      _depthTimestamp(depthTimestamp),
      _depthMetadata(depthMetadata),
      _depthData(depthData),
      _confidenceDepthData(confidenceDepthData) {}

CameraFrame::CameraFrame(long id, long long colorTimestamp, ColorCameraFrameMetadata colorMetadata,
                         const std::vector<CameraFramePlane>& colorData, long long depthTimestamp,
                         DepthCameraFrameMetadata depthMetadata, const uint8_t* depthData, const Matrix4& pose)
    : CameraFrame(id, colorTimestamp, std::move(colorMetadata), colorData, depthTimestamp, depthMetadata, depthData,
                  nullptr, pose) {}

CameraFrame::CameraFrame(long id, long long colorTimestamp, ColorCameraFrameMetadata colorMetadata,
                         const std::vector<CameraFramePlane>& colorData, long long depthTimestamp,
                         DepthCameraFrameMetadata depthMetadata, const uint8_t* depthData,
                         const uint8_t* confidenceDepthData, const Matrix4& pose)
    : CameraFrame(id, colorTimestamp, std::move(colorMetadata), colorData, depthTimestamp, depthMetadata, depthData,
                  confidenceDepthData) {
    _pose = pose;
    _hasPose = true;
}

CameraFrame::CameraFrame(long id, std::string deviceName, long deviceId, CameraType cameraType,
                         long long colorTimestamp, ColorCameraFrameMetadata colorMetadata,
                         const std::vector<CameraFramePlane>& colorData)
    : CameraFrame(id, colorTimestamp, std::move(colorMetadata), colorData) {
    _deviceName = std::move(deviceName);
    _deviceId = deviceId;
    _cameraType = cameraType;
}

CameraFrame::CameraFrame(long id, std::string deviceName, long deviceId, CameraType cameraType,
                         long long colorTimestamp, ColorCameraFrameMetadata colorMetadata,
                         std::vector<CameraFramePlane>&& colorData)
    : _id(id),
      _deviceName(std::move(deviceName)),
      _deviceId(deviceId),
      _cameraType(cameraType),
      _colorTimestamp(colorTimestamp),
      _colorMetadata(std::move(colorMetadata)),
      _colorData(std::move(colorData)),
      _depthMetadata(defaultDepthMetadata()) {}

CameraFrame::CameraFrame(long id, std::string deviceName, long deviceId, CameraType cameraType,
                         long long colorTimestamp, ColorCameraFrameMetadata colorMetadata,
                         const std::vector<CameraFramePlane>& colorData, const Matrix4& pose)
    : CameraFrame(id, std::move(deviceName), deviceId, cameraType, colorTimestamp, std::move(colorMetadata),
                  colorData) {
    _pose = pose;
    _hasPose = true;
}

CameraFrame::CameraFrame(long id, std::string deviceName, long deviceId, CameraType cameraType,
                         long long colorTimestamp, ColorCameraFrameMetadata colorMetadata,
                         const std::vector<CameraFramePlane>& colorData, long long depthTimestamp,
                         DepthCameraFrameMetadata depthMetadata, const uint8_t* depthData,
                         const uint8_t* confidenceDepthData, const Matrix4& pose)
    : CameraFrame(id, colorTimestamp, std::move(colorMetadata), colorData, depthTimestamp, depthMetadata, depthData,
                  confidenceDepthData, pose) {
    _deviceName = std::move(deviceName);
    _deviceId = deviceId;
    _cameraType = cameraType;
}

void CameraFrame::releaseStorage(std::string& deviceName, std::vector<CameraFramePlane>& colorData) {
    deviceName = std::move(_deviceName);
    colorData = std::move(_colorData);
    _deviceName.clear();
    _colorData.clear();
}

CameraFrame CreateEmptyCameraFrame() {
    return CameraFrame(0, 0,
                       ColorCameraFrameMetadata(0.0f, Size<int>{0, 0}, CameraPosition::Unspecified,
                                                ColorSpace::YuvNv21, 0),
                       {});
}

}  // namespace ovrix::sdk
