// A headless host of the SDK: shows what runs on this machine so far.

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

#include <cstdio>
#include <cstdlib>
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

    ovrix::sdk::ManagedCameraFrame managed(long id) const {
        std::vector<ovrix::sdk::CameraFramePlane> planes;
        planes.emplace_back(luma.data(), static_cast<unsigned>(luma.size()), 1, kLumaStride);
        planes.emplace_back(chroma.data(), static_cast<unsigned>(chroma.size()), 2, kWidth);
        return ovrix::sdk::ManagedCameraFrame(ovrix::sdk::CameraFrame(
            id, 0,
            ovrix::sdk::ColorCameraFrameMetadata(60.0f, ovrix::sdk::Size<int>{kWidth, kHeight},
                                                 ovrix::sdk::CameraPosition::Back, ovrix::sdk::ColorSpace::YuvNv21, 0),
            planes));
    }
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

    // Errors log themselves as they are made; the chain reads outermost first.
    auto cause = std::make_unique<ovrix::sdk::Error>(42, "com.ovrix.network_implementation",
                                                     "Operation was aborted by an application callback", nullptr,
                                                     true);
    const ovrix::sdk::Error error(1002, "com.ovrix.network", "Network connection intentionally canceled",
                                  std::move(cause));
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
    return EXIT_SUCCESS;
}
