#pragma once

#include "sdk/runtime/interfaces/SensorEvent.h"

#include <utility>

namespace ovrix::sdk {

// The device's rotation as a 4 x 4 matrix: 16 floats stored by columns (element (row r,
// column c) at index r + 4 c), whose upper 3 x 3 is the rotation from the world to the camera
// and whose rest is the identity's. The world's z axis points up, against gravity; its x and y
// lie level, their heading free (any fixed one). The camera's axes are the image's: x to the
// right, y down, z along the optical axis into the scene. A point X of the world lies at R X in
// the camera's frame (before the camera's position, which the event does not carry).
class DeviceRotationEvent : public SensorEvent {
public:
    explicit DeviceRotationEvent(DeviceMotionData data)
        : SensorEvent(SensorEventType::Rotation), _data(std::move(data)) {}

    const DeviceMotionData& getDeviceMotionData() const { return _data; }

private:
    DeviceMotionData _data;
};

}  // namespace ovrix::sdk
