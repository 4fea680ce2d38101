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
#include "examples/HostRun.h"
#include "tests/scene/CameraPaths.h"
#include "tests/scene/GreyImage.h"
#include "tests/scene/PictureApp.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

using ovrix::test::PictureApp;

constexpr const char* kUsage =
    "usage: ovrix_api_host [--target IMAGE --background IMAGE] [--output DIR]\n"
    "  An app on the public API tracks the target picture shown over the background through 300\n"
    "  camera images and presents each with the tracked outline. Without pictures the host makes\n"
    "  its own. Output (every 10th presented image, summary.txt) goes to DIR, by default\n"
    "  host-output.\n";

}  // namespace

int main(int argc, char** argv) {
    ovrix::example::HostOptions options;
    if (const int exitCode = ovrix::example::prepareHost(argc, argv, "ovrix_api_host", kUsage, options); exitCode >= 0) {
        return exitCode;
    }
    std::string error;
    // The app's folders on the device (the SDK's temporary and documents folders) go below the
    // output, as an app's sandbox.
    const std::string sandbox = std::filesystem::absolute(options.output + "/sdk").string();
    std::error_code made;
    std::filesystem::create_directories(sandbox + "/home", made);
    if (made) {
        std::cerr << "cannot make the SDK's folders below '" << sandbox << "': " << made.message() << "\n";
        return EXIT_FAILURE;
    }
    setenv("TMPDIR", sandbox.c_str(), 1);
    setenv("HOME", (sandbox + "/home").c_str(), 1);

    ovrix::example::HostPictures pictures;
    if (!ovrix::example::loadHostPictures(options, pictures)) {
        return EXIT_FAILURE;
    }
    PictureApp::Setup setup;
    setup.targetFile = pictures.targetFile;
    setup.target = pictures.target;
    setup.backdrop = pictures.backdrop;
    std::cout << "SDK " << OXOvrixNativeSDK::sdkVersion() << ": tracking '" << pictures.name << "' ("
              << setup.target.width << " x " << setup.target.height << ") through 300 camera images of 640 x 480, "
              << "presented in a " << PictureApp::kWidth << " x " << PictureApp::kHeight << " view\n";

    PictureApp app(setup);
    const std::vector<ovrix::test::Shot> shots = ovrix::test::pictureSequence(app.camera());
    if (!app.start(shots.front(), error)) {
        std::cerr << error << "\n";
        return EXIT_FAILURE;
    }
    ovrix::example::HostTally tally(pictures.name, shots.size());
    int presented = 0;
    for (int k = 0; k < static_cast<int>(shots.size()); ++k) {
        const PictureApp::FrameOutcome outcome = app.step(k, shots[static_cast<std::size_t>(k)]);
        tally.count(k, outcome.recognized, outcome.tracked, outcome.lost, outcome.reported, outcome.truth,
                    outcome.milliseconds);
        presented += outcome.presented ? 1 : 0;
        if (!outcome.presented) {
            std::printf("frame %3d: not presented\n", k);
        } else if (k % 10 == 0) {
            // What the view showed: the camera image with the app's outline over it.
            const ovrix::compat::PresentedImage shown = app.presentedImage();
            if (!ovrix::test::AnnotatedImage(shown.width, shown.height, shown.rgba)
                     .writePng(ovrix::example::frameFileName(options.output, k))) {
                std::cerr << "cannot write " << ovrix::example::frameFileName(options.output, k) << "\n";
            }
        }
        tally.progress(k);
        std::fflush(stdout);
    }
    app.stop();

    const std::string summary = tally.summary() + "presented: " + std::to_string(presented) + "\n";
    std::cout << summary;
    std::ofstream(options.output + "/summary.txt") << summary;
    std::cout << "presented images and summary written to " << options.output << "/\n";
    if (tally.recognized() == 0) {
        std::cerr << "the target was never recognized\n";
        return EXIT_FAILURE;
    }
    if (presented == 0) {
        std::cerr << "no frame was presented\n";
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
