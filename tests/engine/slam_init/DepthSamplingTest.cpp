// Sampling a keyframe's depth map: bilinear depth with confidence, world points and normals.

#include "engine/map/KeyFrame.h"
#include "engine/slam_init/DepthSampling.h"
#include "tests/engine/slam_init/support/LocalizerScene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace keldra {
namespace {

// A width x height depth map of depth(i, j).
template <typename Depth>
Layer<float> depthMap(int width, int height, Depth depth) {
    // Values are pushed row by row (j outer, i inner), so pixel (i, j) sits at index j * width +
    // i, the row-major order the Layer constructor is given.
    std::vector<float> values;
    for (int j = 0; j < height; ++j) {
        for (int i = 0; i < width; ++i) {
            values.push_back(depth(i, j));
        }
    }
    return Layer<float>(width, height, values.data(), FrameColorSpace::Grey);
}

Layer<unsigned char> confidenceMap(int width, int height, unsigned char value) {
    // Every pixel gets the same byte; tests that need one weak or varied pixel write it afterwards
    // through ptr(i, j).
    std::vector<unsigned char> values(static_cast<std::size_t>(width * height), value);
    return Layer<unsigned char>(width, height, values.data(), FrameColorSpace::Grey);
}

// The 10 x 8 map d = i + 10 j.
const Layer<float> kRamp = depthMap(10, 8, [](int i, int j) { return static_cast<float>(i + 10 * j); });

// Each case gives the expected depth and confidence. With no confidence map a valid sample has
// confidence 1; any rejected position gives depth 0 and confidence 0. Because d = i + 10 j is
// linear, bilinear interpolation is exact: (2.25, 3.5) gives 2.25 + 35 = 37.25, and (8.5, 3.0)
// with x truncated to 8 = W - 2 still gives 38.5. Positions that truncate to 0 or reach W - 1 or H
// - 1 are refused, as are NaN, infinity and values outside the int range.
TEST(DepthSampling, BilinearDepthInsideTheBorder) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        float x;
        float y;
        float depth;
        float confidence;
    };
    const Case cases[] = {
        {"inside", 2.25f, 3.5f, 37.25f, 1.0f},
        {"x 0.9, truncated to 0", 0.9f, 3.0f, 0.0f, 0.0f},
        {"x 8.5, truncated to W - 2", 8.5f, 3.0f, 38.5f, 1.0f},
        {"x at W - 1", 9.0f, 3.0f, 0.0f, 0.0f},
        {"y at H - 1", 3.0f, 7.0f, 0.0f, 0.0f},
        {"y 6.9", 3.0f, 6.9f, 72.0f, 1.0f},
        {"not a number", nan, 3.0f, 0.0f, 0.0f},
        {"infinite", 2.0f, inf, 0.0f, 0.0f},
        {"beyond the int range", 3e9f, 3.0f, 0.0f, 0.0f},
        {"far below the int range", -3e9f, 3.0f, 0.0f, 0.0f},
    };
    const Layer<unsigned char> none;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starting at -1 shows that every call writes the confidence, the rejecting calls
        // included.
        float confidence = -1.0f;
        EXPECT_NEAR(getInterpolatedDepth(c.x, c.y, kRamp, none, confidence), c.depth, 1e-4f);
        EXPECT_FLOAT_EQ(confidence, c.confidence);
    }
}

