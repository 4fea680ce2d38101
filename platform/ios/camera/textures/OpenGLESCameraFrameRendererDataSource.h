#pragma once

#include "platform/ios/camera/textures/CameraFrameStorageDataSource.h"
#include "platform/ios/camera/textures/OXCameraFrameOpenGLES.h"

namespace ovrix::ios {

// The default OpenGL ES data source: the storage the OpenGL ES copy renderer fills from the
// built-in camera (constructed over the storage, the camera and the runtime parameters).
class OpenGLESCameraFrameRendererDataSource
    : public universal_sdk::CameraFrameStorageDataSource<OXCameraFrameOpenGLES> {
public:
    using CameraFrameStorageDataSource::CameraFrameStorageDataSource;
};

}  // namespace ovrix::ios
