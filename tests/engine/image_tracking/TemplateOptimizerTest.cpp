#include "engine/image_tracking/TemplateOptimizer.h"
#include "tests/engine/image_tracking/support/TemplateScene.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <TooN/so3.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace keldra::test {
namespace {

using Matrix3 = TemplateOptimizer::Matrix3;
using Matrix6 = TemplateOptimizer::Matrix6;
using Vector6 = TemplateOptimizer::Vector6;
using JacobianRow = TemplateOptimizer::JacobianRow;
using Gradients = Layer<std::array<float, 2>>;
using Image8 = Image<unsigned char>;

Image<float> floatImage(int width, int height, float value) {
    Image<float> image(width, height, nullptr, FrameColorSpace::Grey);
    std::fill_n(image.data, static_cast<std::size_t>(width) * height, value);
    return image;
}

Image8 filled(int width, int height, unsigned char value) {
    Image8 image(width, height, nullptr, FrameColorSpace::Grey);
    std::fill_n(image.data, static_cast<std::size_t>(width) * height, value);
    return image;
}

// Photometric maps that leave values as they are: means 0, scales 1.
void setIdentityMaps(TemplateOptimizer& optimizer, int width, int height) {
    optimizer.imageMeanMap = floatImage(width, height, 0.0f);
    optimizer.templateMeanMap = floatImage(width, height, 0.0f);
    optimizer.imageScaleMap = floatImage(width, height, 1.0f);
    optimizer.templateScaleMap = floatImage(width, height, 1.0f);
}

Matrix3 matrix(float h00, float h01, float h02, float h10, float h11, float h12, float h20, float h21, float h22) {
    return TooN::Data(h00, h01, h02, h10, h11, h12, h20, h21, h22);
}

// The pose after the increment delta (translation, then rotation) in the template frame.
TooN::SE3<float> stepped(const TooN::SE3<float>& pose, const Vector6& delta) {
    return pose * TooN::SE3<float>(TooN::SO3<float>::exp(delta.slice<3, 3>()), delta.slice<0, 3>());
}

TEST(TemplateOptimizer, StartsWithTheDefaultsAndResetDropsMapsAndResults) {
    TemplateOptimizer optimizer;
    const TemplateOptimizer::Config& config = optimizer.config;
    EXPECT_EQ(config.estimatorType, EstimatorType::NoLoss);
    EXPECT_EQ(config.sigmaFactor, 1.4826f);
    EXPECT_EQ(config.maxIterations, 10);
    EXPECT_EQ(config.minGlobalNcc, 0.7);
    EXPECT_EQ(config.minCellNcc, 0.7);
    EXPECT_FALSE(config.useCameraIntrinsics);
    EXPECT_EQ(config.initialRadius, 100.0);
    EXPECT_EQ(config.occlusionThreshold, 0.8f);
    EXPECT_FALSE(config.useColorInvariantLevel);

    EXPECT_TRUE(optimizer.templateImage.imagePyramid.levels.empty());
    EXPECT_EQ(optimizer.pose.get_rotation().get_matrix(), (TooN::Matrix<3, 3, float>(TooN::Identity)));
    EXPECT_EQ(optimizer.pose.get_translation(), (TooN::Vector<3, float>(TooN::Zeros)));
    EXPECT_EQ(optimizer.imageScale, 1.0f);
    EXPECT_EQ(optimizer.templateScale, 1.0f);
    EXPECT_EQ(optimizer.imageCenter, 0.0f);
    EXPECT_EQ(optimizer.templateCenter, 0.0f);
    EXPECT_EQ(optimizer.occlusionMap.width, 0);
    EXPECT_EQ(optimizer.imageMeanMap.width, 0);
    EXPECT_EQ(optimizer.levelWidth, 0);
    EXPECT_EQ(optimizer.acceptedSteps, 0);
    EXPECT_EQ(optimizer.occludedFraction, 0.0f);

    optimizer.occlusionMap = Image<int>(8, 6, nullptr, FrameColorSpace::Grey);
    setIdentityMaps(optimizer, 8, 6);
    optimizer.occludedFraction = 0.5f;
    optimizer.acceptedSteps = 3;
    optimizer.finalCost = 12.0f;
    optimizer.reset();
    for (const BaseLayer<float>* map : {static_cast<const BaseLayer<float>*>(&optimizer.imageMeanMap),
                                        static_cast<const BaseLayer<float>*>(&optimizer.templateMeanMap),
                                        static_cast<const BaseLayer<float>*>(&optimizer.imageScaleMap),
                                        static_cast<const BaseLayer<float>*>(&optimizer.templateScaleMap)}) {
        EXPECT_EQ(map->width, 0);
        EXPECT_EQ(map->height, 0);
        EXPECT_EQ(map->colorSpace, FrameColorSpace::Grey);
    }
    EXPECT_EQ(optimizer.occlusionMap.width, 0);
    EXPECT_EQ(optimizer.occlusionMap.height, 0);
    EXPECT_EQ(optimizer.occludedFraction, 0.0f);
    EXPECT_EQ(optimizer.acceptedSteps, 0);
    EXPECT_EQ(optimizer.finalCost, 0.0f);
}

TEST(TemplateOptimizer, PlaneGeometrySpansTheLongerSideFromMinusToPlusHalf) {
    CameraModel_<float> camera;
    camera.setupCameraWithParams(80, 64, {64.0f, 60.0f, 40.0f, 32.0f}, DistortionMode::None);
    struct Case {
        int width;
        int height;
        Matrix3 planeFromTemplate;
    };
    const std::vector<Case> cases = {
        {64, 48, matrix(1.0f / 64, 0, -0.5f, 0, 1.0f / 64, -0.375f, 0, 0, 1)},
        {24, 32, matrix(1.0f / 32, 0, -0.375f, 0, 1.0f / 32, -0.5f, 0, 0, 1)},
        {33, 33, matrix(1.0f / 33, 0, -0.5f, 0, 1.0f / 33, -0.5f, 0, 0, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        TemplateOptimizer optimizer;
        optimizer.setUpPlaneGeometry(c.width, c.height, camera);
        EXPECT_EQ(optimizer.levelWidth, c.width);
        EXPECT_EQ(optimizer.levelHeight, c.height);
        const float m = static_cast<float>(std::max(c.width, c.height));
        EXPECT_EQ(optimizer.templateFromPlane, matrix(m, 0, c.width / 2.0f, 0, m, c.height / 2.0f, 0, 0, 1));
        EXPECT_EQ(optimizer.planeFromTemplate, c.planeFromTemplate);
    }
    // With the camera's intrinsics the template pixels are normalised by the pixel matrix; the
    // Jacobians' plane coordinates stay those of the size.
    TemplateOptimizer optimizer;
    optimizer.config.useCameraIntrinsics = true;
    optimizer.setUpPlaneGeometry(64, 48, camera);
    const Matrix3 identity = optimizer.planeFromTemplate * camera.spaceConversionMatrix;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            EXPECT_NEAR(identity(i, j), i == j ? 1.0f : 0.0f, 1e-6f);
        }
    }
    EXPECT_EQ(optimizer.templateFromPlane, matrix(64, 0, 32, 0, 64, 24, 0, 0, 1));
}

// warpOpt on the ramp I = X + Y, which bilinear sampling reproduces exactly.
class WarpOpt : public ::testing::Test {
protected:
    static Image8 ramp(int width, int height) {
        return patternImage(width, height, [](float x, float y) { return x + y; });
    }

