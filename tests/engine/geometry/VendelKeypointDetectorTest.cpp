#include "engine/geometry/VendelKeypointDetector.h"

#include "common/core/FreeImageLifetime.h"
#include "engine/compute/ComputeEngine.h"
#include "engine/foundation/Image.h"
#include "engine/foundation/InterestPoint.h"
#include "engine/foundation/SubImage.h"
#include "engine/foundation/WrappedLayer.h"
#include "engine/geometry/VendelKeypointDetectorLayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <utility>
#include <vector>

namespace keldra {
namespace {

Image<unsigned char> quadrant(int size, int corner) {
    Image<unsigned char> image(size, size, nullptr, FrameColorSpace::Grey);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            *image.ptr(x, y) = x >= corner && y >= corner ? 200 : 0;
        }
    }
    return image;
}

// Blocks of several sizes with noise: corners at every scale.
Image<unsigned char> textured(int width, int height, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> value(0, 255);
    std::uniform_int_distribution<int> noise(-8, 8);
    std::vector<int> coarse(static_cast<std::size_t>((width / 24 + 1) * (height / 24 + 1)));
    std::vector<int> fine(static_cast<std::size_t>((width / 6 + 1) * (height / 6 + 1)));
    for (int& v : coarse) {
        v = value(random);
    }
    for (int& v : fine) {
        v = value(random);
    }
    Image<unsigned char> image(width, height, nullptr, FrameColorSpace::Grey);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int v = (3 * coarse[static_cast<std::size_t>((y / 24) * (width / 24 + 1) + x / 24)] +
                           fine[static_cast<std::size_t>((y / 6) * (width / 6 + 1) + x / 6)]) /
                              4 +
                          noise(random);
            *image.ptr(x, y) = static_cast<unsigned char>(std::clamp(v, 0, 255));
        }
    }
    return image;
}

VendelKeypointDetectorConfig configOf(int layers, int budget) {
    VendelKeypointDetectorConfig config;
    config.numLayers = layers;
    config.maxKeypoints = budget;
    return config;
}

// The configuration the dataset builder uses, for `layers` layers and `budget` keypoints.
VendelKeypointDetectorConfig datasetConfig(int layers, int budget) {
    VendelKeypointDetectorConfig config = configOf(layers, budget);
    VendelKeypointDetectorLayerConfig base;
    base.refineThreshold = 400.0;
    base.minResponse = 14.0;
    base.radius = 3;
    base.minDistance = 3.8;
    base.gridSize = 8;
    config.updateLayerConfigsFromBaseConfig(base);
    return config;
}

