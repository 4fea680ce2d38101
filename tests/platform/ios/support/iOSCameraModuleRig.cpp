/*
 * Provides a gtest fixture that builds the iOS camera module stack over the capture rig and tears
 * it down between cases. SetUp scripts an ARM64 processor, resets the main screen, switches the
 * rig to manual delivery and attaches the internal runtime parameters; TearDown reverses these
 * after demolishing the stack. build creates resources, the recording system, the internal module,
 * a bare component, the module and its bridge in order of dependency, and demolish disconnects and
 * releases them in reverse. Helpers search for and activate camera records through the internal
 * module and run start and stop with the capture queue drained afterwards.
 */
#include "tests/platform/ios/support/iOSCameraModuleRig.h"

#include "common/camera/ColorCameraFrameMetadata.h"
#include "platform/compat/sys/sysctl.h"
#include "platform/compat/uikit/UIScreen.h"

#include <utility>

namespace ovrix::test {

using compat::CaptureRig;

void iOSCameraModuleRig::SetUp() {
    CaptureRigFixture::SetUp();
    compat::setSysctlValue("hw.cputype", CPU_TYPE_ARM64);
    compat::resetMainScreen();
    // With manual delivery the test pushes each sample itself, so frames arrive only when a case
    // asks for them.
    rig().setManualDelivery(true);
    // runtime keeps a pointer to the member runtimeInternal, which lives as long as the fixture.
    runtime.setInternalRuntimeParameters(&runtimeInternal);
}

void iOSCameraModuleRig::TearDown() {
    // The stack is demolished first, so the module disconnects while the scripted processor and
    // screen are still in place.
    demolish();
    compat::resetSysctlValues();
    compat::resetMainScreen();
    CaptureRigFixture::TearDown();
}

// Each call adds a '420f' entry and, when both is true, a copy that differs only by its '420v'
// subtype; 640x480@30 thus adds two formats.
void iOSCameraModuleRig::addFormat(CaptureRig::Device& device, int32_t width, int32_t height, double rate, bool both) {
    CaptureRig::Format format;
    format.width = width;
    format.height = height;
    format.maxFrameRate = rate;
    format.subtype = kCVPixelFormatType_420YpCbCr8BiPlanarFullRange;
    device.formats.push_back(format);
    if (both) {
        format.subtype = kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange;
        device.formats.push_back(format);
    }
}

CaptureRig::Device iOSCameraModuleRig::standardBack() {
    CaptureRig::Device back = camera("com.ovrix.back", AVCaptureDevicePositionBack);
    // The formats that camera() gave are dropped, so only those listed here remain: eleven on the
    // back camera and four on the front.
    back.formats.clear();
    addFormat(back, 640, 480, 30);
    addFormat(back, 1280, 720, 30);
    addFormat(back, 1280, 720, 60);
    addFormat(back, 1920, 1080, 30);
    addFormat(back, 2592, 1936, 30);
    addFormat(back, 1920, 1440, 30, false);
    return back;
}

CaptureRig::Device iOSCameraModuleRig::standardFront() {
    CaptureRig::Device front = camera("com.ovrix.front", AVCaptureDevicePositionFront);
    front.formats.clear();
    addFormat(front, 640, 480, 30);
    addFormat(front, 1280, 720, 30);
    return front;
}

void iOSCameraModuleRig::addStandardCameras() {
    rig().addDevice(standardBack());
    rig().addDevice(standardFront());
}

void iOSCameraModuleRig::build(bool connect) {
    // A second build first tears down the old stack, which also empties the log and lastError.
    demolish();
    resources = std::make_unique<apple::AppleSystemResourceManager>();
    // The system writes into the fixture's shared log, which outlives every build.
    system = std::make_shared<RecordingVideoCameraSystem>(log);
    internal = std::make_unique<ios::iOSCameraModuleInternal>(*resources, runtime, system);
    component = std::make_unique<BareComponent>();
    module = std::make_unique<ios::iOSCameraModule>(*component, *internal);
    bridge = std::make_unique<universal_sdk::UniversalCameraInterface>(*component);
    // The bridge is set before connect, so the connection can use it.
    module->setCameraInterface(bridge.get());
    if (connect) {
        module->connect();
    }
}

void iOSCameraModuleRig::demolish() {
    if (module) {
        module->disconnect();
    }
    // Release runs in the reverse order of build: the module refers to the component and the
    // internal module, and the internal module refers to the resources, runtime and system.
    module.reset();
    bridge.reset();
    component.reset();
    internal.reset();
    system.reset();
    resources.reset();
    log->clear();
    lastError.reset();
}

ios::iOSCamera* iOSCameraModuleRig::find(sdk::CameraPosition position, sdk::CameraResolution resolution,
                                         sdk::CameraFrameRate rate, sdk::CameraResolutionMatchMode mode) {
    ios::iOSCamera* found = nullptr;
    // Cleared first, so an error from an earlier search is not taken for this one's.
    lastError.reset();
    // found is read right after the call returns, so only a success callback that runs before the
    // return is seen; otherwise the result is null.
    internal->findCameraMatchingCharacteristics(
        position, resolution, rate, mode, [&found](ios::iOSCamera* camera) { found = camera; },
        [this](sdk::Error& error) { lastError = std::make_unique<sdk::Error>(error); });
    return found;
}

ios::iOSCamera* iOSCameraModuleRig::activateBack() {
    ios::iOSCamera* back = find(sdk::CameraPosition::Back, sdk::CameraResolution::HD1280x720,
                                sdk::CameraFrameRate::Fps30, sdk::CameraResolutionMatchMode::Exact);
    if (back == nullptr) {
        // ADD_FAILURE is non-fatal, so the case goes on and callers must handle the null.
        ADD_FAILURE() << "no back camera of 1280x720@30";
        return nullptr;
    }
    const sdk::CallStatus status = internal->setActiveCamera(back);
    EXPECT_TRUE(status.success) << status.error;
    return back;
}

dispatch_queue_t iOSCameraModuleRig::captureQueue() const {
    return internal->getInternalVideoCamera()->captureManager()->outputQueue();
}

void iOSCameraModuleRig::flushCaptureQueue() const {
    // Returns once the empty block has run on the capture queue; on a serial queue, every block
    // queued before it has run by then.
    dispatch_sync(captureQueue(), [] {});
}

void iOSCameraModuleRig::startCapture() {
    internal->start(nullptr);
    flushCaptureQueue();
}

void iOSCameraModuleRig::stopCapture() {
    internal->stop(nullptr);
    flushCaptureQueue();
}

void iOSCameraModuleRig::setFrameSize(int width, int height) {
    // Only the width and height come from the caller; the other metadata values are fixed.
    bridge->evaluateNewFrameMetaData(sdk::ColorCameraFrameMetadata(60.0f, sdk::Size<int>{width, height},
                                                                    sdk::CameraPosition::Back,
                                                                    sdk::ColorSpace::YuvNv21, 1000000000));
}

}  // namespace ovrix::test
