// The multi-frame: processing sizes, mask sizes and camera models per delivery; keyframe images
// from the frames' copied pixels at every row stride; depth, timestamps and external poses; the
// camera-type order and the priority frame; the pose conversion; and a real photograph beside
// OpenCV's grey conversion and reduction.
#include "engine/image_tracking/MultiFrame.h"

#include "common/camera/CameraFrame.h"
#include "common/camera/CameraFramePlane.h"
#include "common/camera/ColorCameraFrameMetadata.h"
#include "common/camera/DepthCameraFrameMetadata.h"
#include "common/core/FreeImageLifetime.h"
#include "engine/config/CVConfig.h"
#include "engine/config/ConfigurationStore.h"
#include "engine/foundation/Image.h"
#include "engine/image_tracking/ServiceStatus.h"
#include "tests/engine/image_tracking/support/Photograph.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#ifdef OVRIX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace keldra {
namespace {

namespace sdk = ovrix::sdk;
using sdk::CameraPosition;
using sdk::CameraType;
using sdk::ColorSpace;
using sdk::ManagedCameraFrame;

// What the camera hands over for one frame, in buffers of its own that it may reuse once the
// delivery (with the consumers' deep copy) is over.
struct Producer {
    int width = 64;
    int height = 48;
    ColorSpace colorSpace = ColorSpace::Grayscale;
    long deviceId = 0;
    CameraType type = CameraType::WideAngle;
    CameraPosition position = CameraPosition::Back;
    long id = 1;
    int rowStride = 0;              // 0: packed
    long long planeBytes = -1;      // the plane's stated size; -1: all of `pixels`
    std::vector<unsigned char> pixels;
    std::optional<sdk::Matrix4> pose;
    std::vector<float> depth;       // depthWidth x depthHeight samples when not empty
    int depthWidth = 0;
    int depthHeight = 0;
};

int channelsOfLayout(ColorSpace colorSpace) {
    return colorSpace == ColorSpace::Rgb ? 3 : (colorSpace == ColorSpace::Rgba ? 4 : 1);
}

// Fills the producer's first plane (rows `rowStride` apart, padding 7) with pixel(x, y, channel).
template <typename Pixel>
void paint(Producer& producer, Pixel pixel) {
    const int channels = channelsOfLayout(producer.colorSpace);
    const int stride = producer.rowStride == 0 ? producer.width * channels : producer.rowStride;
    producer.pixels.assign(static_cast<std::size_t>(stride) * static_cast<std::size_t>(producer.height), 7);
    for (int y = 0; y < producer.height; ++y) {
        for (int x = 0; x < producer.width; ++x) {
            for (int c = 0; c < channels; ++c) {
                producer.pixels[static_cast<std::size_t>(y * stride + x * channels + c)] = pixel(x, y, c);
            }
        }
    }
}

unsigned char framePattern(int x, int y, int) {
    return static_cast<unsigned char>((x * 3 + y * 5) % 251);
}

ManagedCameraFrame frameOf(const Producer& p) {
    const sdk::ColorCameraFrameMetadata metadata(60.0f, sdk::Size<int>{p.width, p.height}, p.position, p.colorSpace,
                                                 1000);
    std::vector<sdk::CameraFramePlane> planes;
    if (!p.pixels.empty()) {
        const long long bytes = p.planeBytes < 0 ? static_cast<long long>(p.pixels.size()) : p.planeBytes;
        planes.emplace_back(p.pixels.data(), static_cast<unsigned>(bytes), channelsOfLayout(p.colorSpace), p.rowStride);
    }
    if (!p.depth.empty()) {
        const sdk::DepthCameraFrameMetadata depthMetadata(
            60.0f, sdk::Size<int>{p.depthWidth, p.depthHeight}, static_cast<unsigned>(p.depth.size() * sizeof(float)),
            0, sdk::DepthDataFormat::Float32Depth, false, 1000);
        return ManagedCameraFrame(sdk::CameraFrame(p.id, "camera", p.deviceId, p.type, 10 * p.id, metadata, planes, 0,
                                                   depthMetadata,
                                                   reinterpret_cast<const std::uint8_t*>(p.depth.data()), nullptr,
                                                   p.pose.value_or(sdk::Matrix4())));
    }
    if (p.pose) {
        return ManagedCameraFrame(
            sdk::CameraFrame(p.id, "camera", p.deviceId, p.type, 10 * p.id, metadata, planes, *p.pose));
    }
    return ManagedCameraFrame(sdk::CameraFrame(p.id, "camera", p.deviceId, p.type, 10 * p.id, metadata, planes));
}

// The end of the delivery call: the deep copy of every requested frame.
void finishDelivery(std::vector<ManagedCameraFrame>& delivered) {
    for (ManagedCameraFrame& frame : delivered) {
        frame.lockForCopy();
        frame.copyIfNeeded();
        frame.unlockAfterCopy();
    }
}

class MultiFrameTest : public ::testing::Test {
protected:
    MultiFrameTest() { ovrix::common_code::InitializeFreeImageIfNeeded(); }
    ~MultiFrameTest() override {
        ConfigurationStore::reset();
        ovrix::common_code::DeInitialiseFreeImageIfNeeded();
    }

