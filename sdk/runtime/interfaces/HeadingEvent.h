#pragma once

#include "sdk/runtime/interfaces/SensorEvent.h"

namespace ovrix::sdk {

// Payload of a heading event; nothing in the SDK core makes or reads one yet.
struct HeadingData {};

class HeadingEvent : public SensorEvent {
public:
    explicit HeadingEvent(HeadingData data) : SensorEvent(SensorEventType::Heading), _data(data) {}

    HeadingData getHeadingData() const { return _data; }

private:
    HeadingData _data;
};

}  // namespace ovrix::sdk