    // A template of the size with a mask that keeps every pixel.
    void warp(int width, int height, const Matrix3& homography, int sourceWidth, const Image8& frame) {
        warped = floatImage(width, height, 0.0f);
        templ = filled(width, height, 50);
        result = optimizer.warpOpt(warped, frame, templ, filled(width, height, 255), homography, sourceWidth);
    }

    float at(int x, int y) const { return *warped.ptr(x, y); }

    TemplateOptimizer optimizer;
    Image<float> warped;
    Image8 templ;
    bool result = false;
};

// A template narrower than its source is sampled at the centres of the source pixels it was
// reduced from: (x + ox, y + oy) through H, less (ox, oy).
TEST_F(WarpOpt, OffsetsSampleTheReducedPixelCentres) {
    const Image8 frame = ramp(128, 128);
    const Matrix3 stretch = matrix(2, 0, 0, 0, 3, 0, 0, 0, 1);
    struct Case {
        int width;
        int height;
        int sourceWidth;
        float offsetX;
        float offsetY;
    };
    const std::vector<Case> cases = {
        {32, 24, 256, 0.5f, 0.375f},
        {24, 32, 256, 0.375f, 0.5f},
        {32, 24, 32, 0.0f, 0.0f},
        {32, 24, 0, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " of " << c.sourceWidth);
        warp(c.width, c.height, stretch, c.sourceWidth, frame);
        ASSERT_TRUE(result);
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                // X = 2 (x + ox) - ox, Y = 3 (y + oy) - oy.
                const float expected = 2.0f * x + c.offsetX + 3.0f * y + 2.0f * c.offsetY;
                ASSERT_FLOAT_EQ(at(x, y), expected) << x << ", " << y;
            }
        }
    }
}

