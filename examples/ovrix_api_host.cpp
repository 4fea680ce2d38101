// A headless host of the public API: an app that tracks a picture and shows it, on a device the
// stand-ins play. The SDK object renders into its own OpenGL ES view (640 x 480, landscape
// right) from its own render loop; the device's back camera delivers camera images rendered as a
// camera moving about the picture would see them; the app's image tracker delegate keeps what it
// hears, and the app's draw handler draws the tracked outline in green over the camera image. Per
// frame the host delivers one camera sample, refreshes the screen once and waits for the frame's
// present. It prints the tracker's messages, writes every 10th presented image and a summary.
//
//     ovrix_api_host [--target IMAGE --background IMAGE] [--output DIR]
//
// Without pictures it makes its own, so it runs on a machine without sample images.

#include "api/OXOvrixNativeSDK.h"
#include "tests/scene/CameraPaths.h"
#include "tests/scene/GreyImage.h"
#include "tests/scene/PictureApp.h"
#include "tests/scene/SyntheticPictures.h"
#include "tests/scene/TargetOverlay.h"

#include <algorithm>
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
using ovrix::test::PictureApp;

constexpr const char* kUsage =
    "usage: ovrix_api_host [--target IMAGE --background IMAGE] [--output DIR]\n"
    "  An app on the public API tracks the target picture shown over the background through 300\n"
    "  camera images and presents each with the tracked outline. Without pictures the host makes\n"
    "  its own. Output (every 10th presented image, summary.txt) goes to DIR, by default\n"
    "  host-output.\n";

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
        std::cerr << "ovrix_api_host: " << error << "\n" << kUsage;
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

    // The device's folders of the app (the SDK's temporary and documents folders) go below the
    // output, as an app's sandbox.
    const std::string sandbox = std::filesystem::absolute(options.output + "/sdk").string();
    std::filesystem::create_directories(sandbox + "/home", made);
    if (made) {
        std::cerr << "cannot make the SDK's folders below '" << sandbox << "': " << made.message() << "\n";
        return EXIT_FAILURE;
    }
    setenv("TMPDIR", sandbox.c_str(), 1);
    setenv("HOME", (sandbox + "/home").c_str(), 1);

    PictureApp::Setup setup;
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
    std::cout << "SDK " << OXOvrixNativeSDK::sdkVersion() << ": tracking '" << name << "' (" << setup.target.width
              << " x " << setup.target.height << ") through 300 camera images of 640 x 480, presented in a "
              << PictureApp::kWidth << " x " << PictureApp::kHeight << " view\n";

    PictureApp app(setup);
    const std::vector<ovrix::test::Shot> shots = ovrix::test::pictureSequence(app.camera());
    if (!app.start(shots.front(), error)) {
        std::cerr << error << "\n";
        return EXIT_FAILURE;
    }
    std::vector<double> errors;
    std::vector<double> milliseconds;
    int recognized = 0;
    int tracked = 0;
    int lost = 0;
    int presented = 0;
    for (int k = 0; k < static_cast<int>(shots.size()); ++k) {
        const PictureApp::FrameOutcome outcome = app.step(k, shots[static_cast<std::size_t>(k)]);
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
        presented += outcome.presented ? 1 : 0;
        if (outcome.recognized) {
            std::printf("frame %3d: recognized '%s', corner error up to %.1f px\n", k, name.c_str(), worst);
        } else if (outcome.tracked && k % 30 == 0) {
            std::printf("frame %3d: tracked '%s', corner error up to %.1f px\n", k, name.c_str(), worst);
        }
        if (outcome.lost) {
            std::printf("frame %3d: lost '%s'\n", k, name.c_str());
        }
        if (!outcome.presented) {
            std::printf("frame %3d: not presented\n", k);
        } else if (k % 10 == 0) {
            const ovrix::compat::PresentedImage shown = app.presentedImage();
            if (!ovrix::test::AnnotatedImage(shown.width, shown.height, shown.rgba)
                     .writePng(frameFileName(options.output, k))) {
                std::cerr << "cannot write " << frameFileName(options.output, k) << "\n";
            }
        }
        if ((k + 1) % 50 == 0) {
            std::printf("progress: %d of %zu frames\n", k + 1, shots.size());
        }
        std::fflush(stdout);
    }
    app.stop();

    const auto median = [](std::vector<double> values) { return ovrix::test::quantile(std::move(values), 0.5); };
    const double maximum = errors.empty() ? 0.0 : *std::max_element(errors.begin(), errors.end());
    char summary[512];
    std::snprintf(summary, sizeof summary,
                  "frames: %zu\nrecognized: %d\ntracked: %d\nlost: %d\n"
                  "corner error median: %.2f px\ncorner error max: %.2f px\nms per frame: %.2f (median %.2f)\n"
                  "presented: %d\n",
                  shots.size(), recognized, tracked, lost, median(errors), maximum,
                  milliseconds.empty() ? 0.0
                                       : std::accumulate(milliseconds.begin(), milliseconds.end(), 0.0) /
                                             static_cast<double>(milliseconds.size()),
                  median(milliseconds), presented);
    std::cout << summary;
    std::ofstream(options.output + "/summary.txt") << summary;
    std::cout << "presented images and summary written to " << options.output << "/\n";
    if (recognized == 0) {
        std::cerr << "the target was never recognized\n";
        return EXIT_FAILURE;
    }
    if (presented == 0) {
        std::cerr << "no frame was presented\n";
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