    // One delivery as the engine service handles it, then the step's keyframe preparation; the
    // producers' buffers are overwritten in between, as a camera reusing them would.
    void deliver(std::vector<Producer> producers) {
        std::vector<ManagedCameraFrame> delivered;
        for (const Producer& producer : producers) {
            delivered.push_back(frameOf(producer));
        }
        frames.resetFrames();
        frames.addManagedFrames(delivered);
        frames.prepareAllCameraModelsForKeyframes(status);
        finishDelivery(delivered);
        delivered.clear();
        for (Producer& producer : producers) {
            std::fill(producer.pixels.begin(), producer.pixels.end(), 0);
            std::fill(producer.depth.begin(), producer.depth.end(), -1.0f);
        }
        frames.prepareAllKeyFramesFromCameraFrames(status);
    }

    const KeyFrame* keyFrameOf(long deviceId) const {
        for (const KeyFrame& keyFrame : frames.keyFrames) {
            if (keyFrame->deviceId == deviceId) {
                return &keyFrame;
            }
        }
        return nullptr;
    }

    MultiFrame frames;
    ServiceStatus status;
};

TEST_F(MultiFrameTest, ProcessingSizesMaskSizesAndLevelZeroFollowTheFrameSizeAndTheModes) {
    struct Case {
        int width;
        int height;
        bool lowPower;
        bool hd;
        Size processing;
        unsigned int exponent;
        Size mask;
    };
    const Case cases[] = {
        {1920, 1080, false, false, {640, 360}, 0, {640, 360}},
        {3840, 2160, false, false, {960, 540}, 1, {480, 270}},
        {1281, 961, false, false, {427, 320}, 0, {427, 320}},
        {1921, 1080, false, false, {640, 360}, 0, {640, 360}},
        {1280, 720, false, false, {640, 360}, 0, {640, 360}},
        {640, 480, false, false, {640, 480}, 0, {640, 480}},
        {1280, 720, true, false, {320, 180}, 0, {320, 180}},
        {640, 480, true, false, {320, 240}, 0, {320, 240}},
        {1920, 1080, false, true, {1920, 1080}, 2, {480, 270}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + (c.lowPower ? " low power" : "") +
                     (c.hd ? " HD" : ""));
        frames = MultiFrame();
        status.processingSizes.clear();
        status.lowPower = c.lowPower;
        status.hdProcessing = c.hd;
        Producer producer;
        producer.width = c.width;
        producer.height = c.height;
        producer.deviceId = 3;
        paint(producer, framePattern);
        deliver({producer});

        EXPECT_EQ(status.processingSizes.at(3), c.processing);
        EXPECT_EQ(CVConfig().MASKING_SCALE_EXP, c.exponent);
        EXPECT_EQ(status.maskWidth, c.mask.width);
        EXPECT_EQ(status.maskHeight, c.mask.height);
        ASSERT_EQ(frames.keyFrames.size(), 1u);
        const KeyFrame& keyFrame = frames.keyFrames.front();
        EXPECT_EQ(keyFrame->cameraModel.cameraWidth, c.processing.width);
        EXPECT_EQ(keyFrame->cameraModel.cameraHeight, c.processing.height);
        const Image<unsigned char>& level0 = keyFrame.getLevel(0).image;
        EXPECT_EQ(level0.width, c.processing.width);
        EXPECT_EQ(level0.height, c.processing.height);
        EXPECT_FLOAT_EQ(keyFrame->frameScale, static_cast<float>(c.processing.width) / c.width);
        EXPECT_FLOAT_EQ(keyFrame->resolutionScale, std::max(c.processing.width / 640.0f, 1.0f));
        EXPECT_EQ(frames.widestFrame, c.width);
        EXPECT_EQ(frames.lastFrameId, 1);
    }
}

TEST_F(MultiFrameTest, TheSizeChangeFlagIsRaisedOnlyByAChangedProcessingSize) {
    struct Step {
        int width;
        int height;
        bool lowPower;
        bool changed;
    };
    const Step steps[] = {
        {640, 480, false, true},    // first size of the device
        {640, 480, false, false},   // the same again
        {1280, 720, false, true},   // 640 x 360
        {1280, 720, false, false},
        {1280, 720, true, true},    // low power: 320 x 180
    };
    for (const Step& step : steps) {
        status.lowPower = step.lowPower;
        Producer producer;
        producer.width = step.width;
        producer.height = step.height;
        deliver({producer});
        EXPECT_EQ(status.sizeChanged, step.changed) << step.width << " x " << step.height;
    }
}

TEST_F(MultiFrameTest, KeyFramesFollowTheCameraTypeOrderAndThePriorityFrameGivesTheCameraPosition) {
    Producer standard;
    standard.deviceId = 5;
    standard.type = CameraType::Default;
    Producer wide = standard;
    wide.deviceId = 6;
    wide.type = CameraType::WideAngle;
    wide.position = CameraPosition::Front;
    wide.id = 2;
    Producer ultraWide = standard;
    ultraWide.deviceId = 7;
    ultraWide.type = CameraType::UltraWide;
    ultraWide.id = 3;
    for (Producer* p : {&standard, &wide, &ultraWide}) {
        paint(*p, framePattern);
    }
    deliver({standard, ultraWide, wide});

    ASSERT_EQ(frames.keyFrames.size(), 2u);  // an ultra-wide frame makes no keyframe
    EXPECT_EQ(frames.keyFrames.front()->deviceId, 6);
    EXPECT_EQ(frames.keyFrames.front()->cameraType, 1);
    EXPECT_EQ(frames.keyFrames.back()->deviceId, 5);
    EXPECT_EQ(status.processingSizes.count(7), 0u);
    ASSERT_NE(frames.getFrameWithPriority(), nullptr);
    EXPECT_EQ(frames.getFrameWithPriority()->getDeviceId(), 6);
    EXPECT_EQ(frames.cameraPosition, CameraPosition::Front);
    EXPECT_EQ(frames.lastFrameId, 2);  // the last frame whose keyframe was prepared

    // Without a wide-angle frame the telephoto one has priority; an ultra-wide one never has.
    Producer telephoto = standard;
    telephoto.deviceId = 8;
    telephoto.type = CameraType::Telephoto;
    paint(telephoto, framePattern);
    deliver({standard, telephoto});
    EXPECT_EQ(frames.getFrameWithPriority()->getDeviceId(), 8);
    EXPECT_EQ(frames.keyFrames.front()->deviceId, 8);
    deliver({ultraWide});
    EXPECT_EQ(frames.getFrameWithPriority(), nullptr);
    EXPECT_TRUE(frames.keyFrames.empty());

    EXPECT_TRUE(keldra::operator<(CameraType::WideAngle, CameraType::Telephoto));
    EXPECT_TRUE(keldra::operator<(CameraType::Telephoto, CameraType::Default));
    EXPECT_TRUE(keldra::operator<(CameraType::Default, CameraType::UltraWide));
    EXPECT_FALSE(keldra::operator<(CameraType::Default, CameraType::Default));
}

TEST_F(MultiFrameTest, FramesWithoutAPositiveSizeAreNotAdded) {
    for (const Size size : {Size{0, 48}, Size{64, 0}, Size{-64, 48}}) {
        Producer producer;
        producer.width = size.width;
        producer.height = size.height;
        deliver({producer});
        EXPECT_FALSE(frames.hasFrames);
        EXPECT_TRUE(frames.frames.empty());
        EXPECT_EQ(frames.widestFrame, 0);
        EXPECT_TRUE(frames.keyFrames.empty());
    }
}

TEST_F(MultiFrameTest, LevelZeroIsReadFromTheCopiedPixelsAtTheFirstPlanesRowStride) {
    struct Case {
        const char* name;
        ColorSpace layout;
        int rowStride;
    };
    const Case cases[] = {
        {"grey, packed", ColorSpace::Grayscale, 0},
        {"grey, rows of 80", ColorSpace::Grayscale, 80},
        {"NV21 luma, rows of 80", ColorSpace::YuvNv21, 80},
        {"three-plane YUV luma, rows of 80", ColorSpace::Yuv420, 80},
        {"RGB, rows of 200", ColorSpace::Rgb, 200},
        {"RGBA, packed", ColorSpace::Rgba, 0},
        {"RGB, rows of 193 (not whole pixels)", ColorSpace::Rgb, 193},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Producer producer;
        producer.colorSpace = c.layout;
        producer.rowStride = c.rowStride;
        // Colour frames show (200, 100, 50), grey 124 in the engine's conversion; the others the framePattern.
        const bool colour = c.layout == ColorSpace::Rgb || c.layout == ColorSpace::Rgba;
        paint(producer, [&](int x, int y, int channel) {
            if (!colour) {
                return framePattern(x, y, channel);
            }
            return static_cast<unsigned char>(channel == 0 ? 200 : (channel == 1 ? 100 : (channel == 2 ? 50 : 255)));
        });
        deliver({producer});

        ASSERT_EQ(frames.keyFrames.size(), 1u);
        const Image<unsigned char>& level0 = frames.keyFrames.front().getLevel(0).image;
        ASSERT_EQ(level0.width, 64);
        ASSERT_EQ(level0.height, 48);
        EXPECT_EQ(level0.channels, 1);
        int wrong = 0;
        for (int y = 0; y < 48; ++y) {
            for (int x = 0; x < 64; ++x) {
                wrong += *level0.ptr(x, y) != (colour ? 124 : framePattern(x, y, 0));
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(MultiFrameTest, AFirstPlaneThatDoesNotHoldItsRowsLeavesTheFrameOut) {
    struct Case {
        const char* name;
        int rowStride;
        long long planeBytes;
    };
    const Case cases[] = {
        {"plane one byte short", 0, 64 * 48 - 1},
        {"rows shorter than a row of pixels", 63, -1},
        {"rows of 80, the last one short", 80, 80 * 47 + 63},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        frames = MultiFrame();
        Producer producer;
        producer.rowStride = c.rowStride;
        producer.planeBytes = c.planeBytes;
        producer.id = 9;
        if (c.rowStride == 63) {
            producer.pixels.assign(64 * 48, 1);  // enough bytes, but rows of 63
        } else {
            paint(producer, framePattern);
        }
        deliver({producer});
        EXPECT_TRUE(frames.keyFrames.empty());
        EXPECT_EQ(frames.lastFrameId, -1);
        EXPECT_TRUE(frames.depthLayers.empty());
    }
}

TEST_F(MultiFrameTest, DepthTimestampsAndScalesComeWithTheKeyFrame) {
    Producer producer;
    producer.width = 1280;
    producer.height = 720;
    producer.id = 4;
    producer.deviceId = 2;
    paint(producer, framePattern);
    producer.depthWidth = 4;
    producer.depthHeight = 3;
    for (int i = 0; i < 12; ++i) {
        producer.depth.push_back(0.5f + static_cast<float>(i));
    }
    deliver({producer});

    ASSERT_EQ(frames.depthLayers.count(2), 1u);
    const Layer<float>& depth = frames.depthLayers.at(2);
    ASSERT_EQ(depth.width, 4);
    ASSERT_EQ(depth.height, 3);
    // The copy made at delivery, although the camera has reused its buffer since.
    EXPECT_FLOAT_EQ(depth.data[0], 0.5f);
    EXPECT_FLOAT_EQ(depth.data[11], 11.5f);
    const KeyFrame& keyFrame = frames.keyFrames.front();
    EXPECT_EQ(keyFrame->timestamp, 40);
    EXPECT_EQ(keyFrame->timestampTimescale, 1000);
    EXPECT_FLOAT_EQ(keyFrame->frameScale, 0.5f);
    EXPECT_FLOAT_EQ(keyFrame->resolutionScale, 1.0f);

    // Depth of fewer bytes than its stated size is not read.
    producer.depth.resize(11);
    producer.depthWidth = 4;
    deliver({producer});
    EXPECT_TRUE(frames.depthLayers.empty());
    EXPECT_EQ(frames.keyFrames.size(), 1u);
}

TEST_F(MultiFrameTest, AColourInvariantServiceGetsTheColourInvariantImage) {
    Producer producer;
    paint(producer, framePattern);
    deliver({producer});
    EXPECT_EQ(frames.keyFrames.front().getColorInvariantLevel(0).image.data, nullptr);
    status.colorInvariant = true;
    deliver({producer});
    const Image<unsigned char>& invariant = frames.keyFrames.front().getColorInvariantLevel(0).image;
    EXPECT_EQ(invariant.width, 64);
    EXPECT_EQ(invariant.height, 48);
}

// The SDK's column-major matrix of a device pose with rotation rows `rows` and translation t.
sdk::Matrix4 devicePose(const double rows[3][3], const double t[3]) {
    sdk::Matrix4 pose;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            pose(r, c) = static_cast<float>(rows[r][c]);
        }
        pose(r, 3) = static_cast<float>(t[r]);
    }
    return pose;
}

TEST_F(MultiFrameTest, DevicePosesBecomeTheInverseOfTheirOrthonormalisedRotation) {
    const double identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const double t123[3] = {1, 2, 3};
    const std::optional<TooN::SE3<float>> pure = frames.getPaviskirPoseFromSDKPose(devicePose(identity, t123));
    ASSERT_TRUE(pure.has_value());
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_FLOAT_EQ(pure->get_rotation().get_matrix()(r, c), r == c ? 1.0f : 0.0f);
        }
        EXPECT_FLOAT_EQ(pure->get_translation()[r], -static_cast<float>(t123[r]));
    }

    // A slightly skewed rotation: Gram-Schmidt over its rows, worked out here.
    const double skewed[3][3] = {{0.98, 0.15, 0.02}, {-0.12, 1.01, 0.05}, {0.03, -0.04, 0.97}};
    const double t[3] = {0.5, -1.0, 2.0};
    double e[3][3];
    for (int i = 0; i < 3; ++i) {
        double v[3] = {skewed[i][0], skewed[i][1], skewed[i][2]};
        for (int j = 0; j < i; ++j) {
            const double along = v[0] * e[j][0] + v[1] * e[j][1] + v[2] * e[j][2];
            for (int k = 0; k < 3; ++k) {
                v[k] -= along * e[j][k];
            }
        }
        const double norm = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        for (int k = 0; k < 3; ++k) {
            e[i][k] = v[k] / norm;
        }
    }
    const std::optional<TooN::SE3<float>> pose = frames.getPaviskirPoseFromSDKPose(devicePose(skewed, t));
    ASSERT_TRUE(pose.has_value());
    const TooN::Matrix<3, 3, float> rotation = pose->get_rotation().get_matrix();
    for (int r = 0; r < 3; ++r) {
        double translation = 0.0;
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(rotation(r, c), e[c][r], 1e-6);  // the transpose
            translation -= e[c][r] * t[c];
        }
        EXPECT_NEAR(pose->get_translation()[r], translation, 1e-6);
    }
}

