// The convolutional layer against OpenCV's filter2D, which computes the same cross-correlation
// (with the anchor at the kernel's top-left corner, the valid part of its output is the
// layer's), summed over the input channels; skipped where OpenCV is not installed.
#include "engine/nn/Convolutional.h"
#include "tests/engine/nn/support/NnTestSupport.h"

#include <gtest/gtest.h>

#ifdef OVRIX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include <vector>

namespace MiniDNN {
namespace {

// Needs OVRIX_HAVE_OPENCV; without it the test reports as skipped rather than passed.
TEST(ConvolutionalLayerOpenCv, EqualsFilter2DSummedOverChannels) {
#ifndef OVRIX_HAVE_OPENCV
    GTEST_SKIP() << "OpenCV comparison skipped: libopencv-dev is not installed";
#else
    constexpr int kHeight = 9;
    constexpr int kWidth = 7;
    constexpr int kChannels = 3;
    constexpr int kOutChannels = 2;
    struct Window {
        int width;
        int height;
    };
    unsigned seed = 90;
    // The windows cover a square, a tall window, 1 x 1, a full-width single row and a full-height
    // 5 x 9. seed advances twice per window, so each window gets its own parameters and images.
    for (const Window& window : {Window{3, 3}, Window{2, 4}, Window{1, 1}, Window{7, 1}, Window{5, 9}}) {
        SCOPED_TRACE(testing::Message() << "window " << window.width << " x " << window.height);
        Convolutional<Identity> layer(kWidth, kHeight, kChannels, kOutChannels, window.width, window.height);
        layer.init();
        const int block = window.width * window.height;
        // Filters come first, then one bias per output channel. For a 3 x 3 window that is 3 x 2 x
        // 9 + 2 = 56 values.
        const std::vector<Scalar> parameters =
            test::seededValues(static_cast<std::size_t>(kChannels * kOutChannels * block + kOutChannels), seed++);
        layer.set_parameters(parameters);
        const Matrix images = test::seededMatrix(kHeight * kWidth * kChannels, 2, seed++);
        layer.forward(images);

        const int outHeight = kHeight - window.height + 1;
        const int outWidth = kWidth - window.width + 1;
        for (Eigen::Index k = 0; k < images.cols(); ++k) {
            for (int o = 0; o < kOutChannels; ++o) {
                // Each output channel's plane starts at its bias, which sits after all filter
                // blocks, then accumulates one filtered plane per input channel.
                cv::Mat sum(outHeight, outWidth, CV_32F, cv::Scalar(parameters[kChannels * kOutChannels * block + o]));
                for (int i = 0; i < kChannels; ++i) {
                    // Ours are column-major: pixel (y, x) at x x height + y.
                    cv::Mat channel(kHeight, kWidth, CV_32F);
                    cv::Mat kernel(window.height, window.width, CV_32F);
                    for (int y = 0; y < kHeight; ++y) {
                        for (int x = 0; x < kWidth; ++x) {
                            // Channel i occupies the rows from i x height x width. Within the
                            // channel, column x starts at x x height.
                            channel.at<float>(y, x) = images(i * kHeight * kWidth + x * kHeight + y, k);
                        }
                    }
                    for (int t = 0; t < window.height; ++t) {
                        for (int s = 0; s < window.width; ++s) {
                            // Weight (t, s) of block (i, o) is at ((i x out_channels + o) x width
                            // + s) x height + t, so each window is stored column by column.
                            kernel.at<float>(t, s) =
                                parameters[static_cast<std::size_t>(((i * kOutChannels + o) * window.width + s) *
                                                                        window.height +
                                                                    t)];
                        }
                    }
                    cv::Mat filtered;
                    // With the anchor at (0, 0), filtered(y, x) = sum of kernel(t, s) x channel(y
                    // + t, x + s), with no flip. Zero padding only touches positions past the
                    // valid region, which the crop below drops.
                    cv::filter2D(channel, filtered, CV_32F, kernel, cv::Point(0, 0), 0.0, cv::BORDER_CONSTANT);
                    sum += filtered(cv::Rect(0, 0, outWidth, outHeight));
                }
                for (int y = 0; y < outHeight; ++y) {
                    for (int x = 0; x < outWidth; ++x) {
                        // Output channel o is a column-major plane of outHeight x outWidth. A 3 x
                        // 3 window gives 7 x 5 planes.
                        EXPECT_NEAR(layer.output()((o * outWidth + x) * outHeight + y, k), sum.at<float>(y, x), 1e-5f)
                            << "observation " << k << ", channel " << o << ", (" << y << ", " << x << ")";
                    }
                }
            }
        }
    }
#endif
}

}  // namespace
}  // namespace MiniDNN