// A 0/200 corner at (64, 64): every level of the pyramid halves it exactly, and each layer
// finds it one pixel inside the bright quadrant, where the disc meets 9 gradient pixels of each
// edge and 1 of both: 40000 x 8 / 74. One pixel further along the diagonal the disc meets 8 of
// each edge: 40000 x 7 / 74; a disc three pixels off sees no gradient (0, and the structure
// test leaves it 0).
TEST(VendelKeypointDetector, QuadrantCornerOnThreeLayers) {
    VendelKeypointDetector detector(configOf(3, 512));
    std::vector<InterestPoint> keypoints(3);
    const Image<unsigned char> image = quadrant(128, 64);
    detector.getKeypoints(image, keypoints);
    const double peak = 160000.0 / 37.0;
    const double offPeak = 140000.0 / 37.0;
    struct Expected {
        float x, y;
        double size;
        int level;
        float responses[5];
    };
    const Expected expected[] = {
        {65, 65, 7, 0, {float(peak), float(offPeak), float(offPeak), 0, 0}},
        {66, 66, 14, 1, {float(offPeak), float(peak), float(offPeak), 0, 0}},
        {68, 68, 28, 2, {0, float(offPeak), float(peak), 0, 0}},
    };
    ASSERT_EQ(keypoints.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const InterestPoint& k = keypoints[i];
        const Expected& e = expected[i];
        EXPECT_EQ(k.coordsPixel[0], e.x) << i;
        EXPECT_EQ(k.coordsPixel[1], e.y) << i;
        EXPECT_EQ(k.size, e.size) << i;
        EXPECT_EQ(k.level, e.level) << i;
        EXPECT_DOUBLE_EQ(k.response, peak) << i;
        EXPECT_EQ(k.angle, 0.0);
        EXPECT_EQ(k.classId, -1);
        EXPECT_EQ(k.coordsNormed[0], 0.0f);
        for (int j = 0; j < 5; ++j) {
            EXPECT_FLOAT_EQ(k.responses[j], e.responses[j]) << i << " layer " << j;
        }
    }
    // The layers and their selections stay, in layer pixels.
    ASSERT_EQ(detector.getLayers().size(), 3u);
    ASSERT_EQ(detector.getLayerKeypoints().size(), 3u);
    const float layerPositions[] = {65, 33, 17};
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_EQ(detector.getLayerKeypoints()[i].size(), 1u);
        EXPECT_EQ(detector.getLayerKeypoints()[i][0].coordsPixel[0], layerPositions[i]);
        EXPECT_EQ(detector.getLayers()[i]->getImage().width, 128 >> i);
        EXPECT_EQ(detector.getLayers()[i]->getLevel(), static_cast<int>(i));
    }

    // A uniform image: nothing, with or without smoothing; the last detection's layers go too.
    Image<unsigned char> uniform(128, 128, nullptr, FrameColorSpace::Grey);
    std::fill(uniform.data, uniform.data + 128 * 128, 140);
    for (bool smoothing : {false, true}) {
        detector.getKeypoints(uniform, keypoints, nullptr, smoothing);
        EXPECT_TRUE(keypoints.empty());
        EXPECT_EQ(detector.getLayers().size(), 3u);
        for (const auto& selected : detector.getLayerKeypoints()) {
            EXPECT_TRUE(selected.empty());
        }
    }
}

TEST(VendelKeypointDetector, OneLayerRecordsOnlyItsOwnResponse) {
    VendelKeypointDetector detector(configOf(1, 100));
    std::vector<InterestPoint> keypoints;
    detector.getKeypoints(quadrant(64, 32), keypoints);
    ASSERT_EQ(keypoints.size(), 1u);
    EXPECT_FLOAT_EQ(keypoints[0].responses[0], static_cast<float>(160000.0 / 37.0));
    for (int j = 1; j < 5; ++j) {
        EXPECT_EQ(keypoints[0].responses[j], 0.0f);
    }
}

// Smoothing: every level is smoothed before its layer runs; the kernel leaves a 2-pixel border,
// which keeps the level's own pixels.
TEST(VendelKeypointDetector, SmoothedLevelsKeepTheirBorder) {
    const Image<unsigned char> image = textured(96, 72, 3);
    VendelKeypointDetector detector(configOf(2, 200));
    std::vector<InterestPoint> keypoints;
    detector.getKeypoints(image, keypoints, nullptr, true);
    ASSERT_EQ(detector.getLayers().size(), 2u);

    Image<unsigned char> expected(96, 72, nullptr, FrameColorSpace::Grey);
    ASSERT_TRUE(cmp::ComputeEngine::get_instance().gaussian(image, expected));
    const Image<unsigned char>& level0 = detector.getLayers()[0]->getImage();
    ASSERT_EQ(level0.width, 96);
    int differences = 0;
    for (int y = 0; y < 72; ++y) {
        for (int x = 0; x < 96; ++x) {
            const bool border = x < 2 || y < 2 || x >= 94 || y >= 70;
            EXPECT_EQ(*level0.ptr(x, y), border ? *image.ptr(x, y) : *expected.ptr(x, y)) << x << " " << y;
            differences += *level0.ptr(x, y) != *image.ptr(x, y) ? 1 : 0;
        }
    }
    EXPECT_GT(differences, 1000);  // it was smoothed
    // Level 1: the smoothed level halved, then smoothed again.
    Image<unsigned char> half;
    Image<unsigned char>::scaleImage(level0, half, 48, 36);
    Image<unsigned char> expectedHalf(48, 36, half.data, FrameColorSpace::Grey);
    ASSERT_TRUE(cmp::ComputeEngine::get_instance().gaussian(half, expectedHalf));
    const Image<unsigned char>& level1 = detector.getLayers()[1]->getImage();
    ASSERT_EQ(level1.width, 48);
    ASSERT_EQ(level1.height, 36);
    EXPECT_TRUE(std::equal(level1.data, level1.data + 48 * 36, expectedHalf.data));
}

