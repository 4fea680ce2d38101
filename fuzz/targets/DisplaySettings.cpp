// The display settings an app hands over as files and texts: the input is a calibration file,
// loaded by a calibration manager, and the configuration text of each kind of glasses.
//
// A calibration that loads is written back (one line) and must load again to the very same
// values. Glasses switch to 3-D exactly when the text is a JSON object whose "3dmode" is the
// string "3d", stay as they were when it has no such string member, and other hardware never
// leaves its mode.
#include "common/logging/Logger.h"
#include "common/math/Matrix4.h"
#include "sdk/runtime/sdk_object/CalibrationManagerInternal.h"
#include "sdk/runtime/sdk_object/HardwareConfiguration.h"

#include <json/json.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using ovrix::universal_sdk::CalibrationManagerInternal;
using ovrix::universal_sdk::HardwareConfiguration;

fs::path calibrationFile;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "display settings: %s\n", what);
    std::abort();
}

bool sameBits(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool sameMatrix(const ovrix::sdk::Matrix4& a, const ovrix::sdk::Matrix4& b) {
    for (int i = 0; i < 16; ++i) {
        if (!sameBits(a.get()[i], b.get()[i])) {
            return false;
        }
    }
    return true;
}

// What the glasses' mode must be after `text`, starting from `mode`.
int expectedMode(const std::string& text, int mode) {
    Json::CharReaderBuilder builder;
    Json::Value root;
    std::string errors;
    std::istringstream in(text);
    try {
        if (!Json::parseFromStream(builder, in, &root, &errors) || !root.isObject()) {
            return mode;
        }
    } catch (const Json::Exception&) {
        return mode;
    }
    const Json::Value& value = root["3dmode"];
    if (!value.isString()) {
        return mode;
    }
    return value.asString() == "3d" ? HardwareConfiguration::kThreeD : HardwareConfiguration::kMono;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Refused files log a warning each; millions of those lines would only slow the run.
    ovrix::common_code::Logger::_params &= ~ovrix::common_code::Logger::Enabled;
    char folder[] = "/tmp/ovrix-fuzz-display-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    calibrationFile = fs::path(folder) / "calibration.json";
    std::atexit([] { fs::remove_all(calibrationFile.parent_path()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::ofstream(calibrationFile, std::ios::binary | std::ios::trunc) << text;

    CalibrationManagerInternal loaded;
    loaded.checkForCalibration(calibrationFile.string());
    if (loaded.isCalibrated()) {
        loaded.exitCalibration();
        std::ifstream written(calibrationFile, std::ios::binary);
        const std::string line((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
        if (line.empty() || line.find('\n') != line.size() - 1) {
            fail("the calibration was not written as one line");
        }
        CalibrationManagerInternal again;
        again.checkForCalibration(calibrationFile.string());
        if (!again.isCalibrated() || !sameMatrix(again.getLeftEyePose(), loaded.getLeftEyePose()) ||
            !sameMatrix(again.getRightEyePose(), loaded.getRightEyePose()) ||
            !sameMatrix(again.getLeftProjection(), loaded.getLeftProjection()) ||
            !sameMatrix(again.getRightProjection(), loaded.getRightProjection()) ||
            !sameMatrix(again.getMonoscopicCalibration(), loaded.getMonoscopicCalibration()) ||
            !sameBits(again.getCalibrationTargetSize(), loaded.getCalibrationTargetSize())) {
            fail("a calibration written back does not load to the same values");
        }
    }

    for (const char* hardware : {"epson", "odg", "other"}) {
        HardwareConfiguration configuration(hardware);
        const int before = configuration.getThreeDMode();
        configuration.setConfigValue(text);
        const int expected = configuration.isGlasses() ? expectedMode(text, before) : before;
        if (configuration.getThreeDMode() != expected) {
            fail("the glasses' mode does not follow the configuration text");
        }
    }
    return 0;
}
