#pragma once

// What the SDK object's tests share: an app's external Metal delegate (the cheapest rendering
// that starts on any machine; its device is the system's until a test takes it away), and a
// fixture that starts each case with camera access granted, no cameras, samples delivered by
// hand, no Info.plist values, the application active in portrait, the start's screen, Metal and
// both OpenGL ES versions present, and puts the rig, the Info.plist and the device back as they were.

#include "api/OXExternalMetalRenderingMode.h"
#include "api/OXExternalMetalRenderingProtocol.h"
#include "api/OXMetalRenderingConfiguration.h"
#include "platform/compat/avfoundation/CaptureRig.h"
#include "platform/compat/eagl/EAGL.h"
#include "platform/compat/foundation/NSBundle.h"
#include "platform/compat/foundation/NSLog.h"
#include "platform/compat/metal/MTLDevice.h"
#include "platform/compat/uikit/UIApplication.h"
#include "tests/platform/support/DeviceScripts.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace ovrix::api::test {

class ExternalMetalApp : public OXExternalMetalRenderingProtocol {
public:
    CGRect viewSizeForExternalRenderingInOvrixNativeSDK(OXOvrixNativeSDK*) override { return rect; }
    std::shared_ptr<MTLDevice> metalDeviceForVideoCameraInOvrixNativeSDK(OXOvrixNativeSDK*) override { return device; }
    std::shared_ptr<MTLCommandQueue> metalCommandQueueForVideoCameraInOvrixNativeSDK(OXOvrixNativeSDK*) override {
        return device ? device->newCommandQueue() : nullptr;
    }
    MTLPixelFormat metalPixelFormatForVideoCameraInOvrixNativeSDK(OXOvrixNativeSDK*) override {
        return MTLPixelFormatBGRA8Unorm;
    }
    void ovrixNativeSDKDidCreateExternalMetalUpdateHandler(OXOvrixNativeSDK*, std::function<void()> handler) override {
        update = std::move(handler);
    }
    void ovrixNativeSDKDidCreateExternalMetalDrawHandler(
        OXOvrixNativeSDK*, std::function<void(std::shared_ptr<MTLRenderCommandEncoder>)> handler) override {
        draw = std::move(handler);
    }

    CGRect rect = CGRectMake(0, 0, 320, 480);
    std::shared_ptr<MTLDevice> device = MTLCreateSystemDefaultDevice();
    std::function<void()> update;
    std::function<void(std::shared_ptr<MTLRenderCommandEncoder>)> draw;
};

// What a start's completion heard.
struct Outcome {
    int calls = 0;
    bool success = false;
    std::optional<NSError> error;

    std::function<void(bool, std::optional<NSError>)> completion() {
        return [this](bool s, std::optional<NSError> e) {
            ++calls;
            success = s;
            error = std::move(e);
        };
    }
};

class NativeSDKFixture : public ::testing::Test {
protected:
    void SetUp() override {
        putBack();
        compat::CaptureRig::shared().setAuthorizationStatus(AVAuthorizationStatusAuthorized);
        compat::CaptureRig::shared().setManualDelivery(true);
        _info = compat::setMainBundleInfoDictionary({});
    }
    void TearDown() override {
        compat::setMainBundleInfoDictionary(_info);
        putBack();
    }

    // A rear camera with the rig's default format.
    static compat::CaptureRig::Device backCamera() {
        compat::CaptureRig::Device back;
        back.uniqueID = "back";
        back.localizedName = "Back Camera";
        back.position = AVCaptureDevicePositionBack;
        return back;
    }

    // A configuration of external Metal rendering for `app`.
    static std::shared_ptr<OXMetalRenderingConfiguration> externalMetal(const std::shared_ptr<ExternalMetalApp>& app) {
        return std::make_shared<OXMetalRenderingConfiguration>(OXExternalMetalRenderingMode::initWithDelegate(app));
    }

private:
    static void putBack() {
        compat::CaptureRig::shared().reset();
        compat::setSystemDefaultMetalDeviceAvailable(true);
        compat::setEAGLRenderingAPIAvailable(kEAGLRenderingAPIOpenGLES2, true);
        compat::setEAGLRenderingAPIAvailable(kEAGLRenderingAPIOpenGLES3, true);
        compat::resetApplication();
        ovrix::test::resetDeviceScripts();
        compat::clearSystemLog();
    }

    NSDictionary _info;
};

}  // namespace ovrix::api::test
