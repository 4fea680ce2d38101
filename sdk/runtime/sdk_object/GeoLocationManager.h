#pragma once

namespace ovrix::sdk {

// Switches the device's orientation sensor on and off for location-based use.
class GeoLocationManager {
public:
    virtual ~GeoLocationManager() = default;

    virtual void startIMUUpdates() = 0;
    virtual void stopIMUUpdates() = 0;
};

}  // namespace ovrix::sdk
