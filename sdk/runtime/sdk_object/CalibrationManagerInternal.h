#pragma once

#include "common/math/Matrix4.h"
#include "sdk/runtime/sdk_object/CalibrationManager.h"
#include "sdk/runtime/sdk_object/EyeCalculation.h"

#include <array>
#include <memory>
#include <string>

namespace keldra {
struct CalibrationData;
}

namespace ovrix::universal_sdk {

// The calibration manager: records the target's pose for each step, has the engine compute
// each eye from its two steps, derives the side-by-side projections and keeps the results in
// the calibration file: one line of compact JSON with the members "left", "leftProj",
// "right", "rightProj" (16 numbers each, row by row) and "size".
//
// Steps 0 and 2 belong to the left eye, 1 and 3 to the right. The device's width and height
// follow the surface size; its field of view must be set before a calibration is finished.
//
// Threads: no lock; the app and the surface-size handler must not call it at the same time.
class CalibrationManagerInternal : public ovrix::sdk::CalibrationManager {
public:
    // Without an eye calculation the engine's is used.
    explicit CalibrationManagerInternal(std::shared_ptr<EyeCalculation> eyeCalculation = nullptr);
    ~CalibrationManagerInternal() override;
    CalibrationManagerInternal(const CalibrationManagerInternal&) = delete;
    CalibrationManagerInternal& operator=(const CalibrationManagerInternal&) = delete;

    void checkForCalibration(const std::string& path) override;
    void calibrate(ovrix::sdk::CalibrationStep step, int targetSize) override;
    bool isCalibrating() override { return _calibrating; }
    void stopCalibration() override;
    // Display type SideBySide halves the stored device width, which stays halved until the
    // next surface size. All four steps must have been recorded, else nothing is computed; when
    // an eye cannot be calibrated from its steps, the results and the calibrated flag stay as
    // they were.
    void finishCalibration(ovrix::sdk::StereoscopicDisplayType displayType) override;
    bool isCalibrated() override { return _calibrated; }
    // A file that cannot be written is ignored.
    void exitCalibration() override;
    ovrix::sdk::Matrix4 getMonoscopicCalibration() override { return _monoscopicCalibration; }
    ovrix::sdk::Matrix4 getStereoscopicCalibration() override { return _leftEyePose; }

    // The target's pose while a step runs.
    void setCalibrationTargetMatrix(const ovrix::sdk::Matrix4& matrix);
    void setCalibrationTargetSize(int size);
    // Degrees.
    void setDeviceFov(float degrees);
    void setDeviceWidth(int pixels);
    void setDeviceHeight(int pixels);

    ovrix::sdk::Matrix4 getLeftEyePose() const { return _leftEyePose; }
    ovrix::sdk::Matrix4 getRightEyePose() const { return _rightEyePose; }
    ovrix::sdk::Matrix4 getLeftProjection() const { return _leftProjection; }
    ovrix::sdk::Matrix4 getRightProjection() const { return _rightProjection; }
    float getCalibrationTargetSize() const { return _calibrationTargetSize; }
    int getDeviceWidth() const { return _deviceWidth; }
    const std::string& getCalibrationFilePath() const { return _calibrationFilePath; }
    // The record of a step, or null when the step has not been begun.
    const keldra::CalibrationData* getStepData(ovrix::sdk::CalibrationStep step) const;

private:
    // True when the file was read and every member was a number (or missing).
    bool loadCalibrationFile(const std::string& path);
    void createCalibrationFile() const;

    std::shared_ptr<EyeCalculation> _eyeCalculation;
    std::array<std::unique_ptr<keldra::CalibrationData>, 4> _stepData;
    int _currentStep = 0;
    ovrix::sdk::Matrix4 _monoscopicCalibration;
    ovrix::sdk::Matrix4 _leftEyePose;
    ovrix::sdk::Matrix4 _rightEyePose;
    ovrix::sdk::Matrix4 _leftProjection;
    ovrix::sdk::Matrix4 _rightProjection;
    ovrix::sdk::Matrix4 _calibrationTargetMatrix;
    std::string _calibrationFilePath;
    float _deviceFov = 0.0f;
    int _deviceWidth = 0;
    int _deviceHeight = 0;
    float _calibrationTargetSize = -1.0f;
    bool _calibrating = false;
    bool _calibrated = false;
};

}  // namespace ovrix::universal_sdk