// A sample needs its 2 x 2 neighbourhood inside the frame: X + 1 = width is one column too far.
TEST_F(WarpOpt, SamplesOnlyWhereTheNeighbourhoodIsInside) {
    const Image8 frame = ramp(40, 30);
    const Matrix3 shift = matrix(1, 0, 32, 0, 1, 22.5f, 0, 0, 1);
    warp(8, 8, shift, 0, frame);
    ASSERT_TRUE(result);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            const bool inside = x + 32 + 1 < 40 && y + 22.5f + 1 < 30;
            if (inside) {
                EXPECT_FLOAT_EQ(at(x, y), x + 32 + y + 22.5f) << x << ", " << y;
            } else {
                EXPECT_EQ(at(x, y), TemplateOptimizer::kInvalidSample) << x << ", " << y;
            }
        }
    }
    // Left of the frame: X = -0.25 has no sample, X = 0 has.
    warp(4, 4, matrix(1, 0, -0.25f, 0, 1, 0, 0, 0, 1), 0, frame);
    EXPECT_EQ(at(0, 0), TemplateOptimizer::kInvalidSample);
    EXPECT_FLOAT_EQ(at(1, 0), 0.75f);
    warp(4, 4, matrix(1, 0, -1.0f, 0, 1, 0, 0, 0, 1), 0, frame);
    EXPECT_EQ(at(0, 0), TemplateOptimizer::kInvalidSample);
    EXPECT_EQ(at(1, 0), 0.0f);
}

// The mask and the occlusion map exclude pixels; the occlusion map only when it has the
// template's size (a fresh optimiser's map is 0 x 0).
TEST_F(WarpOpt, MaskAndOcclusionMapExcludePixels) {
    const Image8 frame = ramp(64, 64);
    const Matrix3 shift = matrix(1, 0, 10, 0, 1, 10, 0, 0, 1);
    struct Case {
        std::string name;
        Image<int> occlusion;
        bool excludes;
    };
    Image<int> occluded(32, 24, nullptr, FrameColorSpace::Grey);
    *occluded.ptr(5, 7) = 1;
    Image<int> otherSize(16, 12, nullptr, FrameColorSpace::Grey);
    std::fill_n(otherSize.data, 16 * 12, 1);
    const std::vector<Case> cases = {{"empty", Image<int>(), false},
                                     {"template size", occluded, true},
                                     {"other size", otherSize, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        optimizer.occlusionMap = c.occlusion;
        Image8 mask = filled(32, 24, 255);
        *mask.ptr(20, 3) = 0;
        warped = floatImage(32, 24, 0.0f);
        ASSERT_TRUE(optimizer.warpOpt(warped, frame, filled(32, 24, 9), mask, shift, 0));
        EXPECT_EQ(at(20, 3), TemplateOptimizer::kInvalidSample);
        EXPECT_EQ(at(5, 7) == TemplateOptimizer::kInvalidSample, c.excludes);
        EXPECT_FLOAT_EQ(at(6, 7), 6 + 10 + 7 + 10);
    }
}

// Median rank n/2 and quartile ranks trunc(n/4), trunc(3n/4), of the sampled values and of
// the template values at the same pixels; with photometric maps of the template's size, scale 1
// and centre 0. Fewer than 2 samples change nothing.
TEST_F(WarpOpt, NormalisesByMedianAndInterquartileRange) {
    // Eight samples of a 4 x 2 template: frame values 0, 10, ..., 70 in shuffled places.
    const unsigned char framePixels[6 * 4] = {30, 70, 0,  50, 0, 0,  //
                                              10, 60, 20, 40, 0, 0,  //
                                              0,  0,  0,  0,  0, 0,  //
                                              0,  0,  0,  0,  0, 0};
    const Image8 frame(6, 4, framePixels, FrameColorSpace::Grey);
    const unsigned char templatePixels[8] = {7, 1, 5, 3, 8, 2, 6, 4};
    const Image8 templ8(4, 2, templatePixels, FrameColorSpace::Grey);
    const Matrix3 identity = matrix(1, 0, 0, 0, 1, 0, 0, 0, 1);
    warped = floatImage(4, 2, 0.0f);
    ASSERT_TRUE(optimizer.warpOpt(warped, frame, templ8, Image8(), identity, 0));
    // Sorted 0 ... 70: rank 4 = 40, rank 6 = 60, rank 2 = 20; template 1 ... 8: 5, 7, 3.
    EXPECT_EQ(optimizer.imageCenter, 40.0f);
    EXPECT_EQ(optimizer.imageScale, 1.0f / 40.0f);
    EXPECT_EQ(optimizer.templateCenter, 5.0f);
    EXPECT_EQ(optimizer.templateScale, 1.0f / 4.0f);

    // Maps of another size are no maps.
    setIdentityMaps(optimizer, 5, 2);
    ASSERT_TRUE(optimizer.warpOpt(warped, frame, templ8, Image8(), identity, 0));
    EXPECT_EQ(optimizer.imageCenter, 40.0f);
    setIdentityMaps(optimizer, 4, 2);
    ASSERT_TRUE(optimizer.warpOpt(warped, frame, templ8, Image8(), identity, 0));
    EXPECT_EQ(optimizer.imageScale, 1.0f);
    EXPECT_EQ(optimizer.templateScale, 1.0f);
    EXPECT_EQ(optimizer.imageCenter, 0.0f);
    EXPECT_EQ(optimizer.templateCenter, 0.0f);

    // One sample: false, the normalisation kept.
    optimizer.reset();
    optimizer.imageCenter = 3.0f;
    optimizer.imageScale = 0.5f;
    Image8 single = filled(4, 2, 0);
    *single.ptr(2, 1) = 255;
    EXPECT_FALSE(optimizer.warpOpt(warped, frame, templ8, single, identity, 0));
    EXPECT_EQ(at(2, 1), 20.0f);
    EXPECT_EQ(optimizer.imageCenter, 3.0f);
    EXPECT_EQ(optimizer.imageScale, 0.5f);
}

// Sampled values are fractional and crowd into few grey levels; the median and quartiles are
// still exactly those of the sorted samples.
TEST_F(WarpOpt, MedianAndQuartilesEqualThoseOfTheSortedSamples) {
    const Image8 frame = patternImage(120, 90, [](float x, float y) { return 100.0f + 0.3f * x - 0.2f * y; });
    const Matrix3 rotated = matrix(0.9f, -0.31f, 30.2f, 0.27f, 0.93f, 20.6f, 0.0004f, -0.0003f, 1.0f);
    for (const auto& [width, height] : std::vector<std::pair<int, int>>{{7, 5}, {32, 24}, {61, 47}}) {
        SCOPED_TRACE(width);
        warp(width, height, rotated, 0, frame);
        ASSERT_TRUE(result);
        std::vector<float> samples;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                if (at(x, y) != TemplateOptimizer::kInvalidSample) {
                    samples.push_back(at(x, y));
                }
            }
        }
        ASSERT_EQ(samples.size(), static_cast<std::size_t>(width) * height);
        std::sort(samples.begin(), samples.end());
        const std::size_t n = samples.size();
        EXPECT_EQ(optimizer.imageCenter, samples[n / 2]);
        EXPECT_EQ(optimizer.imageScale, 1.0f / (samples[n * 3 / 4] - samples[n / 4]));
    }
}

