#include "engine/geometry/CameraBoundingBox.h"

#include "engine/camera/CameraModel.h"
#include "engine/foundation/PlanarGeometry.h"
#include "engine/geometry/StereoInitializer.h"

#include <algorithm>

namespace keldra {

ovrix::sdk::Rectangle<int> calculateBoundingBox(const CameraModel_<float>& camera, const TooN::SE3<float>& pose,
                                                int width, int height) {
    const StereoInitializer initializer;
    PlanarMatrix planeToCamera;
    initializer.calculateHomographyFromSE3(pose, planeToCamera);
    PlanarMatrix targetToCamera;
    initializer.deNormalizeHomography(camera, width, height, planeToCamera, targetToCamera);

    // The de-normalised homography ends in the units of the camera matrix: focal lengths over
    // the longer image side, origin at the principal point. Scale and shift that into pixels.
    PlanarMatrix toPixels = TooN::Identity;
    toPixels(0, 0) = toPixels(1, 1) = static_cast<float>(std::max(camera.cameraWidth, camera.cameraHeight));
    toPixels(0, 2) = camera.projCenter[0];
    toPixels(1, 2) = camera.projCenter[1];

    ovrix::sdk::Rectangle<int> box;
    calculateBoundingBox(toPixels * targetToCamera, width, height, box.x, box.y, box.width, box.height);
    return box;
}

}  // namespace keldra
