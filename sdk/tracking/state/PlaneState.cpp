/*
 * Turns an engine plane into an SDK plane record placed in its instant target's pose, with its
 * type mapped and its y extents and hull mirrored.
 */
#include "sdk/tracking/state/PlaneState.h"

#include "engine/image_tracking/Plane.h"
#include "sdk/tracking/state/FixedRotations.h"
#include "sdk/tracking/state/InstantTargetState.h"

namespace ovrix::universal_sdk {

using ovrix::sdk::Matrix4;

namespace {

// The engine's plane kinds are bits of a mask; each single kind has its own SDK type.
std::int32_t planeTypeOf(std::int8_t engineType) {
    // Engine 4 gives 2; a value with no bit or several bits set, such as 3, falls to 0.
    switch (engineType) {
        case 1:
            return 0;
        case 2:
            return 1;
        case 4:
            return 2;
        case 8:
            return 3;
        default:
            return 0;
    }
}

}  // namespace

PlaneState::PlaneState(const keldra::Plane& plane, const InstantTargetState& target) {
    set(plane, target);
}

void PlaneState::set(const keldra::Plane& plane, const InstantTargetState& target) {
    const Matrix4 planePose(plane.xAxis[0], plane.xAxis[1], plane.xAxis[2], 0.0f,     //
                            plane.yAxis[0], plane.yAxis[1], plane.yAxis[2], 0.0f,     //
                            plane.normal[0], plane.normal[1], plane.normal[2], 0.0f,  //
                            plane.center[0], plane.center[1], plane.center[2], 1.0f);
    // The plane pose sits between the two opposite x rotations and is then carried by the instant
    // target's model matrix.
    modelMatrix = target.modelMatrix * rotationXMinus90() * planePose * rotationX90();
    viewMatrix = target.viewMatrix;
    id = plane.id;
    planeType = planeTypeOf(plane.type);
    confidence = plane.confidence;
    extentX = {plane.uMin, plane.uMax};
    // Negating mirrors y and swaps the ends so the minimum stays first: v from -1 to 3 gives (-3,
    // 1).
    extentY = {-plane.vMax, -plane.vMin};
    convexHull.resize(plane.hull2d.size());
    for (std::size_t i = 0; i < plane.hull2d.size(); ++i) {
        convexHull[i] = {plane.hull2d[i].x, -plane.hull2d[i].y};
    }
}

}  // namespace ovrix::universal_sdk
