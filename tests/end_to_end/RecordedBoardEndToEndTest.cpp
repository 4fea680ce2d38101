// A low-texture picture recognised and tracked through the SDK object as an app meets it: the
// 501 recorded frames (384 x 288, a hand-held camera of focal length 500 px) of Debian's
// visp-images-data sequence mire-2, a dark board printed with five white dots, pushed at 30
// frames a second into the generic component's camera module, each followed by update and draw.
// The target collection is made on the device from a picture file: the 192 x 114 crop of the
// first frame centred on the board's large dot.

#include "tests/scene/PictureTrackingRun.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace ovrix::test {
namespace {

constexpr int kFrames = 501;
const std::string kSequence = "/usr/share/visp-images-data/ViSP-images/mire-2/";

std::string framePath(int number) {
    char name[32];
    std::snprintf(name, sizeof(name), "image.%04d.pgm", number);
    return kSequence + name;
}

GreyImage cropOf(const GreyImage& image, int x, int y, int width, int height) {
    GreyImage crop(width, height);
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            crop.at(column, row) = image.at(x + column, y + row);
        }
    }
    return crop;
}

TEST(RecordedBoardEndToEnd, ALowTexturePictureIsRecognisedAtOnceAndStaysTracked) {
    if (!std::filesystem::exists(framePath(1)) || !std::filesystem::exists(framePath(kFrames))) {
        GTEST_SKIP() << "needs the mire-2 sequence of visp-images-data (./scripts/install-deps.sh --test installs it)";
    }
    const GreyImage first = loadGreyImage(framePath(1));
    ASSERT_EQ(first.width, 384);
    ASSERT_EQ(first.height, 288);
    TempDir directory;
    PictureTrackingRun::Setup setup;
    setup.workDirectory = directory.path();
    setup.targetFile = directory.path() + "/board.png";
    setup.target = cropOf(first, 56, 155, 192, 114);
    ASSERT_TRUE(AnnotatedImage(setup.target).writePng(setup.targetFile));
    setup.synchronousEngine = true;
    setup.camera.width = first.width;
    setup.camera.height = first.height;
    setup.camera.cx = 0.5 * first.width;
    setup.camera.cy = 0.5 * first.height;
    PictureTrackingRun run(setup);
    // While the collection loads, the camera sees flat grey: the picture far out of view.
    const Shot away{pictureShot(run.camera(), -1.0e4, 0.0, 2.5, 0.0, 0.0, 0.0), FrameLook()};
    std::string failure;
    ASSERT_TRUE(run.start(away, failure)) << failure;

    int firstReported = -1;
    int reported = 0;
    for (int k = 0; k < kFrames; ++k) {
        const GreyImage image = k == 0 ? first : loadGreyImage(framePath(k + 1));
        ASSERT_EQ(image.width, first.width) << "frame " << k + 1;
        const PictureTrackingRun::FrameOutcome outcome = run.stepRecorded(k, image);
        if (outcome.recognized || outcome.tracked) {
            ++reported;
            firstReported = firstReported < 0 ? k : firstReported;
        }
    }
    run.stop();
    std::printf("first reported at frame %d; reported in %d of %d frames\n", firstReported, reported, kFrames);
    EXPECT_GE(firstReported, 0) << "never recognised";
    EXPECT_LT(firstReported, 10);
    EXPECT_GE(100 * reported, 90 * kFrames);
}

}  // namespace
}  // namespace ovrix::test