TEST(DepthSampling, ConfidenceFromTheMapAndMissingDepths) {
    float confidence = -1.0f;
    // A uniform map of 37 gives confidence 37 / 255 and leaves the interpolated depth unchanged.
    EXPECT_FLOAT_EQ(getInterpolatedDepth(2.25f, 3.5f, kRamp, confidenceMap(10, 8, 37), confidence), 37.25f);
    EXPECT_FLOAT_EQ(confidence, 37.0f / 255.0f);

    // One byte of the four below a seventh of 255.
    Layer<unsigned char> weak = confidenceMap(10, 8, 200);
    *weak.ptr(3, 4) = 36;
    // (2.25, 3.5) reads pixels i = 2..3, j = 3..4, so it includes (3, 4). The byte 36 is below 255
    // / 7, about 36.4, and one such byte sets the confidence to 0.
    getInterpolatedDepth(2.25f, 3.5f, kRamp, weak, confidence);
    EXPECT_EQ(confidence, 0.0f);
    // A byte outside the four does not count.
    getInterpolatedDepth(4.25f, 3.5f, kRamp, weak, confidence);
    // At x = 4.25 the four pixels are i = 4..5, so the weak byte is not read; all four are 200 and
    // the confidence is 200 / 255.
    EXPECT_FLOAT_EQ(confidence, 200.0f / 255.0f);
    // A confidence map of another grid says nothing about this one's pixels.
    getInterpolatedDepth(2.25f, 3.5f, kRamp, confidenceMap(10, 7, 200), confidence);
    EXPECT_EQ(confidence, 0.0f);

    // One depth sample missing: no confidence, the weighted depth all the same.
    Layer<float> holed = depthMap(10, 8, [](int i, int j) { return static_cast<float>(i + 10 * j); });
    *holed.ptr(3, 4) = 0.0f;
    // The four samples are 32, 33, 42 and 0, each with weight 0.25: (32 + 33 + 42 + 0) / 4 =
    // 26.75. The missing sample counts as 0 in the depth but zeroes the confidence.
    EXPECT_FLOAT_EQ(getInterpolatedDepth(2.5f, 3.5f, holed, Layer<unsigned char>(), confidence), 26.75f);
    EXPECT_EQ(confidence, 0.0f);
}

TEST(DepthSampling, EqualsADirectBilinearReference) {
    // The fixed seed makes the 300 positions the same on every run. Depths in [0.5, 8] are never
    // 0, and bytes of 40 or more stay above 255 / 7. So no sample is missing or weak, and
    // confidence is plain bilinear interpolation of byte / 255.
    std::mt19937 random(9);
    std::uniform_real_distribution<float> value(0.5f, 8.0f);
    std::uniform_int_distribution<int> byte(40, 255);
    std::vector<std::vector<float>> depths(9, std::vector<float>(12));
    std::vector<std::vector<int>> bytes(9, std::vector<int>(12));
    for (int j = 0; j < 9; ++j) {
        for (int i = 0; i < 12; ++i) {
            depths[static_cast<std::size_t>(j)][static_cast<std::size_t>(i)] = value(random);
            bytes[static_cast<std::size_t>(j)][static_cast<std::size_t>(i)] = byte(random);
        }
    }
    const Layer<float> depth = depthMap(12, 9, [&](int i, int j) {
        return depths[static_cast<std::size_t>(j)][static_cast<std::size_t>(i)];
    });
    Layer<unsigned char> confidences = confidenceMap(12, 9, 0);
    for (int j = 0; j < 9; ++j) {
        for (int i = 0; i < 12; ++i) {
            *confidences.ptr(i, j) = static_cast<unsigned char>(bytes[static_cast<std::size_t>(j)][static_cast<std::size_t>(i)]);
        }
    }
    // On the 12 x 9 map these ranges keep floor(x) in 1..10 and floor(y) in 1..7. The top-left
    // pixel therefore stays within 1..W-2 and 1..H-2, the region the cases above accept.
    std::uniform_real_distribution<float> x(1.0f, 10.999f);
    std::uniform_real_distribution<float> y(1.0f, 7.999f);
    for (int k = 0; k < 300; ++k) {
        const float px = x(random);
        const float py = y(random);
        const int i = static_cast<int>(std::floor(px));
        const int j = static_cast<int>(std::floor(py));
        const double fx = px - i;
        const double fy = py - j;
        // One generic weighting is used for depth and for confidence, so both references use the
        // same weights fx and fy.
        const auto bilinear = [&](auto at) {
            return (1 - fx) * (1 - fy) * at(i, j) + fx * (1 - fy) * at(i + 1, j) + (1 - fx) * fy * at(i, j + 1) +
                   fx * fy * at(i + 1, j + 1);
        };
        const double expectedDepth = bilinear([&](int c, int r) {
            return static_cast<double>(depths[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)]);
        });
        const double expectedConfidence = bilinear([&](int c, int r) {
            return bytes[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] / 255.0;
        });
        float confidence = 0.0f;
        // The tolerance is relative to the expected depth, which ranges over a factor of 16.
        EXPECT_NEAR(getInterpolatedDepth(px, py, depth, confidences, confidence), expectedDepth, 1e-5 * expectedDepth)
            << px << ", " << py;
        EXPECT_NEAR(confidence, expectedConfidence, 1e-5) << px << ", " << py;
    }
}