// A template pixel at or behind the camera (q2 <= 0), or at a position that is not finite, has
// no sample. Corners that map into the frame only because they lie behind the camera do not
// take the fast path: the pixels between them would land far outside.
TEST_F(WarpOpt, NoSampleBehindTheCameraOrAtNonFinitePositions) {
    const Image8 frame = ramp(100, 100);
    // q2 = x - 3.5: negative for x <= 3. X = 10 + 14 / (x - 3.5) and Y = 10 at every pixel, so
    // all four corners (X = 6 and 14) lie inside, mirrored on the left.
    const Matrix3 mirrored = matrix(10, 0, -21, 10, 0, -35, 1, 0, -3.5f);
    warp(8, 4, mirrored, 0, frame);
    ASSERT_TRUE(result);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 8; ++x) {
            if (x <= 3) {
                EXPECT_EQ(at(x, y), TemplateOptimizer::kInvalidSample) << x;
            } else {
                EXPECT_NEAR(at(x, y), 10.0f + 14.0f / (x - 3.5f) + 10.0f, 1e-4f) << x;
            }
        }
    }
    // Every pixel behind the camera: the mirror image of a homography well inside the frame.
    warp(8, 4, matrix(-1, 0, -20, 0, -1, -20, 0, 0, -1), 0, frame);
    EXPECT_FALSE(result);
    EXPECT_EQ(at(3, 2), TemplateOptimizer::kInvalidSample);

    const float nan = std::nanf("");
    for (const Matrix3& broken : {matrix(nan, 0, 20, 0, 1, 20, 0, 0, 1), matrix(1, 0, 20, 0, 1, 20, 0, 0, 0)}) {
        warp(8, 4, broken, 0, frame);
        EXPECT_FALSE(result);
        EXPECT_EQ(at(0, 0), TemplateOptimizer::kInvalidSample);
    }
}

// The exact fixture: a 64 x 48 ramp template x + 2y + 20 inside an 80 x 64 frame, shifted by
// 8 pixels both ways, seen by a camera of focal length 64 with its principal point at
// (40, 32) from the identity pose; the template pixel (x, y) lands on frame pixel
// (x + 8, y + 8). Unit photometric maps unless a test drops them.
struct ExactScene {
    static constexpr int kWidth = 64;
    static constexpr int kHeight = 48;

    ExactScene() {
        camera.setupCameraWithParams(80, 64, {64.0f, 64.0f, 40.0f, 32.0f}, DistortionMode::None);
        optimizer.setUpPlaneGeometry(kWidth, kHeight, camera);
        setIdentityMaps(optimizer, kWidth, kHeight);
        setTemplate([](int x, int y) { return x + 2 * y + 20; });
        mask = filled(kWidth, kHeight, 255);
        inverseVariances.assign(static_cast<std::size_t>(kWidth) * kHeight, 1.0f);
    }

