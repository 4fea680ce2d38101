#pragma once

#include "platform/ios/camera/textures/CameraFrameStorageDataSource.h"
#include "platform/ios/camera/textures/OXCameraFrameMetal.h"

namespace ovrix::apple {

// The default Metal data source: the storage the Metal copy renderer fills from the built-in
// camera (constructed over the storage, the camera and the runtime parameters).
class MetalCameraFrameRendererDataSource : public universal_sdk::CameraFrameStorageDataSource<OXCameraFrameMetal> {
public:
    using CameraFrameStorageDataSource::CameraFrameStorageDataSource;
};

}  // namespace ovrix::apple
