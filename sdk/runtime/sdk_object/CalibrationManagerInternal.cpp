#include "sdk/runtime/sdk_object/CalibrationManagerInternal.h"

#include "common/files/FileManager.h"
#include "common/logging/Logger.h"
#include "engine/geometry/CalibrationData.h"
#include "sdk/runtime/sdk_object/EngineEyeCalculation.h"

#include <json/json.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>

namespace ovrix::universal_sdk {

using ovrix::sdk::Matrix4;

namespace {

constexpr const char* kLeftKey = "left";
constexpr const char* kLeftProjectionKey = "leftProj";
constexpr const char* kRightKey = "right";
constexpr const char* kRightProjectionKey = "rightProj";
constexpr const char* kSizeKey = "size";

void logWarning(const char* text) {
    common_code::Logger::log(common_code::LoggerLevelTag::Warning, common_code::CategoryTag::Runtime, "%s", text);
}

// The single-precision value of a number (0 for null). Another kind of value, or a number
// beyond the range of a float (which the file could not hold again: JSON has no infinity),
// raises Json::Exception.
float floatOf(const Json::Value& value, const char* key) {
    if (value.isString() || value.isArray() || value.isObject()) {
        throw Json::LogicError(std::string("calibration member ") + key + " holds a value that is no number");
    }
    const double number = value.asDouble();
    if (!(std::fabs(number) <= std::numeric_limits<float>::max())) {
        throw Json::LogicError(std::string("calibration member ") + key + " holds a number beyond a float");
    }
    return static_cast<float>(number);
}

// Element 4 * row + column of the member; a missing member or element reads as 0. A member
// or element of another kind than a number (or null), or a number beyond a float, raises
// Json::Exception.
Matrix4 readRowMajor(const Json::Value& root, const char* key) {
    const Json::Value& values = root[key];
    if (!values.isNull() && !values.isArray()) {
        throw Json::LogicError(std::string("calibration member ") + key + " is not an array");
    }
    Matrix4 matrix;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            matrix(r, c) = floatOf(values.isNull() ? Json::Value::nullSingleton() : values[4 * r + c], key);
        }
    }
    return matrix;
}

Json::Value writeRowMajor(const Matrix4& matrix) {
    Json::Value values(Json::arrayValue);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            values.append(static_cast<double>(matrix(r, c)));
        }
    }
    return values;
}

Matrix4 fromColumnMajor(const std::array<float, 16>& values) {
    return Matrix4(values.data());
}

// translation(x, 0, 0) x scale(0.5, 1, 1) x projection x rotation about x by 180 degrees:
// the eye's half of a side-by-side display, with the tracking camera's y and z turned over.
Matrix4 sideBySideProjection(float translationX, const Matrix4& projection) {
    Matrix4 translation;
    translation.translate(translationX, 0.0f, 0.0f);
    Matrix4 scale;
    scale.scale(0.5f, 1.0f, 1.0f);
    Matrix4 rotation;
    rotation.rotateX(180.0f);
    return translation * scale * projection * rotation;
}

}  // namespace

CalibrationManagerInternal::CalibrationManagerInternal(std::shared_ptr<EyeCalculation> eyeCalculation)
    : _eyeCalculation(eyeCalculation ? std::move(eyeCalculation) : std::make_shared<EngineEyeCalculation>()) {}

CalibrationManagerInternal::~CalibrationManagerInternal() = default;

void CalibrationManagerInternal::checkForCalibration(const std::string& path) {
    _calibrationFilePath = path;
    _calibrated = loadCalibrationFile(path);
}

bool CalibrationManagerInternal::loadCalibrationFile(const std::string& path) {
    // 1: something that is not a directory is there.
    if (common_code::FileManager::directoryExists(path) != 1) {
        return false;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return false;
    }
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad()) {
        return false;
    }

    Json::CharReaderBuilder builder;
    Json::Value root;
    std::string errors;
    std::istringstream in(text.str());
    try {
        if (!Json::parseFromStream(builder, in, &root, &errors) || !root.isObject()) {
            logWarning("The calibration file is no JSON object; the device is not calibrated.");
            return false;
        }
        // Read into locals first: a file that fails half-way changes nothing.
        const Matrix4 left = readRowMajor(root, kLeftKey);
        const Matrix4 right = readRowMajor(root, kRightKey);
        const Matrix4 leftProjection = readRowMajor(root, kLeftProjectionKey);
        const Matrix4 rightProjection = readRowMajor(root, kRightProjectionKey);
        const float targetSize = floatOf(root[kSizeKey], kSizeKey);

        _leftEyePose = left;
        _rightEyePose = right;
        _leftProjection = leftProjection;
        _rightProjection = rightProjection;
        _calibrationTargetSize = targetSize;
        _monoscopicCalibration = _rightEyePose;
        return true;
    } catch (const Json::Exception&) {
        logWarning("The calibration file holds values that are no single-precision numbers; the device is not "
                   "calibrated.");
        return false;
    }
}

