/*
 * Stores the camera and gravity that later detection runs read. The destructor and clear both hand
 * the planes to Reconstruction::deletePlanes, so the planes are freed the same way in either case.
 */
#include "engine/planes/PlaneDetectionContext.h"

#include "engine/planes/Reconstruction.h"

namespace recon {

PlaneDetectionContext::~PlaneDetectionContext() {
    Reconstruction::deletePlanes(planes);
}

void PlaneDetectionContext::setGravity(const std::array<float, 3>& direction) {
    gravity = direction;
}

void PlaneDetectionContext::unsetGravity() {
    gravity.reset();
}

void PlaneDetectionContext::setCamera(const std::array<float, 3>& position, const std::array<float, 3>& direction) {
    cameraPosition = position;
    cameraDirection = direction;
}

void PlaneDetectionContext::clear() {
    Reconstruction::deletePlanes(planes);
}

}  // namespace recon