    // The template's values and central-difference gradients, and the frame that shows it
    // shifted, brighter by `brighter` (x, y) at template pixel (x, y).
    template <typename Values>
    void setTemplate(Values values, int (*brighter)(int, int) = [](int, int) { return 0; }) {
        templ = Image8(kWidth, kHeight, nullptr, FrameColorSpace::Grey);
        frame = Image8(80, 64, nullptr, FrameColorSpace::Grey);
        gradients = Gradients(kWidth, kHeight, nullptr, FrameColorSpace::Grey);
        const auto value = [&](int x, int y) {
            return values(std::clamp(x, 0, kWidth - 1), std::clamp(y, 0, kHeight - 1));
        };
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 80; ++x) {
                *frame.ptr(x, y) = static_cast<unsigned char>(value(x - 8, y - 8) + brighter(x - 8, y - 8));
            }
        }
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                *templ.ptr(x, y) = static_cast<unsigned char>(value(x, y));
                *gradients.ptr(x, y) = {static_cast<float>(value(x + 1, y) - value(x - 1, y)),
                                        static_cast<float>(value(x, y + 1) - value(x, y - 1))};
            }
        }
    }

    bool evaluate() {
        return optimizer.getSystem(camera, frame, templ, gradients, mask, inverseVariances, buffers.residuals,
                                   buffers.jacobians, buffers.weighted, cost, b, H);
    }

    const JacobianRow& jacobianAt(int x, int y) const {
        return buffers.jacobians[static_cast<std::size_t>(y) * kWidth + x];
    }

    CameraModel_<float> camera;
    TemplateOptimizer optimizer;
    Image8 templ;
    Image8 frame;
    Gradients gradients;
    Image8 mask;
    std::vector<float> inverseVariances;
    RunBuffers buffers{kWidth, kHeight};
    float cost = 0.0f;
    Vector6 b = TooN::Zeros;
    Matrix6 H = TooN::Zeros;
};

class PhotometricSystem : public ::testing::Test, protected ExactScene {};

TEST_F(PhotometricSystem, ExactFixtureResidualsAndJacobians) {
    ASSERT_TRUE(evaluate());
    // The template without its outermost rows and columns, every residual 0.
    EXPECT_EQ(buffers.validCount(), 62 * 46);
    EXPECT_EQ(cost, 0.0f);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const float r = buffers.residuals[static_cast<std::size_t>(y) * kWidth + x];
            const bool border = x == 0 || y == 0 || x == kWidth - 1 || y == kHeight - 1;
            EXPECT_EQ(r, border ? FLT_MAX : 0.0f) << x << ", " << y;
        }
    }
    const JacobianRow expected = {64.0f, 128.0f, -20.0f, -129.875f, 66.5f, 10.0f};
    for (std::size_t k = 0; k < 6; ++k) {
        EXPECT_FLOAT_EQ(jacobianAt(40, 30)[k], expected[k]) << "column " << k;
    }

    // A masked pixel has no sample: it and its four neighbours lose their residuals.
    *mask.ptr(20, 20) = 0;
    ASSERT_TRUE(evaluate());
    EXPECT_EQ(buffers.validCount(), 62 * 46 - 5);
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{20, 20}, {19, 20}, {21, 20}, {20, 19}, {20, 21}}) {
        EXPECT_EQ(buffers.residuals[static_cast<std::size_t>(y) * kWidth + x], FLT_MAX) << x << ", " << y;
    }
}

// A frame brighter by 1 + x mod 3: residuals -1, -2, -3 by column; with plain least squares
// the cost is half their squares' sum, b = sum r J and H = sum J J^T, symmetric.
TEST_F(PhotometricSystem, CostAndNormalEquationsOfPlainLeastSquares) {
    setTemplate([](int x, int y) { return x + 2 * y + 20; }, [](int x, int) { return 1 + x % 3; });
    ASSERT_TRUE(evaluate());
    EXPECT_EQ(cost, 6739.0f);
    double expectedB[6] = {};
    double expectedH[6][6] = {};
    for (std::size_t i = 0; i < buffers.residuals.size(); ++i) {
        const float r = buffers.residuals[i];
        if (r == FLT_MAX) {
            continue;
        }
        const JacobianRow& J = buffers.jacobians[i];
        for (std::size_t j = 0; j < 6; ++j) {
            expectedB[j] += double(r) * J[j];
            for (std::size_t k = 0; k < 6; ++k) {
                expectedH[j][k] += double(J[j]) * J[k];
            }
        }
    }
    for (int j = 0; j < 6; ++j) {
        EXPECT_NEAR(b[j], expectedB[j], 1e-4 * std::abs(expectedB[j]) + 1e-3) << j;
        for (int k = 0; k < 6; ++k) {
            EXPECT_NEAR(H(j, k), expectedH[j][k], 1e-4 * std::abs(expectedH[j][k]) + 1e-3) << j << ", " << k;
            EXPECT_EQ(H(j, k), H(k, j));
        }
    }
}