void CalibrationManagerInternal::calibrate(ovrix::sdk::CalibrationStep step, int targetSize) {
    const int index = static_cast<int>(step);
    if (index < 0 || index >= static_cast<int>(_stepData.size())) {
        logWarning("A calibration step outside 0 to 3 was ignored.");
        return;
    }
    _currentStep = index;
    auto data = std::make_unique<keldra::CalibrationData>();
    data->targetHeight = targetSize;
    _stepData[index] = std::move(data);
    _calibrating = true;
    _calibrated = false;
    _calibrationTargetMatrix.identity();
    _calibrationTargetSize = -1.0f;
}

void CalibrationManagerInternal::stopCalibration() {
    _calibrating = false;
    if (auto& data = _stepData[_currentStep]) {
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c) {
                data->targetMatrix[4 * r + c] = _calibrationTargetMatrix(r, c);
            }
        }
    }
    _calibrationTargetMatrix.identity();
}

void CalibrationManagerInternal::finishCalibration(ovrix::sdk::StereoscopicDisplayType displayType) {
    for (const auto& data : _stepData) {
        if (!data) {
            logWarning("A calibration can only be finished once all four steps were recorded.");
            return;
        }
    }
    if (displayType == ovrix::sdk::StereoscopicDisplayType::SideBySide) {
        _deviceWidth /= 2;
    }
    const int targetSize = static_cast<int>(_calibrationTargetSize);

    std::array<float, 16> leftPose{};
    std::array<float, 16> leftProjection{};
    std::array<float, 16> rightPose{};
    std::array<float, 16> rightProjection{};
    if (!_eyeCalculation->calculateEye(_deviceFov, _deviceWidth, _deviceHeight, targetSize, _stepData[0],
                                       _stepData[2], leftPose, leftProjection) ||
        !_eyeCalculation->calculateEye(_deviceFov, _deviceWidth, _deviceHeight, targetSize, _stepData[1],
                                       _stepData[3], rightPose, rightProjection)) {
        logWarning("The eyes could not be calibrated from the recorded steps; the calibration was not changed.");
        return;
    }

    _leftProjection = sideBySideProjection(-0.5f, fromColumnMajor(leftProjection));
    _rightProjection = sideBySideProjection(0.5f, fromColumnMajor(rightProjection));
    _leftEyePose = fromColumnMajor(leftPose);
    _rightEyePose = fromColumnMajor(rightPose);
    _monoscopicCalibration = _rightEyePose;
    _calibrated = true;
}

void CalibrationManagerInternal::exitCalibration() {
    if (_calibrated) {
        createCalibrationFile();
    }
}

void CalibrationManagerInternal::createCalibrationFile() const {
    Json::Value root(Json::objectValue);
    root[kLeftKey] = writeRowMajor(_leftEyePose);
    root[kLeftProjectionKey] = writeRowMajor(_leftProjection);
    root[kRightKey] = writeRowMajor(_rightEyePose);
    root[kRightProjectionKey] = writeRowMajor(_rightProjection);
    root[kSizeKey] = static_cast<double>(_calibrationTargetSize);

    // No indentation: one line, numbers with 17 significant digits, integral ones with ".0".
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    const std::string line = Json::writeString(builder, root) + "\n";

    std::ofstream file(_calibrationFilePath, std::ios::binary | std::ios::trunc);
    if (file) {
        file << line;
    }
}

void CalibrationManagerInternal::setCalibrationTargetMatrix(const Matrix4& matrix) {
    _calibrationTargetMatrix = matrix;
}

void CalibrationManagerInternal::setCalibrationTargetSize(int size) {
    _calibrationTargetSize = static_cast<float>(size);
}

void CalibrationManagerInternal::setDeviceFov(float degrees) {
    _deviceFov = degrees;
}

void CalibrationManagerInternal::setDeviceWidth(int pixels) {
    _deviceWidth = pixels;
}

void CalibrationManagerInternal::setDeviceHeight(int pixels) {
    _deviceHeight = pixels;
}

const keldra::CalibrationData* CalibrationManagerInternal::getStepData(ovrix::sdk::CalibrationStep step) const {
    const int index = static_cast<int>(step);
    if (index < 0 || index >= static_cast<int>(_stepData.size())) {
        return nullptr;
    }
    return _stepData[index].get();
}

}  // namespace ovrix::universal_sdk
