#pragma once

#include "sdk/runtime/interfaces/SensorEvent.h"

#include <utility>

namespace ovrix::sdk {

// The device's rotation as a 4 x 4 matrix.
class DeviceRotationEvent : public SensorEvent {
public:
    explicit DeviceRotationEvent(DeviceMotionData data)
        : SensorEvent(SensorEventType::Rotation), _data(std::move(data)) {}

    const DeviceMotionData& getDeviceMotionData() const { return _data; }

private:
    DeviceMotionData _data;
};

}  // namespace ovrix::sdk
