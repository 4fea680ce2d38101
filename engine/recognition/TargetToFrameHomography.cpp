#include "engine/recognition/TargetToFrameHomography.h"

#include "engine/camera/CameraModel.h"
#include "engine/geometry/StereoInitializer.h"

#include <algorithm>

namespace keldra {

PlanarMatrix targetToFrameHomography(const StereoInitializer& initializer) {
    const PoseConfig& config = initializer.config;
    // Per thread: a camera model is large, and verifications ask for the homography per frame.
    thread_local CameraModel_<float> camera;
    camera.setupCameraWithMetadata(config.cameraImageWidth, config.cameraImageHeight, config.metadata);
    // cameraMatrix is diag(fx / s, fy / s, 1); this turns it into the pixel matrix without
    // dividing by the focal lengths.
    const float s = static_cast<float>(std::max(camera.cameraWidth, camera.cameraHeight));
    PlanarMatrix toPixels = TooN::Zeros;
    toPixels(0, 0) = s;
    toPixels(0, 2) = camera.projCenter[0];
    toPixels(1, 1) = s;
    toPixels(1, 2) = camera.projCenter[1];
    toPixels(2, 2) = 1.0f;
    return toPixels * initializer.denormalizedHomography;
}

}  // namespace keldra
