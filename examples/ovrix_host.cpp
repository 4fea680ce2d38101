// A headless host of the SDK: shows what runs on this machine so far, and the SDK as an app
// on Linux uses it: the public SDK object over the generic platform component, a plug-in of
// the app's own, camera frames pushed in and the render loop ticked by the host.

#include "common/camera/CameraFrameConverter.h"
#include "common/core/Error.h"
#include "common/core/FreeImageLifetime.h"
#include "common/logging/Logger.h"
#include "common/camera/ManagedCameraFrame.h"
#include "common/math/Matrix4.h"
#include "common/timing/Timer.h"
#include "common/math/Vector3.h"
#include "engine/compute/ComputeEngine.h"
#include "engine/imaging/FrameProcessor.h"
#include "engine/foundation/Image.h"
#include "engine/foundation/InterestPoint.h"
#include "engine/foundation/Level.h"
#include "sdk/runtime/platform/UniversalCameraModule.h"
#include "sdk/runtime/platform/UniversalComponent.h"
#include "sdk/runtime/plugins/Plugin.h"
#include "sdk/runtime/plugins/PluginManager.h"
#include "sdk/runtime/sdk_object/BuildInformation.h"
#include "sdk/runtime/sdk_object/OvrixUniversalSDK.h"
#include "sdk/runtime/sdk_object/StartupConfiguration.h"
#include "sdk/runtime/sdk_object/VersionNumber.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

using ovrix::common_code::CategoryTag;
using ovrix::common_code::Logger;
using ovrix::common_code::LoggerLevelTag;
using ovrix::common_code::Timer;

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

// A camera frame as the platform hands it over: NV21 with padded luma rows, showing a
// checkerboard of squares with a brightness ramp, so there are corners to find.
struct SyntheticFrame {
    static constexpr int kLumaStride = 704;
    std::vector<unsigned char> luma = std::vector<unsigned char>(static_cast<size_t>(kLumaStride) * kHeight, 0);
    std::vector<unsigned char> chroma = std::vector<unsigned char>(static_cast<size_t>(kWidth) * kHeight / 2, 128);

    SyntheticFrame() {
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const bool dark = ((x / 40) + (y / 40)) % 2 == 0;
                luma[static_cast<size_t>(y) * kLumaStride + x] = static_cast<unsigned char>(dark ? 30 + y / 8 : 220 - x / 8);
            }
        }
    }

    // Carries this object's memory: valid while it lives.
    ovrix::sdk::CameraFrame frame(long id, long long timestamp = 0) const {
        std::vector<ovrix::sdk::CameraFramePlane> planes;
        planes.emplace_back(luma.data(), static_cast<unsigned>(luma.size()), 1, kLumaStride);
        planes.emplace_back(chroma.data(), static_cast<unsigned>(chroma.size()), 2, kWidth);
        return ovrix::sdk::CameraFrame(
            id, timestamp,
            ovrix::sdk::ColorCameraFrameMetadata(60.0f, ovrix::sdk::Size<int>{kWidth, kHeight},
                                                 ovrix::sdk::CameraPosition::Back, ovrix::sdk::ColorSpace::YuvNv21, 0),
            planes);
    }

    ovrix::sdk::ManagedCameraFrame managed(long id) const { return ovrix::sdk::ManagedCameraFrame(frame(id)); }
};