// More than 9 valid pixels make a system; 9 are refused without touching b and H.
TEST_F(PhotometricSystem, TenValidPixelsMakeASystemNineDoNot) {
    for (const int valid : {10, 9}) {
        SCOPED_TRACE(valid);
        // Rows 9 to 11, columns 0 to valid + 1: the pixels of row 10 from column 1 to `valid`
        // have all four neighbours.
        mask = filled(kWidth, kHeight, 0);
        for (int y = 9; y <= 11; ++y) {
            std::fill_n(mask.ptr(0, y), valid + 2, 255);
        }
        b = TooN::Ones;
        H = TooN::Ones;
        buffers = RunBuffers(kWidth, kHeight);
        const bool made = evaluate();
        EXPECT_EQ(buffers.validCount(), valid);
        EXPECT_EQ(made, valid == 10);
        if (!made) {
            EXPECT_EQ(cost, FLT_MAX);
            EXPECT_EQ(b, (Vector6(TooN::Ones)));
            EXPECT_EQ(H, (Matrix6(TooN::Ones)));
        }
    }
}

// Without maps the warp normalises by median and interquartile range, and values whose
// normalised size reaches 1 are left out: columns 100 + x up to x = 55, then 250, give centre
// 132 and scale 1/32 and keep the columns 1 to 55.
TEST_F(PhotometricSystem, GlobalNormalisationLeavesOutFarValues) {
    optimizer.reset();
    setTemplate([](int x, int) { return x <= 55 ? 100 + x : 250; });
    ASSERT_TRUE(evaluate());
    EXPECT_EQ(optimizer.imageCenter, 132.0f);
    EXPECT_EQ(optimizer.imageScale, 1.0f / 32.0f);
    EXPECT_EQ(optimizer.templateCenter, 132.0f);
    EXPECT_EQ(optimizer.templateScale, 1.0f / 32.0f);
    EXPECT_EQ(buffers.validCount(), 55 * 46);
    EXPECT_EQ(buffers.residuals[20 * kWidth + 56], FLT_MAX);
    EXPECT_EQ(buffers.residuals[20 * kWidth + 55], 0.0f);
    // Gradients are scaled like the values: 0.25 m (2 / 32 + 2 / 32) = 2.
    EXPECT_FLOAT_EQ(jacobianAt(30, 20)[0], 2.0f);

    // No spread at all: the scale is infinite, no value is near the middle, no system.
    setTemplate([](int, int) { return 90; });
    EXPECT_FALSE(evaluate());
    EXPECT_EQ(buffers.validCount(), 0);
    EXPECT_EQ(cost, FLT_MAX);
}

// Inputs that do not fit the level are refused, never read past; so is a pose that is not
// finite, which samples nothing.
TEST_F(PhotometricSystem, RefusesWhatItCannotEvaluate) {
    struct Case {
        std::string name;
        std::function<void(ExactScene&)> spoil;
    };
    const std::vector<Case> cases = {
        {"template", [](ExactScene& s) { s.templ = filled(kWidth - 1, kHeight, 1); }},
        {"gradients",
         [](ExactScene& s) { s.gradients = Gradients(kWidth, kHeight - 1, nullptr, FrameColorSpace::Grey); }},
        {"inverse variances", [](ExactScene& s) { s.inverseVariances.pop_back(); }},
        {"residuals", [](ExactScene& s) { s.buffers.residuals.pop_back(); }},
        {"jacobians", [](ExactScene& s) { s.buffers.jacobians.resize(10); }},
        {"weighted", [](ExactScene& s) { s.buffers.weighted.clear(); }},
        {"empty frame", [](ExactScene& s) { s.frame = Image8(); }},
        {"pose not finite",
         [](ExactScene& s) {
             s.optimizer.pose = TooN::SE3<float>(TooN::makeVector(0.0f, 0.0f, 0.0f, std::nanf(""), 0.0f, 0.0f));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExactScene system;
        ASSERT_TRUE(system.evaluate());
        c.spoil(system);
        system.b = TooN::Ones;
        EXPECT_FALSE(system.evaluate());
        EXPECT_EQ(system.cost, FLT_MAX);
        EXPECT_EQ(system.b, (Vector6(TooN::Ones)));
    }
}

// Once the level size has been seen, an evaluation allocates nothing, with or without maps.
TEST_F(PhotometricSystem, WarmEvaluationAllocatesNothing) {
    for (const bool maps : {true, false}) {
        SCOPED_TRACE(maps);
        if (!maps) {
            optimizer.reset();
        }
        ASSERT_TRUE(evaluate());
        long allocations = 0;
        {
            ovrix::test::AllocationCounter counter;
            evaluate();
            allocations = counter.count();
        }
        EXPECT_EQ(allocations, 0);
    }
}

TEST(TemplateOptimizer, SquaredRobustScaleByKind) {
    // Ten valid values, median (rank 5) 36: sqrt 6, small-sample correction 1 + 5/14; two
    // invalid entries rank last.
    const std::vector<float> values = {49, 4, FLT_MAX, 81, 1, 100, 16, 36, FLT_MAX, 9, 64, 25};
    const double corrected = 6.0 * (1.0 + 5.0 / 14.0);
    struct Case {
        EstimatorType kind;
        double constant;  // 0: not the median rule
        float other;      // the result otherwise
    };
    const std::vector<Case> cases = {
        {EstimatorType::Huber, 1.345, 0},           {EstimatorType::PseudoHuber, 1.345, 0},
        {EstimatorType::Cauchy, 4.6851, 0},         {EstimatorType::Tukey, 4.6851, 0},
        {EstimatorType::RootMeanSquare, 0, 38.5f},  {EstimatorType::NoLoss, 0, 1.0f},
        {static_cast<EstimatorType>(9), 0, 1.0f},
    };
    for (const float factor : {1.0f, 1.4826f}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << static_cast<int>(c.kind) << " factor " << factor);
            TemplateOptimizer optimizer;
            optimizer.config.estimatorType = c.kind;
            optimizer.config.sigmaFactor = factor;
            std::vector<float> reordered = values;
            const float scale = optimizer.calculateSigma(reordered, 10);
            const double s = corrected * factor * c.constant;
            EXPECT_FLOAT_EQ(scale, c.constant != 0 ? static_cast<float>(s * s) : c.other);
        }
    }
    // Over half the residuals exactly 0: scale 0.
    TemplateOptimizer optimizer;
    optimizer.config.estimatorType = EstimatorType::Tukey;
    std::vector<float> mostlyZero = {0, 0, 0, 0, 0, 0, 3, 4, 5, 6};
    EXPECT_EQ(optimizer.calculateSigma(mostlyZero, 10), 0.0f);
}