// A keyframe of the VGA camera at `pose` whose depth map is `depth`.
KeyFrame depthFrame(Layer<float> depth, const TooN::SE3<float>& pose = TooN::SE3<float>()) {
    KeyFrame frame;
    frame.setCameraModel(test::vgaCamera());
    frame.setCamFromWorld(pose);
    frame->depth = std::move(depth);
    return frame;
}

TEST(DepthSampling, WorldPointsAtTheInterpolatedDepth) {
    // Depth at half the camera's resolution: image pixel (100, 60) reads depth pixel (50, 30).
    const Layer<float> half =
        depthMap(320, 240, [](int i, int j) { return 1.0f + 0.01f * static_cast<float>(i) + 0.02f * static_cast<float>(j); });
    const TooN::SE3<float> turned(TooN::SO3<float>(TooN::makeVector(0.2f, -0.1f, 0.3f)), TooN::makeVector(0.5f, -1.0f, 2.0f));
    // The camera model is set before the pose and the depth, so the sample can map image pixels to
    // depth pixels.
    KeyFrame frame = depthFrame(half, turned);
    TooN::Vector<3, float> world;
    float confidence = 0.0f;
    ASSERT_TRUE(get3dPositionFromDepth(frame, TooN::makeVector(100.0f, 60.0f), world, confidence));
    EXPECT_EQ(confidence, 1.0f);
    // The depth at depth pixel (50, 30) is 1 + 0.5 + 0.6 = 2.1. The ray through (100, 60) with
    // focal 500 and centre (320, 240), scaled to that depth, gives the point in camera
    // coordinates. The pose maps world to camera, so its inverse gives the world point.
    const TooN::Vector<3, float> inCamera = 2.1f * TooN::makeVector((100.0f - 320.0f) / 500.0f, (60.0f - 240.0f) / 500.0f, 1.0f);
    const TooN::Vector<3, float> expected = turned.inverse() * inCamera;
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(world[k], expected[k], 1e-4f);
    }

    // Off the map: the point at depth 0, the camera centre, and false.
    EXPECT_FALSE(get3dPositionFromDepth(frame, TooN::makeVector(639.5f, 60.0f), world, confidence));
    // 639.5 maps to depth x 319.75, past W - 2, so the depth read is 0. The point at depth 0 is
    // the camera centre, the translation of the inverse pose.
    const TooN::Vector<3, float> centre = turned.inverse().get_translation();
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(world[k], centre[k], 1e-5f);
    }

    // A camera without a size: no position in the map.
    KeyFrame sizeless;
    sizeless->depth = half;
    // Presetting 1 shows that the sizeless failure writes the confidence back to 0.
    confidence = 1.0f;
    EXPECT_FALSE(get3dPositionFromDepth(sizeless, TooN::makeVector(100.0f, 60.0f), world, confidence));
    EXPECT_EQ(confidence, 0.0f);
}

// A 64 x 48 depth map (a tenth of the camera's resolution) of the camera-frame plane
// z = z0 + slope x.
Layer<float> planeDepth(float z0, float slope) {
    // Depth pixel i stands for image x = 10 i, and a is that column's normalised x. A point on the
    // ray is (a z, y, z), and z = z0 + slope * a * z solves to z = z0 / (1 - slope * a).
    return depthMap(64, 48, [&](int i, int) {
        const float a = (10.0f * static_cast<float>(i) - 320.0f) / 500.0f;
        return z0 / (1.0f - slope * a);
    });
}

