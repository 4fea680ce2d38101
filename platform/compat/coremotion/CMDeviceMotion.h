/*
 * Immutable value objects for motion samples: a device-motion sample pairs a shared attitude with
 * a calibrated magnetic field, and an accelerometer sample carries one acceleration vector. All
 * fields are const and set only in the constructors, so a sample read from the several queues it
 * is posted to never changes under them.
 */
#pragma once

// One device-motion sample: the attitude (nil when a producer left it out) and the calibrated
// magnetic field with its accuracy. Immutable once made.

#include "platform/compat/coremotion/CMAttitude.h"
#include "platform/compat/foundation/NSObject.h"

#include <cstdint>
#include <memory>

enum CMMagneticFieldCalibrationAccuracy : int32_t {
    // Uncalibrated is the only negative value, so the levels from Low to High run 0 to 2 and can
    // be compared by order.
    CMMagneticFieldCalibrationAccuracyUncalibrated = -1,
    CMMagneticFieldCalibrationAccuracyLow = 0,
    CMMagneticFieldCalibrationAccuracyMedium = 1,
    CMMagneticFieldCalibrationAccuracyHigh = 2,
};

struct CMMagneticField {
    double x = 0, y = 0, z = 0;
};

struct CMCalibratedMagneticField {
    CMMagneticField field;
    // A default-built field has no calibration and x, y and z at zero.
    CMMagneticFieldCalibrationAccuracy accuracy = CMMagneticFieldCalibrationAccuracyUncalibrated;
};

class CMDeviceMotion : public virtual NSObject {
public:
    CMDeviceMotion(std::shared_ptr<CMAttitude> attitude, CMCalibratedMagneticField magneticField)
        : _attitude(std::move(attitude)), _magneticField(magneticField) {}

    // Returned by reference to the stored pointer, which may be null, so a caller checks it before
    // reading the rotation matrix.
    const std::shared_ptr<CMAttitude>& attitude() const { return _attitude; }
    CMCalibratedMagneticField magneticField() const { return _magneticField; }

private:
    const std::shared_ptr<CMAttitude> _attitude;
    const CMCalibratedMagneticField _magneticField;
};

struct CMAcceleration {
    double x = 0, y = 0, z = 0;
};

class CMAccelerometerData : public virtual NSObject {
public:
    explicit CMAccelerometerData(CMAcceleration acceleration) : _acceleration(acceleration) {}

    CMAcceleration acceleration() const { return _acceleration; }

private:
    const CMAcceleration _acceleration;
};