// One residual r = 2 with Jacobian row (1, ..., 6) in a 3 x 3 level (only its centre pixel is
// visited): H = w J J^T, b = w r J, cost rho / 2.
class RobustWeights : public ::testing::Test {
protected:
    RobustWeights() {
        optimizer.levelWidth = 3;
        optimizer.levelHeight = 3;
        residuals[4] = 2.0f;
        jacobians[4] = {1, 2, 3, 4, 5, 6};
    }

    float accumulate(EstimatorType kind, float e, float k) {
        optimizer.config.estimatorType = kind;
        weighted[4] = e;
        b = TooN::Zeros;
        H = TooN::Zeros;
        return optimizer.calculateWeightsAndSetupEquationSystemOpt(residuals, jacobians, weighted, 1, k, b, H);
    }

    TemplateOptimizer optimizer;
    std::vector<float> residuals = std::vector<float>(9, FLT_MAX);
    std::vector<float> weighted = std::vector<float>(9, FLT_MAX);
    std::vector<JacobianRow> jacobians = std::vector<JacobianRow>(9, JacobianRow{});
    Vector6 b;
    Matrix6 H;
};

TEST_F(RobustWeights, WeightAndCostByKind) {
    struct Case {
        EstimatorType kind;
        float e;
        float k;
        double weight;
        double rho;
    };
    const double root10 = std::sqrt(10.0);
    const std::vector<Case> cases = {
        {EstimatorType::Huber, 4, 10, 1.0, 4.0},
        {EstimatorType::Huber, 100, 10, root10 / 10.0, 2.0 * root10 * 10.0 - 10.0},
        {EstimatorType::Cauchy, 4, 10, 1.0 / 1.4, 10.0 * std::log(1.4)},
        {EstimatorType::Cauchy, 100, 10, 1.0 / 11.0, 10.0 * std::log(11.0)},
        {EstimatorType::Tukey, 4, 10, 0.36, 10.0 / 3.0 * (1.0 - 0.216)},
        {EstimatorType::RootMeanSquare, 4, 10, 1.0, 4.0},
        {EstimatorType::RootMeanSquare, 100, 10, 1.0, 100.0},
        {EstimatorType::PseudoHuber, 4, 10, 1.0 / std::sqrt(1.4), 20.0 * (std::sqrt(1.4) - 1.0)},
        {EstimatorType::PseudoHuber, 100, 10, 1.0 / std::sqrt(11.0), 20.0 * (std::sqrt(11.0) - 1.0)},
        {EstimatorType::NoLoss, 100, 10, 1.0, 100.0},
        // A weight below the smallest normal float is raised to it.
        {EstimatorType::Cauchy, 1e38f, 1, FLT_MIN, std::log(1e38 + 1.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.kind) << " e " << c.e);
        const float cost = accumulate(c.kind, c.e, c.k);
        EXPECT_NEAR(cost, c.rho / 2.0, 1e-5 * c.rho);
        EXPECT_FLOAT_EQ(H(0, 0), static_cast<float>(c.weight));
        EXPECT_FLOAT_EQ(H(5, 5), static_cast<float>(36.0 * c.weight));
        EXPECT_FLOAT_EQ(H(5, 0), H(0, 5));
        EXPECT_FLOAT_EQ(H(2, 3), static_cast<float>(12.0 * c.weight));
        EXPECT_FLOAT_EQ(b[4], static_cast<float>(10.0 * c.weight));
    }
}