TEST_F(MultiFrameTest, AFramePoseThatIsNoRotationGivesNoExternalPose) {
    const double t[3] = {1, 2, 3};
    const double zeroRow[3][3] = {{1, 0, 0}, {0, 0, 0}, {0, 0, 1}};
    const double tinyRow[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1e-8}};
    const double collinear[3][3] = {{1, 0, 0}, {2, 0, 0}, {0, 0, 1}};
    const double mirrored[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}};
    const double identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    struct Case {
        const char* name;
        const double (*rows)[3];
        bool expected;
    };
    const Case cases[] = {{"a zero row", zeroRow, false},
                          {"a row of length 1e-8", tinyRow, false},
                          {"collinear rows", collinear, false},
                          {"a mirror", mirrored, false},
                          {"the identity", identity, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        frames = MultiFrame();
        Producer producer;
        paint(producer, framePattern);
        producer.pose = devicePose(c.rows, t);
        deliver({producer});
        ASSERT_EQ(frames.keyFrames.size(), 1u);
        EXPECT_EQ(frames.hasExternalPose, c.expected);
        EXPECT_EQ(frames.keyFrames.front().hasExternalPose(), c.expected);
    }
}

TEST_F(MultiFrameTest, ResettingFramesKeepsTheStepStateAndResettingTheStateKeepsTheFrames) {
    Producer producer;
    producer.id = 12;
    paint(producer, framePattern);
    producer.pose = sdk::Matrix4();
    deliver({producer});
    frames.resetFrames();
    EXPECT_FALSE(frames.hasFrames);
    EXPECT_TRUE(frames.frames.empty());
    EXPECT_TRUE(frames.keyFrames.empty());
    EXPECT_EQ(frames.widestFrame, 0);
    EXPECT_EQ(frames.lastFrameId, 12);
    EXPECT_TRUE(frames.hasExternalPose);

    deliver({producer});
    frames.resetState();
    EXPECT_FALSE(frames.hasFrames);
    EXPECT_EQ(frames.lastFrameId, -1);
    EXPECT_EQ(frames.widestFrame, 0);
    EXPECT_EQ(frames.keyFrames.size(), 1u);
}

