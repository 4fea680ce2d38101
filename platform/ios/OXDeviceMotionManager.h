#pragma once

// The device's motion sensors for the SDK: device-motion samples against one attitude reference
// frame, accelerometer samples and compass headings, handed to a data delegate; failures,
// recoveries and compass calibration requests to an error delegate. Samples, failures and
// recoveries arrive on the manager's operation queue (one at a time, user-interactive quality of
// service); headings and calibration requests on the main queue. Work still queued when the
// manager is released does nothing.
//
// A motion failure's code stays in currentRuntimeErrors until a later sample shows it has gone:
// CoreMotion's "device requires movement" (101) goes once the magnetic field is calibrated with
// medium or high accuracy, which the error delegate hears as a recovery.

#include "platform/compat/corelocation/CLLocationManager.h"
#include "platform/compat/coremotion/CMAttitude.h"
#include "platform/compat/coremotion/CMDeviceMotion.h"
#include "platform/compat/foundation/NSDate.h"
#include "platform/compat/foundation/NSError.h"
#include "platform/ios/OXDeviceMotionManagerSensorType.h"

#include <memory>
#include <mutex>
#include <set>

class CMMotionManager;
class NSOperationQueue;
class OXDeviceMotionManagerDataDelegate;
class OXDeviceMotionManagerErrorDelegate;

class OXDeviceMotionManager : public CLLocationManagerDelegate,
                              public std::enable_shared_from_this<OXDeviceMotionManager> {
public:
    static std::shared_ptr<OXDeviceMotionManager> initWithReferenceFrame(CMAttitudeReferenceFrame referenceFrame);
    ~OXDeviceMotionManager() override;

    CMAttitudeReferenceFrame referenceFrame() const { return _referenceFrame; }
    const std::shared_ptr<CMMotionManager>& motionManager() const { return _motionManager; }
    const std::shared_ptr<NSOperationQueue>& deviceMotionOperationQueue() const { return _operationQueue; }
    std::shared_ptr<CMDeviceMotion> currentDeviceMotion() const;
    void setCurrentDeviceMotion(std::shared_ptr<CMDeviceMotion> motion);
    // Codes of motion failures not yet recovered from.
    std::set<NSInteger> currentRuntimeErrors() const;
    std::shared_ptr<CLLocationManager> locationManager() const;
    std::weak_ptr<OXDeviceMotionManagerErrorDelegate> errorDelegate() const;
    void setErrorDelegate(std::weak_ptr<OXDeviceMotionManagerErrorDelegate> delegate);
    std::weak_ptr<OXDeviceMotionManagerDataDelegate> dataDelegate() const;
    void setDataDelegate(std::weak_ptr<OXDeviceMotionManagerDataDelegate> delegate);
    bool shouldUseSystemHeadingCalibrationScreen() const;
    void setShouldUseSystemHeadingCalibrationScreen(bool use);

    // The reference frame is one the device measures and it has a gyroscope.
    bool isDeviceMotionAvailable() const;
    // Nothing when unavailable or already running.
    void startUpdatingDeviceMotion();
    void stopUpdatingDeviceMotion();
    // 1/15 s on an iPhone older than the iPhone 5 generation, 1/30 s on every other device.
    NSTimeInterval deviceSpecificDeviceMotionUpdateInterval() const;

    void startUpdatingAcceleration();
    void stopUpdatingAcceleration();
    // Degrees; nothing without a compass.
    void startUpdatingHeadingWithFilter(double filter);
    void stopUpdatingHeading();

    void reportError(const NSError& error, OXDeviceMotionManagerSensorType sensorType);
    void setShouldUseSystemMovementDisplay(bool use);

    // CLLocationManagerDelegate
    using CLLocationManagerDelegate::locationManager;
    bool locationManagerShouldDisplayHeadingCalibration(CLLocationManager* manager) override;
    void locationManager(CLLocationManager* manager, std::shared_ptr<CLHeading> heading) override;

private:
    explicit OXDeviceMotionManager(CMAttitudeReferenceFrame referenceFrame);

    void deviceMotionUpdated(const std::shared_ptr<CMDeviceMotion>& motion, const NSError* error);
    void accelerometerUpdated(const std::shared_ptr<CMAccelerometerData>& data, const NSError* error);
    std::shared_ptr<OXDeviceMotionManagerErrorDelegate> lockedErrorDelegate() const;
    std::shared_ptr<OXDeviceMotionManagerDataDelegate> lockedDataDelegate() const;

    const CMAttitudeReferenceFrame _referenceFrame;
    const std::shared_ptr<CMMotionManager> _motionManager;
    const std::shared_ptr<NSOperationQueue> _operationQueue;

    mutable std::mutex _mutex;
    std::shared_ptr<CMDeviceMotion> _currentDeviceMotion;
    std::set<NSInteger> _currentRuntimeErrors;
    std::shared_ptr<CLLocationManager> _locationManager;
    std::weak_ptr<OXDeviceMotionManagerErrorDelegate> _errorDelegate;
    std::weak_ptr<OXDeviceMotionManagerDataDelegate> _dataDelegate;
    bool _shouldUseSystemHeadingCalibrationScreen = false;
};
