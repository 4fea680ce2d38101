#pragma once

#include <cstdint>
#include <memory>

namespace ovrix::sdk {

// One device-motion sample: the 16 floats of a 4 x 4 matrix laid out like Matrix4, shared by
// every copy of the event.
using DeviceMotionData = std::shared_ptr<float[]>;

// Base of the sensor events delivered by device motion.
class SensorEvent {
public:
    enum class SensorEventType : int32_t {
        Rotation = 0,
        Orientation = 1,
        Acceleration = 2,
        Heading = 3,
    };

    explicit SensorEvent(SensorEventType eventType) : _eventType(eventType) {}
    virtual ~SensorEvent() = default;

    SensorEventType getEventType() const { return _eventType; }

private:
    SensorEventType _eventType;
};

}  // namespace ovrix::sdk
