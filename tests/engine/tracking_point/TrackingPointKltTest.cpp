// The Lucas-Kanade position search of a tracking point. Most cases run on a ramp, where every
// step is known in closed form: the target is 10 x + 10, the template image 10 x + 13 (the
// target moved 0.3 px left, so a template centre at x = 11.5 lies at 11.8 in the target), the
// x-gradient the ramp's Scharr value 320 and the y-gradient +g on even rows and -g on odd ones.
// A step then moves stepFactor times the remaining distance along x and nothing along y.
#include "engine/tracking_point/TrackingPoint.h"

#include "engine/imaging/ScharrGradient.h"
#include "tests/engine/support/SmoothTexture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace keldra {
namespace {

using Config = TrackingPoint::KLTConfig;
using Image8 = Image<unsigned char>;
using Rectangle = ovrix::sdk::Rectangle<int>;
using Vector2 = TooN::Vector<2, float>;

constexpr int kSide = 24;  // 10 x + 13 stays below 256
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

Image8 rampImage(int width, int height, int offset) {
    Image8 image(width, height, nullptr, FrameColorSpace::Grey);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            *image.ptr(x, y) = static_cast<unsigned char>(10 * x + offset);
        }
    }
    return image;
}

Layer<short> gradientLayer(int width, int height, short even, short odd) {
    Layer<short> layer(width, height, nullptr, FrameColorSpace::Grey);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            *layer.ptr(x, y) = y % 2 == 0 ? even : odd;
        }
    }
    return layer;
}

struct Ramp {
    explicit Ramp(short g = 320) : gy(gradientLayer(kSide, kSide, g, static_cast<short>(-g))) {}

    Image8 templ = rampImage(kSide, kSide, 13);
    Image8 target = rampImage(kSide, kSide, 10);
    Layer<short> gx = gradientLayer(kSide, kSide, 320, 320);
    Layer<short> gy;
};

Config config(int window, int iterations = 20, float threshold = 0.05f, float stepFactor = 1.0f) {
    return {window, iterations, threshold, -4.0f, -10.0f, stepFactor};
}

// The template centre of a window on the ramp: x = 11.5, and y such that the window starts on
// row 8 (a window between rows would blend +g and -g into nothing).
Vector2 rampCentre(int window) {
    return TooN::makeVector(11.5f, 8.0f + static_cast<float>(window - 1) * 0.5f);
}

struct Outcome {
    bool found;
    Vector2 position;
};

Outcome track(const Ramp& ramp, const Vector2& centre, const Vector2& start, const Config& settings,
              const std::shared_ptr<Rectangle>& region = nullptr) {
    TrackingPoint point;
    point.subPixPos = start;
    const bool found = point.calcPositionKLT(ramp.templ, ramp.target, centre, ramp.gx, ramp.gy, settings, region);
    return {found, point.subPixPos};
}

TEST(TrackingPointKlt, RampSteps) {
    struct Case {
        std::string name;
        Config settings;
        float expectedX;
    };
    const std::vector<Case> cases = {
        {"one step, window 7", config(7, 1), 11.8f},
        {"one step, window 8", config(8, 1), 11.8f},
        {"one step, window 12", config(12, 1), 11.8f},
        // 0.597, then -0.591 (sum 0.006): the middle of the second step.
        {"a step that undoes the last", config(8, 20, 0.05f, 1.99f), 11.5f + 0.597f - 0.59103f + 0.295515f},
        // Steps 0.57, -0.513, 0.4617, -0.41553: the fourth is the first below 0.2 squared.
        {"factor 1.9 converges at the fourth step", config(8, 20, 0.2f, 1.9f), 11.8f - 0.3f * 0.6561f},
        {"iteration limit 2, not converged", config(8, 2, 0.05f, 1.9f), 11.8f - 0.3f * 0.81f},
        {"no iterations", config(8, 0), 11.5f},
        {"negative iterations", config(8, -1), 11.5f},
    };
    const Ramp ramp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Vector2 centre = rampCentre(c.settings.windowSize);
        const Outcome outcome = track(ramp, centre, centre, c.settings);
        EXPECT_TRUE(outcome.found);
        EXPECT_NEAR(outcome.position[0], c.expectedX, 2e-4);
        EXPECT_NEAR(outcome.position[1], centre[1], 1e-4);
    }
}

