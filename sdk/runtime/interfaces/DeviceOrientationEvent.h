#pragma once

#include "sdk/runtime/interfaces/SensorEvent.h"

#include <utility>

namespace ovrix::sdk {

// The device's attitude as a 4 x 4 matrix.
class DeviceOrientationEvent : public SensorEvent {
public:
    explicit DeviceOrientationEvent(DeviceMotionData data)
        : SensorEvent(SensorEventType::Orientation), _data(std::move(data)) {}

    const DeviceMotionData& getDeviceMotionData() const { return _data; }

private:
    DeviceMotionData _data;
};

}  // namespace ovrix::sdk
