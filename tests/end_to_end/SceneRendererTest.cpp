// The renderer the end-to-end runs are measured against: its pixels and its truth must be right
// before a tracker's error can be read off them.

#include "tests/scene/CameraPaths.h"
#include "tests/scene/SceneFrame.h"
#include "tests/scene/SceneRenderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace ovrix::test {
namespace {

// A 200 x 100 picture whose pixel (x, y) reads (7 x + 13 y) mod 251.
GreyImage rampPicture() {
    // Modulo 251 keeps every value within a byte, and a step of one pixel changes the value by 7
    // across or 13 down, so a picture drawn one pixel off its place shows up as mismatches.
    GreyImage picture(200, 100);
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            picture.at(x, y) = static_cast<std::uint8_t>((7 * x + 13 * y) % 251);
        }
    }
    return picture;
}

// Pixels are stored row by row with a stride of camera.width, so at(x, y) reads column x of row y.
struct Rendered {
    PinholeCamera camera;
    std::vector<std::uint8_t> pixels;
    std::uint8_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * camera.width + x]; }
};

// The picture, 200 pixels wide at 2.5 units, its centre at image position (u, v) over a black
// backdrop.
Rendered render(const GreyImage& picture, double u, double v, const FrameLook& look = {}, std::uint32_t seed = 1) {
    // Uses a default PinholeCamera with an 8 x 8 black backdrop; the buffer is sized to width
    // times height before render writes into it through data().
    Rendered out;
    SceneRenderer renderer(out.camera, GreyImage(8, 8, 0), {pictureSurface(picture)});
    out.pixels.resize(static_cast<std::size_t>(out.camera.width) * out.camera.height);
    renderer.render(pictureShot(out.camera, u, v, 2.5, 0.0, 0.0, 0.0), look, seed, out.pixels.data(),
                    out.camera.width);
    return out;
}

TEST(SceneRenderer, FacingPictureAtOneTexelPerPixelShowsItsPixelsWhereItsCornersProject) {
    const GreyImage picture = rampPicture();
    // Centred half a pixel off the image centre, texel centres fall on pixel centres.
    const Rendered frame = render(picture, 320.5, 240.5);
    int differing = 0;
    for (int y = 1; y + 1 < picture.height; ++y) {
        for (int x = 1; x + 1 < picture.width; ++x) {
            // Corner 0 projects to (220.5, 190.5), so the centre of texel x falls at 221 + x,
            // which is pixel column 221 + x; rows likewise start at 191.
            differing += frame.at(221 + x, 191 + y) != picture.at(x, y) ? 1 : 0;
        }
    }
    EXPECT_EQ(differing, 0);
    // Column 219 lies one and a half pixels left of the left edge at 220.5; column 422 lies past
    // the right edge at 420.5.
    EXPECT_EQ(frame.at(219, 240), 0) << "backdrop left of the picture";
    EXPECT_EQ(frame.at(422, 240), 0) << "backdrop right of the picture";

    SceneRenderer renderer(frame.camera, GreyImage(), {pictureSurface(picture)});
    const auto corners = renderer.projectedCorners(pictureShot(frame.camera, 320.5, 240.5, 2.5, 0, 0, 0), 0);
    // At one texel per pixel, the 200 x 100 picture centred on (320.5, 240.5) spans 320.5 ± 100
    // across and 240.5 ± 50 down, which gives corners 0 and 2.
    EXPECT_NEAR(corners[0].x, 220.5, 1e-9);
    EXPECT_NEAR(corners[0].y, 190.5, 1e-9);
    EXPECT_NEAR(corners[2].x, 420.5, 1e-9);
    EXPECT_NEAR(corners[2].y, 290.5, 1e-9);
}

TEST(SceneRenderer, PixelsOnAnEdgeAverageTheirTwoByTwoSamples) {
    // A white picture whose left edge runs through the middle of pixel column 220.
    const GreyImage white(200, 100, 255);
    const Rendered frame = render(white, 320.0, 240.0);
    EXPECT_EQ(frame.at(219, 240), 0);
    // Two of the pixel's four samples fall on the picture: 255 × 2 / 4 = 127.5, which is expected
    // to round to 128.
    EXPECT_EQ(frame.at(220, 240), 128);
    EXPECT_EQ(frame.at(221, 240), 255);
}