// Window 8: the gradient matrix is diag(64 Gx^2, 64 Gy^2), Gx = 320 / 8160 and Gy = g / 8160, so
// its determinant is 4096 Gx^2 Gy^2 and its smaller eigenvalue per pixel min(Gx^2, Gy^2).
TEST(TrackingPointKlt, WeakGradientsAreRefusedAtEachLimit) {
    const auto squared = [](double value) { return value / 8160.0 * value / 8160.0; };
    const double gx2 = squared(320.0);
    const double det = 4096.0 * gx2 * gx2;
    const double eigenvalue = gx2;
    ASSERT_LT(4096.0 * gx2 * squared(1.0), 1.1920929e-7);
    ASSERT_GT(4096.0 * gx2 * squared(2.0), 1.1920929e-7);
    struct Case {
        std::string name;
        short g;
        float minEigenvalueExponent;
        float minDeterminantExponent;
        bool found;
    };
    const float eig = static_cast<float>(std::log10(eigenvalue));
    const float dt = static_cast<float>(std::log10(det));
    const std::vector<Case> cases = {
        {"determinant above its limit", 320, -20.0f, dt - 0.01f, true},
        {"determinant below its limit", 320, -20.0f, dt + 0.01f, false},
        {"eigenvalue above its limit", 320, eig - 0.01f, -20.0f, true},
        {"eigenvalue below its limit", 320, eig + 0.01f, -20.0f, false},
        {"determinant above the floor", 2, -20.0f, -20.0f, true},
        {"determinant below the floor", 1, -20.0f, -20.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Ramp ramp(c.g);
        Config settings = config(8);
        settings.minEigenvalueExponent = c.minEigenvalueExponent;
        settings.minDeterminantExponent = c.minDeterminantExponent;
        const Vector2 centre = rampCentre(8);
        const Outcome outcome = track(ramp, centre, centre, settings);
        EXPECT_EQ(outcome.found, c.found);
        EXPECT_NEAR(outcome.position[0], c.found ? 11.8f : 11.5f, 2e-4);
    }
}

TEST(TrackingPointKlt, TemplatesWithoutTextureInTwoDirectionsFailAndKeepTheStart) {
    struct Case {
        std::string name;
        Ramp ramp;
    };
    std::vector<Case> cases(2);
    cases[0].name = "flat";
    cases[0].ramp.templ = rampImage(kSide, kSide, 0);
    std::fill(cases[0].ramp.templ.data, cases[0].ramp.templ.data + kSide * kSide, 100);
    cases[0].ramp.gx = gradientLayer(kSide, kSide, 0, 0);
    cases[0].ramp.gy = gradientLayer(kSide, kSide, 0, 0);
    cases[1].name = "an edge: no y-gradient";
    cases[1].ramp.gy = gradientLayer(kSide, kSide, 0, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Vector2 start = TooN::makeVector(12.25f, 11.75f);
        const Outcome outcome = track(c.ramp, rampCentre(8), start, config(8));
        EXPECT_FALSE(outcome.found);
        EXPECT_EQ(outcome.position[0], start[0]);
        EXPECT_EQ(outcome.position[1], start[1]);
    }
}

// Window 8 at x = 11.5 covers columns 8 ... 16 of the template image; started at 15.5 the
// search window covers 12 ... 20 and steps 3.7 px back to 11.8.
TEST(TrackingPointKlt, BothWindowsMustLieInsideTheRegion) {
    struct Case {
        std::string name;
        std::shared_ptr<Rectangle> region;
        bool found;
    };
    const std::vector<Case> cases = {
        {"no region", nullptr, true},
        {"a region around both windows", std::make_shared<Rectangle>(Rectangle{7, 6, 15, 12}), true},
        {"template window outside", std::make_shared<Rectangle>(Rectangle{9, 6, 15, 12}), false},
        {"search window outside", std::make_shared<Rectangle>(Rectangle{7, 6, 11, 12}), false},
    };
    const Ramp ramp;
    const Vector2 centre = rampCentre(8);
    const Vector2 start = TooN::makeVector(15.5f, centre[1]);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = track(ramp, centre, start, config(8, 1), c.region);
        EXPECT_EQ(outcome.found, c.found);
        EXPECT_NEAR(outcome.position[0], c.found ? 11.8f : 15.5f, 2e-4);
    }
}

// A window leaving the bounds while iterating fails with the position of the last step. A step
// factor of 3 overshoots: from 11.5 the steps 0.9, -1.8, 3.6, -7.2, 14.4 reach 21.4, where the
// window (21.4 - 3.5 ... + 8) passes the image's right edge.
TEST(TrackingPointKlt, AWindowThatLeavesTheBoundsFailsAfterItsLastStep) {
    const Ramp ramp;
    const Vector2 centre = rampCentre(8);
    const Outcome outcome = track(ramp, centre, centre, config(8, 20, 0.0f, 3.0f));
    EXPECT_FALSE(outcome.found);
    EXPECT_NEAR(outcome.position[0], 21.4f, 1e-3);
}

