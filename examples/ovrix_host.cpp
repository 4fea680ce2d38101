// A headless host of the SDK: shows what runs on this machine so far.

#include "common/Error.h"
#include "common/Logger.h"
#include "common/Matrix4.h"
#include "common/Timer.h"
#include "common/Vector3.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

using ovrix::common_code::CategoryTag;
using ovrix::common_code::Logger;
using ovrix::common_code::LoggerLevelTag;
using ovrix::common_code::Timer;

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
    Timer::logInstantEvent("Recognition_found", true, "", "");
    Timer::exportTimingFromStats(outputDirectory);
    std::cout << "timing written to " << outputDirectory << "/timing.json\n";
    return EXIT_SUCCESS;
}