// Later deliveries fill again the frames and keyframes of earlier ones that no copy holds: what
// the trackers' copy and a tracker's previous frame hold stays as it was, and a keyframe filled
// again starts as a new one (a later index and creation place, no pose or gradients of before).
TEST_F(MultiFrameTest, LaterDeliveriesRefillOnlyWhatNoCopyHoldsAndStartItAsNew) {
    Producer producer;
    producer.id = 1;
    paint(producer, framePattern);
    producer.pose = sdk::Matrix4();
    deliver({producer});
    const MultiFrame trackers = frames;
    const KeyFrame held = frames.keyFrames.front();
    held.computeGradientImage();
    const Image<unsigned char>& heldImage = held.getLevel(0).image;
    const std::vector<unsigned char> heldPixels(heldImage.data, heldImage.data + heldImage.width * heldImage.height);

    producer.pose.reset();
    paint(producer, [](int x, int y, int) { return static_cast<unsigned char>(255 - (x * 7 + y) % 200); });
    std::vector<const KeyFrameData*> payloads;
    for (long id = 2; id <= 5; ++id) {
        producer.id = id;
        const KeyFrame before;
        deliver({producer});
        const KeyFrame& now = frames.keyFrames.front();
        payloads.push_back(now.getSharedData().get());
        EXPECT_NE(now.getSharedData(), held.getSharedData());
        EXPECT_NE(frames.frames.front(), trackers.frames.front());
        EXPECT_GT(now.getIndex(), before.getIndex());
        EXPECT_TRUE(before < now) << "a refilled keyframe comes after one made before its delivery";
        EXPECT_FALSE(now.hasExternalPose());
        EXPECT_TRUE(now->gradientLevels.empty());
        EXPECT_EQ(frames.frames.front()->getId(), id);
        frames.computeGradientImages();
        // The gradients of a refilled keyframe are those of a new one over the same image.
        KeyFrame fresh;
        fresh.getLevel(0).image = now.getLevel(0).image;
        fresh.computeGradientImage();
        ASSERT_EQ(now->gradientLevels.size(), fresh->gradientLevels.size());
        const Layer<short>& refilled = now.getGradientLevel(0).first;
        const Layer<short>& made = fresh.getGradientLevel(0).first;
        ASSERT_EQ(refilled.width * refilled.height, made.width * made.height);
        EXPECT_TRUE(std::equal(refilled.data, refilled.data + refilled.width * refilled.height, made.data));
    }
    EXPECT_EQ(payloads[1], payloads[3]) << "a keyframe no copy holds is filled again";

    EXPECT_EQ(trackers.frames.front()->getId(), 1);
    EXPECT_TRUE(held.hasExternalPose());
    EXPECT_EQ(held->gradientLevels.size(), static_cast<std::size_t>(KeyFrameData::kPyramidLevels));
    EXPECT_TRUE(std::equal(heldPixels.begin(), heldPixels.end(), held.getLevel(0).image.data));
}

