/*
 * Checks the value types that describe one camera frame: the defaults of a default-built frame and
 * of CreateEmptyCameraFrame, which constructor overload sets pose, depth and confidence, and that
 * copies of a frame point at the same plane memory rather than duplicating it. A frame built from
 * a moved-in name and plane vector must hand those very allocations back through releaseStorage.
 * The metadata tests check how an intrinsics calibration or a plain field of view decides the
 * reported field of view and the default-calibration flag. The two helpers give small fixed
 * metadata shared by the frame tests.
 */
#include "common/camera/CameraFrame.h"

#include <gtest/gtest.h>

#include <sstream>

namespace ovrix::sdk {
namespace {

// Colour metadata for a 4 by 2 RGB back camera, built from a 60 degree field of view and therefore
// flagged as having default intrinsics.
ColorCameraFrameMetadata rgbMetadata() {
    return ColorCameraFrameMetadata(60.0f, Size<int>{4, 2}, CameraPosition::Back, ColorSpace::Rgb, 1000000000);
}

// Depth metadata for a 2 by 1 map; 8 and 2 are the depth and confidence byte sizes, matching the
// 8-byte depth and 2-byte confidence arrays used below.
DepthCameraFrameMetadata depthMetadata() {
    return DepthCameraFrameMetadata(55.0f, Size<int>{2, 1}, 8, 2, DepthDataFormat::Float32Depth, false, 1000);
}

// Colour and depth defaults differ on purpose: colour timestamp 0 and size 0 by 0, but depth
// timestamp -1 and size -1 by -1.
TEST(CameraFrame, DefaultFrameHasTheDocumentedDefaults) {
    const CameraFrame frame;
    EXPECT_EQ(frame.getId(), -1);
    EXPECT_EQ(frame.getDeviceName(), "Unknown");
    EXPECT_EQ(frame.getDeviceId(), -1);
    // Compared as an integer, so the test pins the enumerator's numeric value rather than its
    // name.
    EXPECT_EQ(static_cast<int>(frame.getCameraType()), 1);
    EXPECT_EQ(frame.getColorTimestamp(), 0);
    EXPECT_EQ(frame.getColorMetadata().getFrameColorSpace(), ColorSpace::Undefined);
    EXPECT_EQ(frame.getColorMetadata().getPixelSize(), (Size<int>{0, 0}));
    EXPECT_TRUE(frame.getColorMetadata().getHasDefaultIntrinsicsCalibration());
    EXPECT_TRUE(frame.getColorData().empty());
    EXPECT_EQ(frame.getDepthTimestamp(), -1);
    EXPECT_FLOAT_EQ(frame.getDepthMetadata().getHorizontalFieldOfView(), -1.0f);
    EXPECT_EQ(frame.getDepthMetadata().getPixelSize(), (Size<int>{-1, -1}));
    EXPECT_EQ(static_cast<int>(frame.getDepthMetadata().getDepthDataFormat()), 0);
    EXPECT_EQ(frame.getDepthData(), nullptr);
    EXPECT_EQ(frame.getConfidenceDepthData(), nullptr);
    EXPECT_FALSE(frame.hasPose());
    // The default pose is the 4 by 4 identity: flat indices 0, 5, 10 and 15, the multiples of 5,
    // are the diagonal and read 1, all others 0, yet hasPose still reports false.
    for (int i = 0; i < 16; ++i) {
        EXPECT_FLOAT_EQ(frame.getPose()[i], i % 5 == 0 ? 1.0f : 0.0f);
    }
}

// Differs from the default constructor only in id 0 and the YuvNv21 colour space; device name and
// depth timestamp keep the default-frame values.
TEST(CameraFrame, EmptyFrameIsFrameZeroInYuvNv21) {
    const CameraFrame frame = CreateEmptyCameraFrame();
    EXPECT_EQ(frame.getId(), 0);
    EXPECT_EQ(frame.getColorMetadata().getFrameColorSpace(), ColorSpace::YuvNv21);
    EXPECT_TRUE(frame.getColorData().empty());
    EXPECT_EQ(frame.getDeviceName(), "Unknown");
    EXPECT_EQ(frame.getDepthTimestamp(), -1);
}

// Only overloads taking a pose set hasPose, only the full overload sets confidence data, and depth
// and confidence pointers are stored as given, not copied.
TEST(CameraFrame, ConstructorsSetPoseAndDepthAsGiven) {
    const uint8_t depth[8] = {};
    const uint8_t confidence[2] = {};
    Matrix4 pose;
    // The translation lands in column 3, so element (0, 3) holds the x offset of 1.
    pose.translate(1.0f, 2.0f, 3.0f);
    const std::vector<CameraFramePlane> planes;

    const CameraFrame withPose(1, 10, rgbMetadata(), planes, pose);
    EXPECT_TRUE(withPose.hasPose());
    EXPECT_FLOAT_EQ(withPose.getPose()(0, 3), 1.0f);

    // Colour timestamp 20 and depth timestamp 21 are separate arguments and are kept apart.
    const CameraFrame depthOnly(2, 20, rgbMetadata(), planes, 21, depthMetadata(), depth);
    EXPECT_EQ(depthOnly.getDepthData(), depth);
    EXPECT_EQ(depthOnly.getConfidenceDepthData(), nullptr);
    EXPECT_EQ(depthOnly.getDepthTimestamp(), 21);
    EXPECT_FALSE(depthOnly.hasPose());

    const CameraFrame depthWithPose(3, 30, rgbMetadata(), planes, 31, depthMetadata(), depth, pose);
    EXPECT_EQ(depthWithPose.getConfidenceDepthData(), nullptr);
    EXPECT_TRUE(depthWithPose.hasPose());

    // The full overload is the only one taking both a confidence pointer and a camera type here.
    const CameraFrame full(4, "Back Camera", 7, CameraType::Telephoto, 40, rgbMetadata(), planes, 41,
                           depthMetadata(), depth, confidence, pose);
    EXPECT_EQ(full.getDeviceName(), "Back Camera");
    EXPECT_EQ(full.getDeviceId(), 7);
    EXPECT_EQ(full.getCameraType(), CameraType::Telephoto);
    EXPECT_EQ(full.getConfidenceDepthData(), confidence);
    EXPECT_TRUE(full.hasPose());

    // The named overload without depth leaves depth null and no pose, like the default frame.
    const CameraFrame named(5, "Front Camera", 8, CameraType::Default, 50, rgbMetadata(), planes);
    EXPECT_EQ(named.getDeviceName(), "Front Camera");
    EXPECT_FALSE(named.hasPose());
    EXPECT_EQ(named.getDepthData(), nullptr);
}

// A copy keeps each plane's data pointer, size and row stride, so the pixel buffer must outlive
// every copy of the frame.
TEST(CameraFrame, CopiesShareThePlaneMemory) {
    uint8_t pixels[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Arguments are data, byte size, pixel stride 1 and row stride 4.
    const std::vector<CameraFramePlane> planes{CameraFramePlane(pixels, sizeof pixels, 1, 4)};
    const CameraFrame original(9, "Cam", 1, CameraType::WideAngle, 0, rgbMetadata(), planes);
    const CameraFrame copy = original;  // NOLINT(performance-unnecessary-copy-initialization)
    ASSERT_EQ(copy.getColorData().size(), 1u);
    EXPECT_EQ(copy.getColorData()[0].getData(), pixels);
    EXPECT_EQ(copy.getColorData()[0].getDataSize(), 8u);
    EXPECT_EQ(copy.getColorData()[0].getRowStride(), 4);
    EXPECT_EQ(copy.getDeviceName(), "Cam");
}

TEST(CameraFrame, AProducerMovesItsStorageInAndTakesItBack) {
    uint8_t luma[8] = {};
    uint8_t chroma[4] = {};
    std::vector<CameraFramePlane> planes;
    // Capacity 4 is larger than the two planes, so finding capacity of at least 4 after release
    // shows the original allocation came back rather than a fresh one.
    planes.reserve(4);
    planes.emplace_back(luma, sizeof luma, -1, -1);
    planes.emplace_back(chroma, sizeof chroma, -1, -1);
    // Longer than any short-string buffer, so the name's own storage is what must come back.
    std::string name = "Back Triple Camera With A Long Name";
    // Captured before the moves so the test can compare allocations afterwards.
    const CameraFramePlane* const planeStorage = planes.data();
    const char* const nameStorage = name.data();

    // Taking both by rvalue lets the frame adopt their buffers, as getColorData().data() equal to
    // planeStorage confirms.
    CameraFrame frame(11, std::move(name), 1, CameraType::WideAngle, 110, rgbMetadata(), std::move(planes));
    ASSERT_EQ(frame.getColorData().size(), 2u);
    EXPECT_EQ(frame.getColorData().data(), planeStorage);
    EXPECT_EQ(frame.getColorData()[1].getData(), chroma);
    EXPECT_EQ(frame.getDeviceName(), "Back Triple Camera With A Long Name");
    EXPECT_EQ(frame.getId(), 11);
    EXPECT_EQ(frame.getColorTimestamp(), 110);
    EXPECT_FALSE(frame.hasPose());
    EXPECT_EQ(frame.getDepthTimestamp(), -1);

    // Moves the name and plane vector back into the caller's objects, leaving the frame with no
    // planes and an empty name, so a producer can reuse the same allocations for its next frame.
    frame.releaseStorage(name, planes);
    EXPECT_EQ(planes.data(), planeStorage);
    EXPECT_EQ(planes.size(), 2u);
    EXPECT_GE(planes.capacity(), 4u);
    EXPECT_EQ(name.data(), nameStorage);
    EXPECT_EQ(name, "Back Triple Camera With A Long Name");
    EXPECT_TRUE(frame.getColorData().empty());
    EXPECT_TRUE(frame.getDeviceName().empty());
}

// Both points have x equal to 320, and with those equal x values the expected field of view is 90
// degrees; the distortion list and mode come back as given.
TEST(IntrinsicsCalibration, FieldOfViewFollowsPrincipalPointAndFocalLength) {
    const IntrinsicsCalibration square(DistortionMode::RadialTangential, Point<double>{320.0, 240.0},
                                       Point<double>{320.0, 320.0}, {0.1, -0.2});
    EXPECT_NEAR(square.getHorizontalFov(), 90.0, 1e-9);
    EXPECT_EQ(square.getDistortion(), (std::vector<double>{0.1, -0.2}));
    EXPECT_EQ(square.getDistortionMode(), DistortionMode::RadialTangential);
}

// Building from a calibration clears the default flag and derives the field of view from it;
// building from a field of view sets the flag and leaves the calibration all zero with no
// distortion.
TEST(ColorCameraFrameMetadata, IntrinsicsDecideTheDefaultFlagAndTheFieldOfView) {
    const IntrinsicsCalibration calibration(DistortionMode::None, Point<double>{320.0, 240.0},
                                            Point<double>{320.0, 320.0}, {});
    const ColorCameraFrameMetadata fromCalibration(calibration, Size<int>{640, 480}, CameraPosition::Front,
                                                   ColorSpace::YuvNv21, 1000);
    EXPECT_FALSE(fromCalibration.getHasDefaultIntrinsicsCalibration());
    EXPECT_FLOAT_EQ(fromCalibration.getHorizontalFieldOfView(), 90.0f);
    EXPECT_DOUBLE_EQ(fromCalibration.getIntrinsicsCalibration().getFocalLength().x, 320.0);

    const ColorCameraFrameMetadata fromFov(63.5f, Size<int>{640, 480}, CameraPosition::Back, ColorSpace::YuvNv21,
                                           1000);
    EXPECT_TRUE(fromFov.getHasDefaultIntrinsicsCalibration());
    EXPECT_FLOAT_EQ(fromFov.getHorizontalFieldOfView(), 63.5f);
    EXPECT_DOUBLE_EQ(fromFov.getIntrinsicsCalibration().getFocalLength().x, 0.0);
    EXPECT_DOUBLE_EQ(fromFov.getIntrinsicsCalibration().getPrincipalPoint().y, 0.0);
    EXPECT_TRUE(fromFov.getIntrinsicsCalibration().getDistortion().empty());
}

// Equal x values of 100 again give 90 degrees; 80000 and 20000 come back unchanged as depth and
// confidence byte sizes, and true is reported as the inverted flag.
TEST(DepthCameraFrameMetadata, FieldOfViewFromCalibration) {
    const IntrinsicsCalibration calibration(DistortionMode::None, Point<double>{100.0, 0.0},
                                            Point<double>{100.0, 100.0}, {});
    const DepthCameraFrameMetadata metadata(calibration, Size<int>{200, 100}, 80000, 20000,
                                            DepthDataFormat::Float16Depth, true, 1000);
    EXPECT_FLOAT_EQ(metadata.getHorizontalFieldOfView(), 90.0f);
    EXPECT_EQ(metadata.getDataSize(), 80000u);
    EXPECT_EQ(metadata.getConfidenceDataSize(), 20000u);
    EXPECT_TRUE(metadata.getIsInverted());
}

// Streaming writes each enumerator's name, not its number.
TEST(CameraPosition, PrintsItsName) {
    std::ostringstream out;
    out << CameraPosition::Unspecified << ',' << CameraPosition::Back << ',' << CameraPosition::Front;
    EXPECT_EQ(out.str(), "Unspecified,Back,Front");
}

}  // namespace
}  // namespace ovrix::sdk