// One frame through the road a camera image takes: JPEG for cloud recognition, RGB and grey
// for the engine, ORB keypoints on four octaves.
void processFrame(const std::string& outputDirectory) {
    const SyntheticFrame source;
    ovrix::sdk::ManagedCameraFrame frame = source.managed(1);
    frame.addRequestor();

    {
        Timer timer(CategoryTag::CameraFrame, "CameraFrame_jpeg", "", "", true);
        ovrix::common_code::CameraFrameConverter converter;
        long size = 0;
        const uint8_t* jpeg = converter.convertToJPEGData(frame, size, kHeight / 2, kWidth / 2);
        if (jpeg != nullptr) {
            std::ofstream(outputDirectory + "/frame.jpg", std::ios::binary)
                .write(reinterpret_cast<const char*>(jpeg), size);
            std::cout << "camera frame as JPEG: " << size << " bytes, " << outputDirectory << "/frame.jpg\n";
        }
    }

    keldra::Image<unsigned char> grey;
    {
        Timer timer(CategoryTag::CameraFrame, "CameraFrame_toGrey", "", "", true);
        const keldra::Image<unsigned char> rgb = keldra::FrameProcessor::extractColorImageFromSDKFrame(frame);
        keldra::Image<unsigned char>::convertToGreyscale(rgb, grey);
    }

    std::vector<keldra::Level> levels(4);
    for (size_t i = 1; i < levels.size(); ++i) {
        levels[i].subSampling = keldra::SubSampling::Half;
    }
    std::vector<keldra::InterestPoint> points;
    keldra::Layer<unsigned char> descriptors;
    std::vector<int> thresholds = {20, 20, 20, 20};
    {
        Timer timer(CategoryTag::Recognition, "Recognition_orb", "", "", true);
        cmp::ComputeEngine::get_instance().orb_recognition(false, grey, levels, points, descriptors, {4, 4, 2, 2},
                                                           thresholds, 512, nullptr, nullptr,
                                                           cmp::ComputeEngine::FunctionType::ANY, true, false);
    }
    std::cout << "ORB keypoints on the frame: " << points.size() << " (descriptor rows: " << descriptors.height
              << ")\n";
}

// The app's own plug-in: counts what the SDK hands it. The SDK calls it on the camera's and
// the update thread (here both are the host's), so the counts are atomic.
class FrameCountingPlugin : public ovrix::sdk::Plugin {
public:
    FrameCountingPlugin() : Plugin("com.ovrix.host.frame_counter") {}

    void resume(unsigned int /*argument*/) override { ++_resumes; }
    void pause() override { ++_pauses; }
    void cameraFrameAvailable(ovrix::sdk::ManagedCameraFrame& frame) override {
        ++_frames;
        _lastFrameId = frame.getId();
        _lastFrameWidth = frame.getColorMetadata().getPixelSize().width;
    }
    void update(const ovrix::sdk::RecognizedTargetsBucket& /*bucket*/) override { ++_ticks; }

    int frames() const { return _frames; }
    long lastFrameId() const { return _lastFrameId; }
    int lastFrameWidth() const { return _lastFrameWidth; }
    int ticks() const { return _ticks; }
    int resumes() const { return _resumes; }
    int pauses() const { return _pauses; }

private:
    std::atomic<int> _frames{0};
    std::atomic<long> _lastFrameId{-1};
    std::atomic<int> _lastFrameWidth{0};
    std::atomic<int> _ticks{0};
    std::atomic<int> _resumes{0};
    std::atomic<int> _pauses{0};
};