// What a keyframe shows: its frame's timestamp, a weighted sum of its level-0 pixels and of its
// first gradient image, and how many gradient levels it has.
struct KeyFrameValues {
    long long timestamp = 0;
    std::uint64_t pixels = 0;
    std::uint64_t gradients = 0;
    std::size_t gradientLevels = 0;

    explicit KeyFrameValues(const KeyFrame& keyFrame)
        : timestamp(keyFrame->timestamp), gradientLevels(keyFrame->gradientLevels.size()) {
        const Image<unsigned char>& level0 = keyFrame.getLevel(0).image;
        for (int y = 0; y < level0.height; ++y) {
            for (int x = 0; x < level0.width; ++x) {
                pixels = pixels * 31 + *level0.ptr(x, y);
            }
        }
        if (gradientLevels > 0) {
            const Layer<short>& dx = keyFrame.getGradientLevel(0).first;
            for (int i = 0; i < dx.width * dx.height; ++i) {
                gradients = gradients * 7 + static_cast<std::uint16_t>(dx.data[i]);
            }
        }
    }
    bool operator==(const KeyFrameValues& other) const {
        return timestamp == other.timestamp && pixels == other.pixels && gradients == other.gradients &&
               gradientLevels == other.gradientLevels;
    }
};

// A stream whose keyframes others hold across deliveries, as a tracker keeps its previous frame,
// the mapper holds one while an insertion waits or runs, and the map keeps those it took for
// good: what they hold keeps its values, and once the stream is warm a delivery makes and grows
// no keyframe, even when the three are first out at once only then and the map's keyframes were
// among those kept.
TEST_F(MultiFrameTest, KeyFramesOthersHoldKeepTheirValuesAndAWarmStreamAllocatesNone) {
    constexpr long kWarm = 45;
    constexpr long kDeliveries = 60;
    Producer producer;
    std::vector<std::pair<KeyFrame, KeyFrameValues>> map;
    std::optional<std::pair<KeyFrame, KeyFrameValues>> previous;
    std::optional<std::pair<KeyFrame, KeyFrameValues>> insertion;
    long insertionEnd = 0;
    long warmAllocations = 0;
    for (long id = 1; id <= kDeliveries; ++id) {
        producer.id = id;
        paint(producer, [id](int x, int y, int) { return static_cast<unsigned char>((x * 3 + y * 5 + id * 11) % 251); });
        std::vector<ManagedCameraFrame> delivered;
        delivered.push_back(frameOf(producer));
        long allocations = 0;
        {
            const ovrix::test::AllocationCounter counter;
            frames.resetFrames();
            frames.addManagedFrames(delivered);
            frames.prepareAllCameraModelsForKeyframes(status);
            allocations += counter.count();
        }
        finishDelivery(delivered);
        {
            const ovrix::test::AllocationCounter counter;
            frames.prepareAllKeyFramesFromCameraFrames(status);
            // As the trackers go on: the pyramid, then the gradients of every level.
            frames.keyFrames.front().preparePyramid(SubSampling::Half);
            frames.computeGradientImages();
            allocations += counter.count();
        }
        ASSERT_EQ(frames.keyFrames.size(), 1u);
        const KeyFrame& current = frames.keyFrames.front();
        const KeyFrameValues values(current);
        ASSERT_EQ(values.timestamp, 10 * id);
        ASSERT_EQ(values.gradientLevels, static_cast<std::size_t>(KeyFrameData::kPyramidLevels));
        if (id > kWarm) {
            EXPECT_EQ(allocations, 0) << "delivery " << id;
            warmAllocations += allocations;
        }

        for (const auto& [keyFrame, heldValues] : map) {
            ASSERT_TRUE(KeyFrameValues(keyFrame) == heldValues) << "a keyframe of the map changed at delivery " << id;
        }
        if (previous) {
            ASSERT_TRUE(KeyFrameValues(previous->first) == previous->second) << "the previous frame changed at " << id;
            ASSERT_NE(previous->first.getSharedData(), current.getSharedData());
        }
        if (insertion) {
            ASSERT_TRUE(KeyFrameValues(insertion->first) == insertion->second) << "the inserted one changed at " << id;
            ASSERT_NE(insertion->first.getSharedData(), current.getSharedData());
            if (id == insertionEnd) {
                insertion.reset();
            }
        }
        if (id == 3 || id == 6) {
            map.emplace_back(current, values);
        }
        // Only once warm is an insertion still out when the frame after next comes.
        if (id > kWarm && id % 3 == 0) {
            insertion.emplace(current, values);
            insertionEnd = id + 2;
        }
        previous.emplace(current, values);
    }
    EXPECT_EQ(warmAllocations, 0);
}