TEST(SceneRenderer, ExposureAndNoiseFollowTheLookAndTheSeed) {
    const GreyImage grey(200, 100, 100);
    const Rendered plain = render(grey, 320.0, 240.0, FrameLook{1.2f, -10.0f, 0.0f});
    // With gain 1.2 and offset −10, grey 100 becomes 100 × 1.2 − 10 = 110.
    EXPECT_EQ(plain.at(320, 240), 110);

    const FrameLook noisy{1.0f, 0.0f, 3.0f};
    const Rendered a = render(grey, 320.0, 240.0, noisy, 7);
    const Rendered b = render(grey, 320.0, 240.0, noisy, 7);
    const Rendered c = render(grey, 320.0, 240.0, noisy, 8);
    // The noise depends only on the seed: seed 7 twice gives identical frames, and seed 8 gives a
    // different one.
    EXPECT_EQ(a.pixels, b.pixels);
    EXPECT_NE(a.pixels, c.pixels);
    double sum = 0.0;
    double squares = 0.0;
    int n = 0;
    // The 160 x 80 window lies inside the picture, which covers columns 220 to 420 and rows 190 to
    // 290. Its 12800 samples should show zero-mean noise whose spread matches the look's 3.0. At
    // 100 ± 3 no sample is clipped at 0 or 255.
    for (int y = 200; y < 280; ++y) {
        for (int x = 240; x < 400; ++x) {
            const double d = a.at(x, y) - 100.0;
            sum += d;
            squares += d * d;
            ++n;
        }
    }
    EXPECT_NEAR(sum / n, 0.0, 0.1);
    EXPECT_NEAR(std::sqrt(squares / n), 3.0, 0.2);
}

TEST(SceneRenderer, ShareInViewAndWholenessFollowThePicturesPlace) {
    const PinholeCamera camera;
    const GreyImage picture = rampPicture();
    SceneRenderer renderer(camera, GreyImage(), {pictureSurface(picture)});
    EXPECT_TRUE(renderer.wholeInView(pictureShot(camera, 320, 240, 2.5, 0, 0, 0), 0));
    EXPECT_DOUBLE_EQ(renderer.visibleShare(pictureShot(camera, 320, 240, 2.5, 0, 0, 0), 0), 1.0);
    // Its centre on the right edge: half of it in view.
    EXPECT_FALSE(renderer.wholeInView(pictureShot(camera, 639.5, 240, 2.5, 0, 0, 0), 0));
    // With the centre at 639.5, 100 of the 200 columns lie left of the image's right edge.
    EXPECT_NEAR(renderer.visibleShare(pictureShot(camera, 639.5, 240, 2.5, 0, 0, 0), 0), 0.5, 0.03);
    // With the centre at 900, the left edge sits at 800, past the 640-pixel-wide image.
    EXPECT_DOUBLE_EQ(renderer.visibleShare(pictureShot(camera, 900, 240, 2.5, 0, 0, 0), 0), 0.0);
}

TEST(SceneRenderer, BoxSidesFacingTheCameraCoverTheFloorBehindThem) {
    const GreyImage floor(64, 64, 40);
    const GreyImage box(64, 64, 220);
    SceneRenderer renderer(PinholeCamera(), GreyImage(), floorWithBox(floor, box));
    std::vector<std::uint8_t> pixels(640 * 480);
    // From 1.1 units up at y = 0, looking at the box's centre (0, 2, 0.175).
    const Pose pose = Pose::lookingAt({0.0, 0.0, 1.1}, {0.0, 2.0, 0.175}, {0.0, 0.0, 1.0});
    // The ray through the image centre hits the box's near side before the floor behind it.
    renderer.render(pose, {}, 1, pixels.data(), 640);
    EXPECT_EQ(pixels[240 * 640 + 320], 220) << "the box's near side at the image centre";
    // Row 470, near the bottom of the image, looks down at the floor in front of the box.
    EXPECT_EQ(pixels[470 * 640 + 320], 40) << "the floor in front of the box";
    const auto side = renderer.projectedCorners(pose, 1);
    EXPECT_TRUE(std::isfinite(side[0].x));
}

TEST(SceneFrame, Nv21FramesCarryTheLumaPlaneThenANeutralChromaPlane) {
    SceneFrame frame(64, 48, true);
    frame.luma()[5] = 77;
    const sdk::CameraFrame camera = frame.cameraFrame(3, 1000, 60.0f);
    ASSERT_EQ(camera.getColorData().size(), 2u);
    EXPECT_EQ(static_cast<const std::uint8_t*>(camera.getColorData()[0].getData())[5], 77);
    // In NV21 the chroma plane is half the size of the luma plane: 64 × 48 / 2 = 1536 bytes,
    // filled with the neutral value 128.
    EXPECT_EQ(camera.getColorData()[1].getDataSize(), 64u * 48u / 2u);
    EXPECT_EQ(static_cast<const std::uint8_t*>(camera.getColorData()[1].getData())[0], 128);
    EXPECT_EQ(camera.getColorMetadata().getFrameColorSpace(), sdk::ColorSpace::YuvNv21);
    // Without NV21, the frame carries only the luma plane.
    EXPECT_EQ(SceneFrame(64, 48, false).cameraFrame(1, 0, 60.0f).getColorData().size(), 1u);
}

}  // namespace
}  // namespace ovrix::test
