// An application outside the source tree, using only the installed headers and the one SDK
// target: the SDK object over the generic platform component, a plug-in of its own, camera
// frames, device-motion samples and update ticks; then the README's C++ road (its block
// compiled in beside this file) over the same frames. Exits non-zero when something does not
// arrive where the README says it does.

#include "common/camera/CameraFrame.h"
#include "common/camera/ManagedCameraFrame.h"
#include "sdk/runtime/interfaces/DeviceOrientationEvent.h"
#include "sdk/runtime/interfaces/DeviceRotationEvent.h"
#include "sdk/runtime/platform/UniversalCameraModule.h"
#include "sdk/runtime/platform/UniversalComponent.h"
#include "sdk/runtime/platform/UniversalDeviceMotionModule.h"
#include "sdk/runtime/plugins/Plugin.h"
#include "sdk/runtime/plugins/PluginManager.h"
#include "sdk/runtime/sdk_object/GeoLocationManager.h"
#include "sdk/runtime/sdk_object/OvrixUniversalSDK.h"
#include "sdk/runtime/sdk_object/StartupConfiguration.h"
#include "sdk/runtime/sdk_object/VersionNumber.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// The README's C++ road.
void trackPicture(const std::string& directory, const std::string& picture,
                  const std::vector<ovrix::sdk::CameraFrame>& camera);

namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;

// The SDK calls it on the camera, motion and update threads (here all the app's), so the
// counts are atomic.
class CountingPlugin : public ovrix::sdk::Plugin {
public:
    CountingPlugin() : Plugin("com.ovrix.consumer.counter") {}

    void cameraFrameAvailable(ovrix::sdk::ManagedCameraFrame& frame) override {
        ++frames;
        lastFrameId = frame.getId();
    }
    void deviceRotationEventAvailable(const ovrix::sdk::DeviceRotationEvent& /*event*/) override { ++rotations; }
    void deviceOrientationEventAvailable(const ovrix::sdk::DeviceOrientationEvent& event) override {
        ++orientations;
        lastOrientationEntry = event.getDeviceMotionData()[0];
    }
    void update(const ovrix::sdk::RecognizedTargetsBucket& /*bucket*/) override { ++updates; }

    std::atomic<int> frames{0};
    std::atomic<long> lastFrameId{-1};
    std::atomic<int> rotations{0};
    std::atomic<int> orientations{0};
    std::atomic<float> lastOrientationEntry{0};
    std::atomic<int> updates{0};
};

ovrix::sdk::DeviceMotionData sample(float first) {
    ovrix::sdk::DeviceMotionData data(new float[16]());
    data[0] = first;
    return data;
}

}  // namespace

int main() {
    const auto directory = std::filesystem::current_path() / "consumer-sdk";
    std::filesystem::create_directories(directory / "tmp");
    std::filesystem::create_directories(directory / "documents");

    auto component = std::make_shared<ovrix::sdk::UniversalComponent>((directory / "tmp").string(),
                                                                      (directory / "documents").string(), "Linux");
    auto plugin = std::make_shared<CountingPlugin>();
    std::vector<unsigned char> luma(static_cast<size_t>(kWidth) * kHeight, 90);
    std::vector<unsigned char> chroma(static_cast<size_t>(kWidth) * kHeight / 2, 128);
    int rotationsWhileOff = 0;
    bool started = false;
    {
        ovrix::sdk::OvrixUniversalSDK sdk(component, ovrix::sdk::SDKEdition::Default);
        if (!sdk.getPluginManager().addPlugin(plugin).success) {
            std::puts("consumer: the plug-in was not added");
            return 1;
        }
        sdk.start([](ovrix::sdk::StartupConfiguration& configuration) {
                      configuration.setEnsureRunningCameraOnStartup(true);
                  },
                  [&started](bool success, std::unique_ptr<ovrix::sdk::Error> /*error*/) { started = success; });
        if (!started) {
            std::puts("consumer: the SDK did not start");
            return 1;
        }

        // Orientation samples flow once the geo-location manager switches them on; rotation
        // samples only once an instant tracker does, so these are dropped.
        sdk.getGeoLocationManager().startIMUUpdates();
        for (int i = 0; i < 3; ++i) {
            std::vector<ovrix::sdk::CameraFramePlane> planes;
            planes.emplace_back(luma.data(), static_cast<unsigned>(luma.size()), 1, kWidth);
            planes.emplace_back(chroma.data(), static_cast<unsigned>(chroma.size()), 2, kWidth);
            component->getCameraModule()->notifyNewCameraFrame(ovrix::sdk::CameraFrame(
                10 + i, i * 33333333LL,
                ovrix::sdk::ColorCameraFrameMetadata(60.0f, ovrix::sdk::Size<int>{kWidth, kHeight},
                                                     ovrix::sdk::CameraPosition::Back,
                                                     ovrix::sdk::ColorSpace::YuvNv21, 0),
                planes));
            component->getDeviceMotionModule()->notifyNewDeviceRotationEvent(
                ovrix::sdk::DeviceRotationEvent(sample(1.0f + i)));
            component->getDeviceMotionModule()->notifyNewOrientationEvent(
                ovrix::sdk::DeviceOrientationEvent(sample(2.0f + i)));
            component->update();
            component->draw();
        }
        rotationsWhileOff = plugin->rotations;
        sdk.getGeoLocationManager().stopIMUUpdates();
        sdk.stop();
    }

    // The app's road over the same frames; its picture is not there, so the observer hears
    // nothing, but the SDK object, its tracker manager and the tracker come and go as in an app.
    std::vector<ovrix::sdk::CameraFrame> camera;
    for (int i = 0; i < 3; ++i) {
        std::vector<ovrix::sdk::CameraFramePlane> planes;
        planes.emplace_back(luma.data(), static_cast<unsigned>(luma.size()), 1, kWidth);
        planes.emplace_back(chroma.data(), static_cast<unsigned>(chroma.size()), 2, kWidth);
        camera.emplace_back(20 + i, i * 33333333LL,
                            ovrix::sdk::ColorCameraFrameMetadata(60.0f, ovrix::sdk::Size<int>{kWidth, kHeight},
                                                                 ovrix::sdk::CameraPosition::Back,
                                                                 ovrix::sdk::ColorSpace::YuvNv21, 0),
                            planes);
    }
    trackPicture(directory.string(), (directory / "no-picture.png").string(), camera);
    std::puts("consumer: the app's road ran");

    std::printf("consumer: SDK %s; plug-in saw %d camera frames (last id %ld), %d rotation samples (none "
                "switched on), %d orientation samples (last entry %.1f), %d updates\n",
                ovrix::sdk::OvrixUniversalSDK::getVersionNumber().toString().c_str(), plugin->frames.load(),
                plugin->lastFrameId.load(), rotationsWhileOff, plugin->orientations.load(),
                plugin->lastOrientationEntry.load(), plugin->updates.load());
    const bool ok = plugin->frames == 3 && plugin->lastFrameId == 12 && rotationsWhileOff == 0 &&
                    plugin->orientations == 3 && plugin->lastOrientationEntry == 4.0f && plugin->updates >= 3;
    std::puts(ok ? "consumer: ok" : "consumer: unexpected counts");
    return ok ? 0 : 1;
}
