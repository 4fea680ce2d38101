// A headless host of the SDK that tracks a picture as an app does: the public SDK object over
// the generic platform component, a target collection from a local picture, an image tracker
// and its observer, and a render loop that pushes camera frames (rendered here, as a camera
// moving about the picture would see them) and ticks update and draw. It prints the tracker's
// reports, writes every 10th frame with the reported outline drawn, and a summary.
//
//     ovrix_host [--target IMAGE --background IMAGE] [--output DIR]
//
// Without pictures it makes its own, so it runs on a machine without sample images.

#include "examples/HostRun.h"
#include "sdk/runtime/sdk_object/OvrixUniversalSDK.h"
#include "sdk/runtime/sdk_object/VersionNumber.h"
#include "tests/scene/CameraPaths.h"
#include "tests/scene/GreyImage.h"
#include "tests/scene/PictureTrackingRun.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

using ovrix::test::PictureTrackingRun;

constexpr const char* kUsage =
    "usage: ovrix_host [--target IMAGE --background IMAGE] [--output DIR]\n"
    "  Tracks the target picture shown over the background through a rendered camera sequence\n"
    "  of 300 frames. Without pictures the host makes its own. Output (frames with the tracked\n"
    "  outline, summary.txt) goes to DIR, by default host-output.\n";

}  // namespace

int main(int argc, char** argv) {
    ovrix::example::HostOptions options;
    if (const int exitCode = ovrix::example::prepareHost(argc, argv, "ovrix_host", kUsage, options); exitCode >= 0) {
        return exitCode;
    }
    std::string error;

    ovrix::example::HostPictures pictures;
    if (!ovrix::example::loadHostPictures(options, pictures)) {
        return EXIT_FAILURE;
    }
    PictureTrackingRun::Setup setup;
    setup.workDirectory = options.output + "/sdk";
    setup.targetFile = pictures.targetFile;
    setup.target = pictures.target;
    setup.backdrop = pictures.backdrop;
    std::cout << "SDK " << ovrix::sdk::OvrixUniversalSDK::getVersionNumber().toString() << ": tracking '"
              << pictures.name << "' (" << setup.target.width << " x " << setup.target.height
              << ") through 300 frames of 640 x 480\n";

    PictureTrackingRun run(setup);
    const std::vector<ovrix::test::Shot> shots = ovrix::test::pictureSequence(run.camera());
    if (!run.start(shots.front(), error)) {
        std::cerr << error << "\n";
        return EXIT_FAILURE;
    }
    ovrix::example::HostTally tally(pictures.name, shots.size());
    for (int k = 0; k < static_cast<int>(shots.size()); ++k) {
        const PictureTrackingRun::FrameOutcome outcome = run.step(k, shots[static_cast<std::size_t>(k)]);
        tally.count(k, outcome.recognized, outcome.tracked, outcome.lost, outcome.reported, outcome.truth,
                    outcome.milliseconds);
        if (k % 10 == 0) {
            ovrix::test::AnnotatedImage picture(run.frame().grey());
            if (outcome.recognized || outcome.tracked) {
                for (std::size_t c = 0; c < 4; ++c) {
                    picture.drawLine(outcome.reported[c], outcome.reported[(c + 1) % 4], 40, 220, 60);
                }
            }
            if (!picture.writePng(ovrix::example::frameFileName(options.output, k))) {
                std::cerr << "cannot write " << ovrix::example::frameFileName(options.output, k) << "\n";
            }
        }
        tally.progress(k);
        std::fflush(stdout);
    }
    run.stop();

    const std::string summary = tally.summary();
    std::cout << summary;
    std::ofstream(options.output + "/summary.txt") << summary;
    std::cout << "frames and summary written to " << options.output << "/\n";
    if (tally.recognized() == 0) {
        std::cerr << "the target was never recognized\n";
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