// The dataset builder's call on a textured frame: the budget and the grid hold, positions are
// full-resolution multiples of the layer's scale, no position is given twice, and every
// recorded response is what the layer answers on a look-up after the detection.
TEST(VendelKeypointDetector, TexturedFrame) {
    const Image<unsigned char> image = textured(320, 240, 8);
    const Image<unsigned char> untouched(320, 240, image.data, FrameColorSpace::Grey);
    VendelKeypointDetector detector(configOf(4, 8100));
    const VendelKeypointDetectorConfig config = datasetConfig(4, 512);
    std::vector<InterestPoint> keypoints;
    detector.getKeypoints(image, keypoints, &config, true);
    EXPECT_TRUE(std::equal(image.data, image.data + 320 * 240, untouched.data));

    ASSERT_GT(keypoints.size(), 200u);
    EXPECT_LE(keypoints.size(), 512u);
    ASSERT_EQ(detector.getLayerKeypoints().size(), 4u);
    std::map<std::pair<float, float>, int> firstLevel;
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& selected = detector.getLayerKeypoints()[i];
        EXPECT_LE(selected.size(), static_cast<std::size_t>(config.layerConfigs[i].maxKeypoints)) << i;
        EXPECT_FALSE(selected.empty()) << i;
        for (const InterestPoint& k : selected) {
            firstLevel.emplace(std::make_pair(k.coordsPixel[0] * (1 << i), k.coordsPixel[1] * (1 << i)),
                               static_cast<int>(i));
        }
    }
    std::map<std::pair<float, float>, int> seen;
    int previousLevel = 0;
    for (const InterestPoint& k : keypoints) {
        const int scale = 1 << k.level;
        EXPECT_GE(k.level, previousLevel);
        previousLevel = k.level;
        EXPECT_EQ(k.size, 7.0 * scale);
        EXPECT_EQ(std::fmod(k.coordsPixel[0], static_cast<float>(scale)), 0.0f);
        EXPECT_EQ(std::fmod(k.coordsPixel[1], static_cast<float>(scale)), 0.0f);
        const auto position = std::make_pair(k.coordsPixel[0], k.coordsPixel[1]);
        EXPECT_TRUE(seen.emplace(position, k.level).second) << "twice: " << position.first << " " << position.second;
        // Where several layers select a position, the lowest one gives the keypoint.
        EXPECT_EQ(firstLevel.at(position), k.level);
        EXPECT_GE(k.response, 14.0);
        for (int j = 0; j < 4; ++j) {
            const double expected =
                j == k.level ? k.response
                             : detector.getLayers()[static_cast<std::size_t>(j)]->lookupResponseAndRefine(
                                   static_cast<int>(k.coordsPixel[0]) / scale,
                                   static_cast<int>(k.coordsPixel[1]) / scale, k.level);
            EXPECT_EQ(k.responses[j], static_cast<float>(expected));
        }
        EXPECT_EQ(k.responses[4], 0.0f);
    }
    // Every selected keypoint of every layer is in the output unless a lower layer had its
    // position.
    EXPECT_EQ(seen.size(), firstLevel.size());
    EXPECT_EQ(keypoints.size(), firstLevel.size());
    // On this frame some positions are selected on two layers.
    std::size_t selected = 0;
    for (const auto& layer : detector.getLayerKeypoints()) {
        selected += layer.size();
    }
    EXPECT_LT(keypoints.size(), selected);
}