TEST_F(MultiFrameTest, APhotographFromAnRgbCameraMatchesOpenCvsGreyConversionAndReduction) {
#ifndef OVRIX_HAVE_OPENCV
    GTEST_SKIP() << "OpenCV comparison skipped: libopencv-dev is not installed";
#else
    Image<unsigned char> photograph;
    Image<unsigned char>::loadFromFile(std::string(test::kPhotographFolder) + "graf1.png", photograph);
    if (photograph.data == nullptr || photograph.channels != 3) {
        GTEST_SKIP() << "graf1.png of opencv-doc is not installed";
    }
    Producer producer;
    producer.width = photograph.width;  // 800 x 640: reduced by 2
    producer.height = photograph.height;
    producer.colorSpace = ColorSpace::Rgb;
    producer.rowStride = photograph.width * 3 + 16;
    paint(producer, [&](int x, int y, int c) { return photograph.ptr(x, y)[c]; });
    const cv::Mat rgb(producer.height, producer.width, CV_8UC3, producer.pixels.data(),
                      static_cast<std::size_t>(producer.rowStride));
    cv::Mat grey;
    cv::Mat reduced;
    cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
    cv::resize(grey, reduced, cv::Size(producer.width / 2, producer.height / 2), 0, 0, cv::INTER_AREA);
    deliver({producer});

    const Image<unsigned char>& level0 = frames.keyFrames.front().getLevel(0).image;
    ASSERT_EQ(level0.width, reduced.cols);
    ASSERT_EQ(level0.height, reduced.rows);
    int largest = 0;
    double sum = 0.0;
    for (int y = 0; y < reduced.rows; ++y) {
        for (int x = 0; x < reduced.cols; ++x) {
            const int difference = std::abs(*level0.ptr(x, y) - reduced.at<unsigned char>(y, x));
            largest = std::max(largest, difference);
            sum += difference;
        }
    }
    // OpenCV rounds the weighted sum where the engine truncates it, and rounds the mean of four.
    EXPECT_LE(largest, 2);
    EXPECT_LT(sum / (reduced.rows * reduced.cols), 1.0);
#endif
}

}  // namespace
}  // namespace keldra
