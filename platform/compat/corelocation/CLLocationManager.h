#pragma once

// The location services of the device. The platform layer asks whether the device can report
// its heading (it has a compass) and, where it can, reads headings through a manager's delegate;
// the stand-in's device has no compass until a host or test scripts one (a test that changes it
// puts back what it found). Headings, and the answers to authorization requests, come from the
// sensor rig (ovrix::compat::SensorRig). A manager and its delegate live on the main thread:
// headings and calibration requests reach the delegate on the main queue.

#include "platform/compat/corelocation/CLHeading.h"
#include "platform/compat/foundation/NSObject.h"

#include <cstdint>
#include <memory>
#include <mutex>

class CLLocationManager;

enum CLAuthorizationStatus : int32_t {
    kCLAuthorizationStatusNotDetermined = 0,
    kCLAuthorizationStatusRestricted = 1,
    kCLAuthorizationStatusDenied = 2,
    kCLAuthorizationStatusAuthorizedAlways = 3,
    kCLAuthorizationStatusAuthorizedWhenInUse = 4,
};

class CLLocationManagerDelegate : public virtual NSObject {
public:
    // locationManager:didUpdateHeading: (optional).
    virtual void locationManager(CLLocationManager* /*manager*/, std::shared_ptr<CLHeading> /*heading*/) {}
    // locationManagerShouldDisplayHeadingCalibration: (optional).
    virtual bool locationManagerShouldDisplayHeadingCalibration(CLLocationManager* /*manager*/) { return false; }
    // locationManager:didChangeAuthorizationStatus: (optional).
    virtual void locationManager(CLLocationManager* /*manager*/, CLAuthorizationStatus /*status*/) {}
};

class CLLocationManager : public virtual NSObject {
public:
    CLLocationManager();
    ~CLLocationManager() override;

    // Any thread.
    static bool headingAvailable();
    // From the sensor rig.
    static CLAuthorizationStatus authorizationStatus();
    // The delegate hears the status once the sensor rig answers the request.
    void requestWhenInUseAuthorization();

    std::weak_ptr<CLLocationManagerDelegate> delegate() const;
    void setDelegate(std::weak_ptr<CLLocationManagerDelegate> delegate);
    CLLocationDegrees headingFilter() const;
    void setHeadingFilter(CLLocationDegrees filter);
    // Headings reach the delegate from now on (while the device has a compass).
    void startUpdatingHeading();
    void stopUpdatingHeading();
    bool isUpdatingHeading() const;
    void dismissHeadingCalibrationDisplay();

private:
    struct State;
    const std::shared_ptr<State> _state;
};

namespace ovrix::compat {

// Sets whether the device reports its heading; returns whether it did.
bool setHeadingAvailable(bool available);

}  // namespace ovrix::compat
