// The device around the README's app on the public API (TrackingApp.h, the block as it stands),
// played as a host on Linux plays it with the stand-ins' installed scripts: a 640 x 480 screen
// at scale 1 in landscape right, a back camera on the capture rig with one 640 x 480 format
// whose samples the host delivers one at a time, camera access granted; the main queue drained
// and the screen refreshed by the host. The app starts, loads its picture's target collection
// while frames run, runs a few frames more and stops. Exits non-zero, saying why, when the start
// did not complete with success, the targets did not load or a frame was not presented.
//
//     ovrix_api_consumer PICTURE

#include "TrackingApp.h"

#include "platform/compat/avfoundation/CaptureRig.h"
#include "platform/compat/dispatch/queue.h"
#include "platform/compat/quartzcore/CADisplayLink.h"
#include "platform/compat/quartzcore/CAEAGLLayer.h"
#include "platform/compat/uikit/UIApplication.h"
#include "platform/compat/uikit/UIScreen.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using ovrix::compat::CaptureRig;

constexpr int kWidth = 640;
constexpr int kHeight = 480;
// Frames after the targets loaded.
constexpr int kFramesLoaded = 3;
// How long the targets may take to load, and a frame to be presented, under the sanitizers too.
constexpr std::chrono::seconds kLimit{60};

void scriptDevice() {
    CaptureRig& rig = CaptureRig::shared();
    rig.reset();
    CaptureRig::Device back;
    back.uniqueID = "com.ovrix.consumer.back";
    back.localizedName = "Back Camera";
    back.position = AVCaptureDevicePositionBack;
    back.formats[0].width = kWidth;
    back.formats[0].height = kHeight;
    rig.addDevice(back);
    rig.setAuthorizationStatus(AVAuthorizationStatusAuthorized);
    rig.setManualDelivery(true);
    ovrix::compat::setMainScreen(CGRectMake(0, 0, kWidth, kHeight), 1);
    ovrix::compat::changeStatusBarOrientation(UIInterfaceOrientationLandscapeRight);
}

void restoreDevice() {
    ovrix::compat::drainMainQueue();
    CaptureRig::shared().reset();
    ovrix::compat::resetApplication();
    ovrix::compat::resetMainScreen();
}

// One frame as the device runs it: the main run loop's blocks, a camera sample (none is taken
// until the capture session runs), and screen refreshes until the view presents. False when
// nothing was presented in time.
bool runFrame(CAEAGLLayer& layer, double& time, int& samples) {
    ovrix::compat::drainMainQueue();
    samples += CaptureRig::shared().deliverSample() ? 1 : 0;
    const unsigned long presented = layer.presentCount();
    const auto limit = Clock::now() + kLimit;
    while (layer.presentCount() == presented) {
        if (Clock::now() > limit) {
            return false;
        }
        ovrix::compat::drainMainQueue();
        ovrix::compat::tickDisplayLinks(time += 1.0 / 60);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

int run(const std::string& picture) {
    auto app = std::make_shared<TrackingApp>();
    if (!app->start(picture, CGSizeMake(kWidth, kHeight))) {
        std::puts("api consumer: the SDK object's start did not complete with success");
        return EXIT_FAILURE;
    }
    const auto layer = std::dynamic_pointer_cast<CAEAGLLayer>(app->view()->layer());
    if (!layer) {
        std::puts("api consumer: the SDK's view has no OpenGL ES layer");
        return EXIT_FAILURE;
    }
    double time = 100.0;
    int frames = 0;
    int samples = 0;
    // The targets load on a thread of their own and reach the tracker in a frame; the capture
    // session starts running on a queue of its own.
    const auto loadLimit = Clock::now() + kLimit;
    while ((!app->loaded() || samples == 0) && Clock::now() < loadLimit) {
        if (!runFrame(*layer, time, samples)) {
            std::printf("api consumer: frame %d was not presented\n", frames);
            return EXIT_FAILURE;
        }
        ++frames;
    }
    if (!app->loaded() || samples == 0) {
        std::printf("api consumer: in %d frames the picture's targets %s and the camera took %d samples\n", frames,
                    app->loaded() ? "loaded" : "did not load", samples);
        return EXIT_FAILURE;
    }
    for (int i = 0; i < kFramesLoaded; ++i, ++frames) {
        if (!runFrame(*layer, time, samples)) {
            std::printf("api consumer: frame %d was not presented\n", frames);
            return EXIT_FAILURE;
        }
    }
    app->stop();
    std::printf("api consumer: started; targets loaded; %d frames presented (%lu presents), %d camera samples\n",
                frames, layer->presentCount(), samples);
    std::puts("api consumer: ok");
    return EXIT_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: ovrix_api_consumer PICTURE\n", stderr);
        return EXIT_FAILURE;
    }
    // The app's folders on the device (the SDK's temporary and documents folders) go below the
    // working directory, as an app's sandbox.
    const std::filesystem::path sandbox = std::filesystem::current_path() / "api-consumer-sdk";
    std::filesystem::create_directories(sandbox / "home");
    setenv("TMPDIR", sandbox.c_str(), 1);
    setenv("HOME", (sandbox / "home").c_str(), 1);

    scriptDevice();
    const int result = run(argv[1]);
    restoreDevice();
    return result;
}
