#pragma once

// Tests of the capture layer run on the capture rig: each starts from an empty rig with camera
// access granted, the format-log variable unset and the system log cleared; it ends with the
// rig empty, the system log cleared and the variable as it was.

#include "platform/compat/avfoundation/AVCaptureDevice.h"
#include "platform/compat/avfoundation/CaptureRig.h"
#include "platform/compat/foundation/NSLog.h"
#include "platform/ios/camera/capture/OXCaptureDevice.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace ovrix::test {

class CaptureRigFixture : public ::testing::Test {
protected:
    static constexpr char kLogFormatsVariable[] = "OXLogAvailableAVFoundationFormats";

    void SetUp() override {
        if (const char* value = std::getenv(kLogFormatsVariable)) {
            _savedLogVariable = value;
        }
        ::unsetenv(kLogFormatsVariable);
        startOver();
        compat::clearSystemLog();
    }

    void TearDown() override {
        rig().reset();
        compat::clearSystemLog();
        if (_savedLogVariable) {
            ::setenv(kLogFormatsVariable, _savedLogVariable->c_str(), 1);
        } else {
            ::unsetenv(kLogFormatsVariable);
        }
    }

    static compat::CaptureRig& rig() { return compat::CaptureRig::shared(); }

    // No cameras, camera access granted: for each case of a table.
    static void startOver() {
        rig().reset();
        rig().setAuthorizationStatus(AVAuthorizationStatusAuthorized);
    }

    // A camera named after its position ("Back Camera", "Front Camera") with one format,
    // 1280x720 '420v' up to 30 frames a second, zoom up to 16 and upscaled from 2.
    static compat::CaptureRig::Device camera(std::string uniqueID,
                                             AVCaptureDevicePosition position = AVCaptureDevicePositionBack) {
        compat::CaptureRig::Device device;
        device.uniqueID = std::move(uniqueID);
        device.localizedName = position == AVCaptureDevicePositionFront ? "Front Camera" : "Back Camera";
        device.position = position;
        return device;
    }

    // A capture format of that pixel format and size whose one frame-rate range reaches `maxFrameRate`.
    static compat::CaptureRig::Format captureFormat(FourCharCode subtype, int32_t width, int32_t height,
                                                    double maxFrameRate, bool binned = false) {
        compat::CaptureRig::Format format;
        format.subtype = subtype;
        format.width = width;
        format.height = height;
        format.maxFrameRate = maxFrameRate;
        format.binned = binned;
        return format;
    }

    // A capture device moved to `position` under its runtime-change lock.
    static std::shared_ptr<OXCaptureDevice> captureDeviceAt(AVCaptureDevicePosition position) {
        auto captureDevice = std::make_shared<OXCaptureDevice>(std::weak_ptr<OXCaptureDeviceDelegate>());
        moveTo(*captureDevice, position);
        return captureDevice;
    }

    static void moveTo(OXCaptureDevice& captureDevice, AVCaptureDevicePosition position) {
        captureDevice.lockForRuntimeChanges();
        NSError error;
        EXPECT_TRUE(captureDevice.setCaptureDevicePosition(position, &error)) << error.description();
        captureDevice.unlockFromRuntimeChanges();
    }

private:
    std::optional<std::string> _savedLogVariable;
};

}  // namespace ovrix::test