// The SDK as an app on Linux runs it: the public SDK object over the generic platform component,
// the app's plug-in added, started with a startup configuration, camera frames pushed through
// the component's camera module while the host ticks update and draw, then stopped. False when
// the SDK does not start or the plug-in sees no frame.
bool runSdk(const std::string& outputDirectory) {
    const std::string sdkDirectory = outputDirectory + "/sdk";
    std::error_code directoryError;
    std::filesystem::create_directories(sdkDirectory + "/tmp", directoryError);
    std::filesystem::create_directories(sdkDirectory + "/documents", directoryError);
    if (directoryError) {
        std::cerr << "cannot make the SDK's directories under " << sdkDirectory << ": " << directoryError.message()
                  << "\n";
        return false;
    }

    auto component =
        std::make_shared<ovrix::sdk::UniversalComponent>(sdkDirectory + "/tmp", sdkDirectory + "/documents", "Linux");
    auto counter = std::make_shared<FrameCountingPlugin>();
    {
        ovrix::sdk::OvrixUniversalSDK sdk(component, ovrix::sdk::SDKEdition::Default);
        const ovrix::sdk::CallStatus added = sdk.getPluginManager().addPlugin(counter);
        if (!added.success) {
            std::cerr << "adding the plug-in failed: " << added.error << "\n";
            return false;
        }

        bool started = false;
        sdk.start(
            [](ovrix::sdk::StartupConfiguration& configuration) {
                // No tracker asks for the camera here, so the host asks for it from the start.
                configuration.setEnsureRunningCameraOnStartup(true);
                configuration.setLoggingEnabled(true);
                configuration.setLoggingLevel(ovrix::sdk::LoggingLevel::Warning);
            },
            [&started](bool success, std::unique_ptr<ovrix::sdk::Error> error) {
                started = success;
                if (!success) {
                    std::cerr << "the SDK did not start";
                    if (error) {
                        std::cerr << ": " << *error;
                    }
                    std::cerr << "\n";
                }
            });
        if (!started || !sdk.isRunning()) {
            return false;
        }
        std::cout << "SDK running over the generic component, temporary directory " << sdkDirectory << "/tmp\n";

        // The host's camera and render loop: each new frame goes in, then one update and draw.
        const SyntheticFrame camera;
        constexpr int kFrames = 5;
        constexpr long long kFrameInterval = 33333333;  // 30 frames per second, in nanoseconds
        for (int i = 0; i < kFrames; ++i) {
            component->getCameraModule()->notifyNewCameraFrame(camera.frame(100 + i, i * kFrameInterval));
            component->update();
            component->draw();
        }

        sdk.stop();
        if (sdk.isRunning()) {
            std::cerr << "the SDK still runs after stop\n";
            return false;
        }
    }

    // The update at start counts as one of the ticks the plug-in is handed.
    std::cout << "plug-in '" << counter->getIdentifier() << "' saw " << counter->frames() << " camera frames (last: id "
              << counter->lastFrameId() << ", " << counter->lastFrameWidth() << " pixels wide) and "
              << counter->ticks() << " updates; resumed " << counter->resumes() << ", paused " << counter->pauses()
              << "\n";
    std::cout << "SDK version " << ovrix::sdk::OvrixUniversalSDK::getVersionNumber().toString() << "\n";
    std::cout << "SDK build information: " << ovrix::sdk::OvrixUniversalSDK::getBuildInformation().toJSONString();
    std::cout << "engine build information: " << ovrix::sdk::OvrixUniversalSDK::getCVBuildInformation().toJSONString();
    if (counter->frames() == 0) {
        std::cerr << "the plug-in saw no camera frame\n";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string outputDirectory = argc > 1 ? argv[1] : ".";

    Logger::_params |= Logger::ThreadTag;
    Logger::_currentLevel = LoggerLevelTag::Debug;
    Logger::log(LoggerLevelTag::Debug, CategoryTag::Runtime, "host starting, output in %s", outputDirectory.c_str());
    Logger::log(LoggerLevelTag::Info, CategoryTag::Rendering, "info lines go to standard output");
    Logger::log(LoggerLevelTag::Warning, CategoryTag::CameraFrame, "warnings and errors go to standard error");

    {
        Timer timer(CategoryTag::Runtime, "Host_pose", "", "", true);
        ovrix::sdk::Matrix4 modelView;
        modelView.rotateY(30).translate(0, 0, -2);
        ovrix::sdk::Matrix4 projection;
        projection.perspective(60, 16.0f / 9.0f, 0.1f, 100.0f);
        ovrix::sdk::Vector3 corner(0.5f, 0.5f, 0);
        corner.apply(projection * modelView);
        std::cout << "projected target corner: " << corner << "\n";
    }

    // Errors log themselves as they are made unless made silent; this chain only shows how a
    // cancelled transfer reads (outermost first), so it is printed and not logged as an error.
    auto cause = std::make_unique<ovrix::sdk::Error>(42, "com.ovrix.network_implementation",
                                                     "Operation was aborted by an application callback", nullptr,
                                                     true);
    const ovrix::sdk::Error error(1002, "com.ovrix.network", "Network connection intentionally canceled",
                                  std::move(cause), true);
    std::cout << "error chain: " << error << "\n";

    for (int i = 0; i < 3; ++i) {
        Timer timer(CategoryTag::Tracking, "Tracking_update", "", "", true);
        volatile double sink = 0;
        for (int k = 0; k < 100000; ++k) {
            sink = sink + k;
        }
    }
    ovrix::common_code::InitializeFreeImageIfNeeded();
    processFrame(outputDirectory);
    ovrix::common_code::DeInitialiseFreeImageIfNeeded();

    Timer::logInstantEvent("Recognition_found", true, "", "");
    Timer::exportTimingFromStats(outputDirectory);
    std::cout << "timing written to " << outputDirectory << "/timing.json\n";

    if (!runSdk(outputDirectory)) {
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