// Tukey: at e = k the weight is 0, beyond it the residual only adds k/3 to the cost sum.
TEST_F(RobustWeights, TukeyAtAndBeyondTheScaleAddsOnlyCost) {
    for (const float e : {10.0f, 100.0f}) {
        SCOPED_TRACE(e);
        const float cost = accumulate(EstimatorType::Tukey, e, 10.0f);
        EXPECT_FLOAT_EQ(cost, 10.0f / 3.0f / 2.0f);
        EXPECT_EQ(H, (Matrix6(TooN::Zeros)));
        EXPECT_EQ(b, (Vector6(TooN::Zeros)));
    }
}

// A zero scale takes the limits: a zero residual weighs 1, any other the kind's least weight,
// both at no cost, and nothing becomes NaN.
TEST_F(RobustWeights, ZeroScaleTakesTheLimits) {
    const std::vector<std::pair<EstimatorType, float>> others = {{EstimatorType::Huber, FLT_MIN},
                                                                  {EstimatorType::Cauchy, FLT_MIN},
                                                                  {EstimatorType::PseudoHuber, FLT_MIN},
                                                                  {EstimatorType::Tukey, 0.0f}};
    for (const auto& [kind, weight] : others) {
        SCOPED_TRACE(static_cast<int>(kind));
        EXPECT_EQ(accumulate(kind, 0.0f, 0.0f), 0.0f);
        EXPECT_EQ(H(0, 0), 1.0f);
        EXPECT_EQ(accumulate(kind, 3.0f, 0.0f), 0.0f);
        EXPECT_EQ(H(0, 0), weight);
        EXPECT_EQ(b[0], 2.0f * weight);
    }
}

// The Jacobian columns are the derivatives of the sampled values under pose * T(delta), here
// of a frame rendered from a smooth template at a tilted pose, against central differences.
TEST(TemplateOptimizer, JacobiansMatchCentralDifferencesOfTheWarp) {
    constexpr int width = 64;
    constexpr int height = 48;
    CameraModel_<float> camera;
    camera.setupCameraWithParams(160, 120, {150.0f, 150.0f, 78.0f, 62.0f}, DistortionMode::None);
    TemplateOptimizer optimizer;
    optimizer.setUpPlaneGeometry(width, height, camera);
    setIdentityMaps(optimizer, width, height);
    optimizer.pose = TooN::SE3<float>(TooN::SO3<float>(TooN::makeVector(0.3f, -0.25f, 0.15f)),
                                      TooN::makeVector(0.12f, -0.08f, 0.9f));

    const Image8 templ = patternImage(width, height, smoothPattern);
    const SBImage level(templ, Image8(), 1);
    const Image8 frame = renderFrame(160, 120, templateToFrame(camera, optimizer.pose, optimizer.planeFromTemplate),
                                     width, height, smoothPattern, 0);
    RunBuffers buffers(width, height);
    float cost = 0.0f;
    Vector6 b;
    Matrix6 H;
    ASSERT_TRUE(optimizer.getSystem(camera, frame, templ, level.gradients[0], level.maskPyramid.levels[0],
                                    level.inverseVariances[0], buffers.residuals, buffers.jacobians,
                                    buffers.weighted, cost, b, H));
    ASSERT_GT(buffers.validCount(), 2000);

    const TooN::SE3<float> pose = optimizer.pose;
    const auto warpAt = [&](const TooN::SE3<float>& at) {
        Image<float> warped = floatImage(width, height, 0.0f);
        optimizer.warpOpt(warped, frame, templ, level.maskPyramid.levels[0],
                          templateToFrame(camera, at, optimizer.planeFromTemplate), 0);
        return warped;
    };
    for (int k = 0; k < 6; ++k) {
        SCOPED_TRACE(k);
        const float step = 0.004f;
        Vector6 delta = TooN::Zeros;
        delta[k] = step;
        const Image<float> ahead = warpAt(stepped(pose, delta));
        const Image<float> behind = warpAt(stepped(pose, -delta));
        // Least-squares slope of the differences on the Jacobian column, and what it leaves.
        double along = 0.0;
        double squares = 0.0;
        double differences = 0.0;
        std::vector<std::pair<double, double>> pairs;
        for (int y = 2; y < height - 2; ++y) {
            for (int x = 2; x < width - 2; ++x) {
                const std::size_t index = static_cast<std::size_t>(y) * width + x;
                const float a = *ahead.ptr(x, y);
                const float c = *behind.ptr(x, y);
                if (buffers.residuals[index] == FLT_MAX || a < -9999.0f || c < -9999.0f) {
                    continue;
                }
                const double numeric = (double(a) - c) / (2.0 * step);
                const double analytic = buffers.jacobians[index][static_cast<std::size_t>(k)];
                along += numeric * analytic;
                squares += analytic * analytic;
                differences += numeric * numeric;
                pairs.emplace_back(numeric, analytic);
            }
        }
        const double slope = along / squares;
        double left = 0.0;
        for (const auto& [numeric, analytic] : pairs) {
            left += (numeric - analytic) * (numeric - analytic);
        }
        EXPECT_NEAR(slope, 1.0, 0.01);
        EXPECT_LT(left / differences, 0.02);
    }
}

}  // namespace
}  // namespace keldra::test
