#pragma once

#include "sdk/runtime/interfaces/SensorEvent.h"

namespace ovrix::sdk {

// Payload of an acceleration event; nothing in the SDK core makes or reads one yet.
struct AccelerationData {};

class AccelerationEvent : public SensorEvent {
public:
    explicit AccelerationEvent(AccelerationData data) : SensorEvent(SensorEventType::Acceleration), _data(data) {}

    AccelerationData getAccelerationData() const { return _data; }

private:
    AccelerationData _data;
};

}  // namespace ovrix::sdk
