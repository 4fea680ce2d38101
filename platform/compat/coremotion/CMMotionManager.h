#pragma once

// The device's motion sensors. Updates go, while started, to a handler as operations on the
// queue given at start; what the sensors measure comes from the sensor rig
// (ovrix::compat::SensorRig), which a host or test scripts. Stopping, or releasing the manager,
// ends deliveries; an operation already queued still runs.

#include "platform/compat/coremotion/CMAttitude.h"
#include "platform/compat/coremotion/CMDeviceMotion.h"
#include "platform/compat/foundation/NSDate.h"
#include "platform/compat/foundation/NSError.h"
#include "platform/compat/foundation/NSObject.h"

#include <functional>
#include <memory>
#include <mutex>

class NSOperationQueue;

// The sample, or nil with the error.
using CMDeviceMotionHandler = std::function<void(std::shared_ptr<CMDeviceMotion>, const NSError*)>;
using CMAccelerometerHandler = std::function<void(std::shared_ptr<CMAccelerometerData>, const NSError*)>;

class CMMotionManager : public virtual NSObject {
public:
    CMMotionManager() = default;
    ~CMMotionManager() override;

    // From the sensor rig; any thread.
    static CMAttitudeReferenceFrame availableAttitudeReferenceFrames();
    bool isGyroAvailable() const;
    bool isAccelerometerAvailable() const;
    bool isDeviceMotionAvailable() const;

    bool isDeviceMotionActive() const;
    NSTimeInterval deviceMotionUpdateInterval() const;
    void setDeviceMotionUpdateInterval(NSTimeInterval interval);
    // Nothing happens without device motion on this device.
    void startDeviceMotionUpdatesUsingReferenceFrame(CMAttitudeReferenceFrame referenceFrame,
                                                     std::shared_ptr<NSOperationQueue> queue,
                                                     CMDeviceMotionHandler handler);
    void stopDeviceMotionUpdates();
    CMAttitudeReferenceFrame attitudeReferenceFrame() const;

    bool isAccelerometerActive() const;
    NSTimeInterval accelerometerUpdateInterval() const;
    void setAccelerometerUpdateInterval(NSTimeInterval interval);
    void startAccelerometerUpdatesToQueue(std::shared_ptr<NSOperationQueue> queue, CMAccelerometerHandler handler);
    void stopAccelerometerUpdates();

    bool showsDeviceMovementDisplay() const;
    void setShowsDeviceMovementDisplay(bool shows);

private:
    mutable std::mutex _mutex;
    bool _deviceMotionActive = false;
    bool _accelerometerActive = false;
    NSTimeInterval _deviceMotionUpdateInterval = 0;
    NSTimeInterval _accelerometerUpdateInterval = 0;
    CMAttitudeReferenceFrame _referenceFrame = CMAttitudeReferenceFrameXArbitraryZVertical;
    bool _showsDeviceMovementDisplay = false;
};
