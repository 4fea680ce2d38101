// The template search against OpenCV's normalised correlation coefficient (matchTemplate with
// TM_CCOEFF_NORMED), where OpenCV is installed (it is optional: the test is skipped without it).
#include "engine/image_tracking/CrossCorrelation.h"
#include "tests/engine/support/SmoothTexture.h"

#include <gtest/gtest.h>

#ifdef OVRIX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace keldra {
namespace {

// The same best placement, and the same score once OpenCV's coefficient r is mapped to
// (r + 1) / 2; ours takes integer means, which moves the score by far less than 2e-3.
TEST(TemplateSearchOpenCv, BestPlacementAndScoreEqualMatchTemplates) {
#ifndef OVRIX_HAVE_OPENCV
    GTEST_SKIP() << "OpenCV comparison skipped: libopencv-dev is not installed";
#else
    constexpr int kArea = 40;
    const Image<unsigned char> texture = test::SmoothTexture(7).image(kArea + 20, kArea + 20);
    std::mt19937 random(5);
    std::vector<unsigned char> noise(static_cast<std::size_t>(kArea) * kArea);
    for (unsigned char& value : noise) {
        value = static_cast<unsigned char>(random() % 256);
    }
    struct Case {
        std::string name;
        const unsigned char* area;
        int stride;
        int size;
        int x;  // where the template was cut
        int y;
        // What becomes of a template value before the search.
        std::function<int(int value, std::mt19937& random)> change;
    };
    const auto same = [](int value, std::mt19937&) { return value; };
    const auto noisy = [](int value, std::mt19937& r) { return value + static_cast<int>(r() % 31) - 15; };
    const auto contrast = [](int value, std::mt19937&) { return value / 2 + 60; };
    const auto darkAndNoisy = [](int value, std::mt19937& r) { return value / 3 + static_cast<int>(r() % 21); };
    const std::vector<Case> cases = {
        {"texture, exact", texture.data, texture.width, 8, 13, 21, same},
        {"texture, noisy", texture.data, texture.width, 8, 25, 9, noisy},
        {"texture, half contrast", texture.data, texture.width, 8, 4, 30, contrast},
        {"texture, a third of the contrast and noisy", texture.data, texture.width, 12, 17, 17, darkAndNoisy},
        {"texture, size 16, noisy", texture.data, texture.width, 16, 20, 6, noisy},
        {"noise, exact", noise.data(), kArea, 8, 30, 11, same},
        {"noise, noisy", noise.data(), kArea, 8, 2, 27, noisy},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> templ;
        for (int j = 0; j < c.size; ++j) {
            for (int i = 0; i < c.size; ++i) {
                const int value = c.change(c.area[(c.y + j) * c.stride + c.x + i], random);
                templ.push_back(static_cast<unsigned char>(value < 0 ? 0 : (value > 255 ? 255 : value)));
            }
        }
        double score = -1.0;
        const TooN::Vector<2, float> found =
            xcorr_cn(templ.data(), c.area, c.stride, kArea, kArea, &score, 0.0, c.size, false, nullptr, false);

        const cv::Mat area(kArea, kArea, CV_8U, const_cast<unsigned char*>(c.area), static_cast<std::size_t>(c.stride));
        const cv::Mat templMat(c.size, c.size, CV_8U, templ.data());
        cv::Mat result;
        cv::matchTemplate(area, templMat, result, cv::TM_CCOEFF_NORMED);
        double best = 0.0;
        cv::Point bestAt;
        cv::minMaxLoc(result, nullptr, &best, nullptr, &bestAt);

        EXPECT_EQ(bestAt, cv::Point(c.x, c.y));
        EXPECT_NEAR(found[0], bestAt.x, 0.5);
        EXPECT_NEAR(found[1], bestAt.y, 0.5);
        EXPECT_NEAR(score, (best + 1.0) / 2.0, 2e-3);
    }
#endif
}

}  // namespace
}  // namespace keldra