TEST(DepthSampling, NormalsOfPlanesFacingAndTurnedFromTheCamera) {
    struct Case {
        const char* what;
        float slope;
        TooN::Vector<3, float> normal;
    };
    // For z = 2 + 0.5 x the plane's gradient is (-0.5, 0, 1). The expected normal is its unit
    // vector negated, (0.447, 0, -0.894), pointing back toward the camera like (0, 0, -1) for the
    // facing plane.
    const Case cases[] = {
        {"facing the camera", 0.0f, TooN::makeVector(0.0f, 0.0f, -1.0f)},
        {"z = 2 + 0.5 x", 0.5f, TooN::makeVector(0.4472136f, 0.0f, -0.8944272f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KeyFrame frame = depthFrame(planeDepth(2.0f, c.slope));
        std::pair<TooN::Vector<3, float>, float> result;
        ASSERT_TRUE(extractPointNormalFromDepth(TooN::makeVector(320.0f, 240.0f), frame, result));
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(result.first[k], c.normal[k], 1e-3f);
        }
        EXPECT_NEAR(result.second, 0.0f, 1e-3f);
    }
    // In the world: the camera's normal turned by the pose.
    const TooN::SE3<float> turned(TooN::SO3<float>(TooN::makeVector(0.0f, 0.4f, 0.0f)), TooN::makeVector(0.0f, 0.0f, 1.0f));
    KeyFrame frame = depthFrame(planeDepth(2.0f, 0.0f), turned);
    std::pair<TooN::Vector<3, float>, float> result;
    ASSERT_TRUE(extractPointNormalFromDepth(TooN::makeVector(320.0f, 240.0f), frame, result));
    // A normal is a direction, so only the inverse rotation of the pose applies to it, not the
    // translation.
    const TooN::Vector<3, float> expected = turned.get_rotation().inverse() * TooN::makeVector(0.0f, 0.0f, -1.0f);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(result.first[k], expected[k], 1e-4f);
    }
}

TEST(DepthSampling, NoNormalWithoutAllEightPoints) {
    Layer<float> holed = planeDepth(2.0f, 0.0f);
    *holed.ptr(33, 25) = 0.0f;  // under (322, 242), the point 2 pixels down and right of (320, 240)
    // At the camera's resolution, depth 2 but -2 under the pixels (321, 239) and (319, 241): the
    // narrow diagonals' cross product turns against the wide one's, and their unit sum is 0.
    Layer<float> cancelling = depthMap(640, 480, [](int i, int j) {
        return (i == 321 && j == 239) || (i == 319 && j == 241) ? -2.0f : 2.0f;
    });
    struct Case {
        const char* what;
        Layer<float> depth;
        float u;
        float v;
    };
    {
        // Every one of the eight points is there: only the cancelling refuses the normal.
        KeyFrame frame = depthFrame(cancelling);
        // The eight points are the diagonal neighbours of (320, 240) at distances 1 and 2. Each
        // must have a position, so the later refusal comes from the cancelling alone.
        for (const float step : {1.0f, 2.0f}) {
            for (const float s : {-step, step}) {
                for (const float t : {-step, step}) {
                    TooN::Vector<3, float> world;
                    float confidence = 0.0f;
                    EXPECT_TRUE(get3dPositionFromDepth(frame, TooN::makeVector(320.0f + s, 240.0f + t), world, confidence));
                }
            }
        }
    }
    // Each case must fail. The positions at 0.99, 639.01 and 479.5 leave the allowed range, and
    // the NaN and the missing map give nothing to read. At u = 5 the depth pixel lies in the map's
    // unusable border.
    const Case cases[] = {
        {"one sample missing", holed, 320.0f, 240.0f},
        {"the two scales cancel", cancelling, 320.0f, 240.0f},
        {"u below 1", planeDepth(2.0f, 0.0f), 0.99f, 240.0f},
        {"u beyond W - 1", planeDepth(2.0f, 0.0f), 639.01f, 240.0f},
        {"v beyond H - 1", planeDepth(2.0f, 0.0f), 320.0f, 479.5f},
        {"u not a number", planeDepth(2.0f, 0.0f), std::numeric_limits<float>::quiet_NaN(), 240.0f},
        {"no depth map", Layer<float>(), 320.0f, 240.0f},
        // The map's border is not usable: the positions near the image's edge read nothing.
        {"by the image's edge", planeDepth(2.0f, 0.0f), 5.0f, 240.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KeyFrame frame = depthFrame(c.depth);
        // Filling the result with 7 lets the test check that a refusal leaves both parts of the
        // result unwritten.
        std::pair<TooN::Vector<3, float>, float> result{TooN::makeVector(7.0f, 7.0f, 7.0f), 7.0f};
        EXPECT_FALSE(extractPointNormalFromDepth(TooN::makeVector(c.u, c.v), frame, result));
        EXPECT_EQ(result.first[0], 7.0f);
        EXPECT_EQ(result.second, 7.0f);
    }
}

}  // namespace
}  // namespace keldra