TEST(VendelKeypointDetector, InputViews) {
    const Image<unsigned char> image = textured(160, 120, 6);
    VendelKeypointDetector detector(configOf(3, 300));
    std::vector<InterestPoint> packed;
    detector.getKeypoints(image, packed);
    ASSERT_FALSE(packed.empty());

    // The same pixels in rows of 200: the same keypoints.
    std::vector<unsigned char> rows(200 * 120, 255);
    for (int y = 0; y < 120; ++y) {
        std::copy(image.ptr(0, y), image.ptr(0, y) + 160, rows.data() + 200 * y);
    }
    WrappedLayer<unsigned char> block(200, 120, rows.data(), FrameColorSpace::Grey);
    const SubImage<unsigned char> view(block, 0, 0, 160, 120);
    std::vector<InterestPoint> padded;
    detector.getKeypoints(view, padded);
    ASSERT_EQ(padded.size(), packed.size());
    for (std::size_t i = 0; i < packed.size(); ++i) {
        EXPECT_EQ(padded[i].coordsPixel, packed[i].coordsPixel);
        EXPECT_EQ(padded[i].response, packed[i].response);
    }

    // Three channels, or no pixels: nothing.
    std::vector<unsigned char> rgb(160 * 120 * 3, 80);
    detector.getKeypoints(WrappedLayer<unsigned char>(160, 120, rgb.data(), FrameColorSpace::RGB), padded);
    EXPECT_TRUE(padded.empty());
    EXPECT_TRUE(detector.getLayers().empty());
    detector.getKeypoints(Image<unsigned char>(), padded);
    EXPECT_TRUE(padded.empty());

    // A configuration with fewer layer configurations than layers runs those it has.
    VendelKeypointDetectorConfig twoOfFour = configOf(3, 300);
    twoOfFour.updateLayerConfigsFromBaseConfig(VendelKeypointDetectorLayerConfig());
    twoOfFour.numLayers = 4;
    twoOfFour.layerConfigs.resize(2);
    detector.getKeypoints(image, padded, &twoOfFour);
    EXPECT_EQ(detector.getLayers().size(), 2u);
    for (const InterestPoint& k : padded) {
        EXPECT_LT(k.level, 2);
        EXPECT_EQ(k.responses[2], 0.0f);
    }
}

// Odd sizes are halved by the image library's resampling (initialised here, as by the SDK);
// levels shrink to nothing without harm.
TEST(VendelKeypointDetector, OddAndTinyImages) {
    ovrix::common_code::InitializeFreeImageIfNeeded();
    VendelKeypointDetector detector(configOf(3, 300));
    std::vector<InterestPoint> keypoints;
    detector.getKeypoints(textured(101, 77, 2), keypoints, nullptr, true);
    EXPECT_FALSE(keypoints.empty());
    const int widths[] = {101, 50, 25};
    const int heights[] = {77, 38, 19};
    ASSERT_EQ(detector.getLayers().size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(detector.getLayers()[i]->getImage().width, widths[i]);
        EXPECT_EQ(detector.getLayers()[i]->getImage().height, heights[i]);
    }
    VendelKeypointDetector deep(configOf(5, 300));
    for (bool smoothing : {false, true}) {
        deep.getKeypoints(quadrant(6, 3), keypoints, nullptr, smoothing);
        EXPECT_TRUE(keypoints.empty());
        ASSERT_EQ(deep.getLayers().size(), 5u);
        EXPECT_EQ(deep.getLayers()[4]->getImage().width, 0);
    }
    ovrix::common_code::DeInitialiseFreeImageIfNeeded();
}

}  // namespace
}  // namespace keldra
