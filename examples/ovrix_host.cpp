// A headless host of the SDK that tracks a picture as an app does: the public SDK object over
// the generic platform component, a target collection from a local picture, an image tracker
// and its observer, and a render loop that pushes camera frames (rendered here, as a camera
// moving about the picture would see them) and ticks update and draw. It prints the tracker's
// reports, writes every 10th frame with the reported outline drawn, and a summary.
//
//     ovrix_host [--target IMAGE --background IMAGE] [--output DIR]
//
// Without pictures it makes its own, so it runs on a machine without sample images.

#include "sdk/runtime/sdk_object/OvrixUniversalSDK.h"
#include "sdk/runtime/sdk_object/VersionNumber.h"
#include "tests/scene/CameraPaths.h"
#include "tests/scene/GreyImage.h"
#include "tests/scene/PictureTrackingRun.h"
#include "tests/scene/SyntheticPictures.h"
#include "tests/scene/TargetOverlay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <numeric>
#include <string>
#include <vector>

namespace {

using ovrix::test::GreyImage;
using ovrix::test::PictureTrackingRun;

constexpr const char* kUsage =
    "usage: ovrix_host [--target IMAGE --background IMAGE] [--output DIR]\n"
    "  Tracks the target picture shown over the background through a rendered camera sequence\n"
    "  of 300 frames. Without pictures the host makes its own. Output (frames with the tracked\n"
    "  outline, summary.txt) goes to DIR, by default host-output.\n";

struct Options {
    std::string target;
    std::string background;
    std::string output = "host-output";
    bool help = false;
};

// False with `error` set for an unknown option or one without its value.
bool parseArguments(int argc, char** argv, Options& options, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            options.help = true;
            continue;
        }
        std::string* value = argument == "--target"       ? &options.target
                             : argument == "--background" ? &options.background
                             : argument == "--output"     ? &options.output
                                                          : nullptr;
        if (value == nullptr) {
            error = "unknown argument '" + argument + "'";
            return false;
        }
        if (i + 1 >= argc || std::string(argv[i + 1]).empty()) {
            error = argument + " needs a value";
            return false;
        }
        *value = argv[++i];
    }
    return true;
}

// The picture at `path` in grey; an empty picture and a message on standard error when it
// cannot be read.
GreyImage readPicture(const std::string& what, const std::string& path) {
    GreyImage picture = ovrix::test::loadGreyImage(path);
    if (picture.empty()) {
        std::cerr << "cannot read the " << what << " picture '" << path << "'\n";
    }
    return picture;
}

std::string frameFileName(const std::string& directory, int frame) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%03d.png", frame);
    return directory + "/" + name;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string error;
    if (!parseArguments(argc, argv, options, error)) {
        std::cerr << "ovrix_host: " << error << "\n" << kUsage;
        return 2;
    }
    if (options.help) {
        std::cout << kUsage;
        return EXIT_SUCCESS;
    }
    std::error_code made;
    std::filesystem::create_directories(options.output, made);
    if (made) {
        std::cerr << "cannot make the output directory '" << options.output << "': " << made.message() << "\n";
        return EXIT_FAILURE;
    }

    PictureTrackingRun::Setup setup;
    setup.workDirectory = options.output + "/sdk";
    if (options.target.empty()) {
        setup.target = ovrix::test::syntheticTarget();
        setup.targetFile = std::filesystem::absolute(options.output + "/target.png").string();
        if (!ovrix::test::AnnotatedImage(setup.target).writePng(setup.targetFile)) {
            std::cerr << "cannot write the target picture to '" << setup.targetFile << "'\n";
            return EXIT_FAILURE;
        }
    } else {
        setup.target = readPicture("target", options.target);
        setup.targetFile = std::filesystem::absolute(options.target).string();
    }
    setup.backdrop = options.background.empty() ? ovrix::test::syntheticBackdrop()
                                                : readPicture("background", options.background);
    if (setup.target.empty() || setup.backdrop.empty()) {
        return EXIT_FAILURE;
    }
    const std::string name = std::filesystem::path(setup.targetFile).stem().string();
    std::cout << "SDK " << ovrix::sdk::OvrixUniversalSDK::getVersionNumber().toString() << ": tracking '" << name
              << "' (" << setup.target.width << " x " << setup.target.height << ") through 300 frames of 640 x 480\n";

    PictureTrackingRun run(setup);
    const std::vector<ovrix::test::Shot> shots = ovrix::test::pictureSequence(run.camera());
    if (!run.start(shots.front(), error)) {
        std::cerr << error << "\n";
        return EXIT_FAILURE;
    }
    std::vector<double> errors;
    std::vector<double> milliseconds;
    int recognized = 0;
    int tracked = 0;
    int lost = 0;
    for (int k = 0; k < static_cast<int>(shots.size()); ++k) {
        const PictureTrackingRun::FrameOutcome outcome = run.step(k, shots[static_cast<std::size_t>(k)]);
        milliseconds.push_back(outcome.milliseconds);
        double worst = 0.0;
        if (outcome.recognized || outcome.tracked) {
            for (const double d : ovrix::test::cornerDistances(outcome.reported, outcome.truth)) {
                worst = std::max(worst, d);
                errors.push_back(d);
            }
        }
        recognized += outcome.recognized ? 1 : 0;
        tracked += outcome.tracked ? 1 : 0;
        lost += outcome.lost ? 1 : 0;
        if (outcome.recognized) {
            std::printf("frame %3d: recognized '%s', corner error up to %.1f px\n", k, name.c_str(), worst);
        } else if (outcome.tracked && k % 30 == 0) {
            std::printf("frame %3d: tracked '%s', corner error up to %.1f px\n", k, name.c_str(), worst);
        }
        if (outcome.lost) {
            std::printf("frame %3d: lost '%s'\n", k, name.c_str());
        }
        if (k % 10 == 0) {
            ovrix::test::AnnotatedImage picture(run.frame().grey());
            if (outcome.recognized || outcome.tracked) {
                for (std::size_t c = 0; c < 4; ++c) {
                    picture.drawLine(outcome.reported[c], outcome.reported[(c + 1) % 4], 40, 220, 60);
                }
            }
            if (!picture.writePng(frameFileName(options.output, k))) {
                std::cerr << "cannot write " << frameFileName(options.output, k) << "\n";
            }
        }
        if ((k + 1) % 50 == 0) {
            std::printf("progress: %d of %zu frames\n", k + 1, shots.size());
        }
        std::fflush(stdout);
    }
    run.stop();

    const auto median = [](std::vector<double> values) { return ovrix::test::quantile(std::move(values), 0.5); };
    const double maximum = errors.empty() ? 0.0 : *std::max_element(errors.begin(), errors.end());
    char summary[512];
    std::snprintf(summary, sizeof summary,
                  "frames: %zu\nrecognized: %d\ntracked: %d\nlost: %d\n"
                  "corner error median: %.2f px\ncorner error max: %.2f px\nms per frame: %.2f (median %.2f)\n",
                  shots.size(), recognized, tracked, lost, median(errors), maximum,
                  milliseconds.empty() ? 0.0
                                       : std::accumulate(milliseconds.begin(), milliseconds.end(), 0.0) /
                                             static_cast<double>(milliseconds.size()),
                  median(milliseconds));
    std::cout << summary;
    std::ofstream(options.output + "/summary.txt") << summary;
    std::cout << "frames and summary written to " << options.output << "/\n";
    if (recognized == 0) {
        std::cerr << "the target was never recognized\n";
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