// Bounds are also clipped to both images and both gradient layers, only one-channel inputs are
// read, and no start or centre that is not a number gets to read a pixel.
TEST(TrackingPointKlt, WindowsOutsideAnyInputOrNonFinitePositionsFail) {
    struct Case {
        std::string name;
        Vector2 centre;
        Vector2 start;
        std::shared_ptr<Rectangle> region;
        int window;
        std::function<void(Ramp&)> change;
        bool found;
    };
    const Vector2 centre = rampCentre(8);
    const auto wide = std::make_shared<Rectangle>(Rectangle{-10, -10, 100, 100});
    const auto none = [](Ramp&) {};
    const std::vector<Case> cases = {
        {"a region past the images, windows inside", centre, centre, wide, 8, none, true},
        {"a region past the images, template left of the image", TooN::makeVector(1.0f, centre[1]), centre, wide, 8,
         none, false},
        {"a region past the images, template right of the image", TooN::makeVector(20.5f, centre[1]), centre, wide, 8,
         none, false},
        {"a narrower target", centre, centre, nullptr, 8, [](Ramp& r) { r.target = rampImage(16, kSide, 10); }, false},
        {"a shorter target", centre, centre, nullptr, 8, [](Ramp& r) { r.target = rampImage(kSide, 16, 10); }, false},
        {"a narrower x-gradient", centre, centre, nullptr, 8,
         [](Ramp& r) { r.gx = gradientLayer(14, kSide, 320, 320); }, false},
        {"a shorter y-gradient", centre, centre, nullptr, 8,
         [](Ramp& r) { r.gy = gradientLayer(kSide, 14, 320, -320); }, false},
        {"a colour target", centre, centre, nullptr, 8,
         [](Ramp& r) { r.target = Image8(kSide, kSide, nullptr, FrameColorSpace::RGB); }, false},
        {"NaN centre", TooN::makeVector(kNaN, centre[1]), centre, nullptr, 8, none, false},
        {"NaN start", centre, TooN::makeVector(centre[0], kNaN), nullptr, 8, none, false},
        {"infinite start", centre, TooN::makeVector(std::numeric_limits<float>::infinity(), centre[1]), nullptr, 8,
         none, false},
        {"window 0", centre, centre, nullptr, 0, none, false},
        {"negative window", centre, centre, nullptr, -8, none, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ramp ramp;
        c.change(ramp);
        TrackingPoint point;
        point.subPixPos = c.start;
        const bool found =
            point.calcPositionKLT(ramp.templ, ramp.target, c.centre, ramp.gx, ramp.gy, config(c.window), c.region);
        EXPECT_EQ(found, c.found);
        if (!c.found) {
            // Every one of these fails before the first step.
            EXPECT_TRUE(point.subPixPos[0] == c.start[0] || (std::isnan(point.subPixPos[0]) && std::isnan(c.start[0])));
            EXPECT_TRUE(point.subPixPos[1] == c.start[1] || (std::isnan(point.subPixPos[1]) && std::isnan(c.start[1])));
        }
    }
}

// A smooth texture moved by a fraction of a pixel, with the Scharr gradients of the template
// image and the image tracker's settings.
TEST(TrackingPointKlt, FollowsATextureMovedByAFractionOfAPixel) {
    constexpr int kImage = 64;
    const test::SmoothTexture texture(1);
    const Image8 templ = texture.image(kImage, kImage);
    Layer<short> gx(kImage, kImage, nullptr, FrameColorSpace::Grey);
    Layer<short> gy(kImage, kImage, nullptr, FrameColorSpace::Grey);
    ir_calculateSharrGradientForFrame(gx, gy, templ.data, 1, 1, kImage - 2);
    for (const Vector2& motion : {TooN::makeVector(0.4f, -0.3f), TooN::makeVector(-1.3f, 0.9f)}) {
        const Image8 target = texture.image(kImage, kImage, motion[0], motion[1]);
        for (const int window : {7, 8, 12}) {
            for (int y = 16; y <= 48; y += 8) {
                for (int x = 16; x <= 48; x += 8) {
                    SCOPED_TRACE(testing::Message() << "motion " << motion << ", window " << window << ", point (" << x
                                                    << ", " << y << ")");
                    const Vector2 centre = TooN::makeVector(static_cast<float>(x), static_cast<float>(y));
                    TrackingPoint point;
                    point.subPixPos = centre;
                    ASSERT_TRUE(point.calcPositionKLT(templ, target, centre, gx, gy, config(window), nullptr));
                    EXPECT_NEAR(point.subPixPos[0], centre[0] + motion[0], 0.1);
                    EXPECT_NEAR(point.subPixPos[1], centre[1] + motion[1], 0.1);
                }
            }
        }
    }
}

}  // namespace
}  // namespace keldra
