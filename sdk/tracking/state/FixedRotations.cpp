/*
 * Each rotation is a function-local static: it is built on the first call, even when first calls
 * race, and then returned by reference, so every conversion shares one matrix and none rebuilds
 * it.
 */
#include "sdk/tracking/state/FixedRotations.h"

namespace ovrix::universal_sdk {

using ovrix::sdk::Matrix4;

const Matrix4& rotationX90() {
    static const Matrix4 rotation = Matrix4().rotateX(90.0f);
    return rotation;
}

const Matrix4& rotationXMinus90() {
    static const Matrix4 rotation = Matrix4().rotateX(-90.0f);
    return rotation;
}

// Turning 180 degrees about X negates the Y and Z axes and leaves X as it is.
const Matrix4& rotationX180() {
    static const Matrix4 rotation = Matrix4().rotateX(180.0f);
    return rotation;
}

const Matrix4& rotationYMinus90() {
    static const Matrix4 rotation = Matrix4().rotateY(-90.0f);
    return rotation;
}

const Matrix4& rotationZMinus90() {
    static const Matrix4 rotation = Matrix4().rotateZ(-90.0f);
    return rotation;
}

}  // namespace ovrix::universal_sdk
