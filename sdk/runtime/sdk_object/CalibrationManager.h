#pragma once

#include "common/math/Matrix4.h"
#include "sdk/runtime/sdk_object/CalibrationStep.h"

#include <string>

namespace ovrix::sdk {

// Calibrates the user's eyes to an optical see-through stereoscopic display: for each eye the
// user aligns a tracked target with an on-screen frame twice (four steps), and the finished
// calibration gives per-eye poses and projections, kept in a calibration file.
class CalibrationManager {
public:
    virtual ~CalibrationManager() = default;

    // Remembers `path` as the calibration file and loads it when it is there; a missing or
    // malformed file leaves the manager not calibrated.
    virtual void checkForCalibration(const std::string& path) = 0;
    // Begins a step; `targetSize` is the height in pixels of the frame shown for it.
    virtual void calibrate(CalibrationStep step, int targetSize) = 0;
    virtual bool isCalibrating() = 0;
    // Ends the running step, recording the target's current pose.
    virtual void stopCalibration() = 0;
    // Computes the calibration from the four recorded steps.
    virtual void finishCalibration(StereoscopicDisplayType displayType) = 0;
    virtual bool isCalibrated() = 0;
    // Writes the calibration file when calibrated.
    virtual void exitCalibration() = 0;
    // The right eye's pose.
    virtual Matrix4 getMonoscopicCalibration() = 0;
    // The left eye's pose.
    virtual Matrix4 getStereoscopicCalibration() = 0;
};

}  // namespace ovrix::sdk
