#include "engine/nn/BlockMax.h"
#include "engine/nn/MaxPooling.h"
#include "tests/engine/nn/support/NnTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace MiniDNN {
namespace {

// A single-channel image whose pixel (y, x) (at y + x x height) is `value(y, x)`.
template <typename Value>
Matrix poolingImage(int height, int width, Value value) {
    Matrix m(height * width, 1);
    for (int x = 0; x < width; ++x) {
        for (int y = 0; y < height; ++y) {
            m(x * height + y, 0) = value(y, x);
        }
    }
    return m;
}

// 5 x 5 by 2 x 2: each output is the largest of its block; row and column 4 are never read,
// so a huge value there changes nothing and gets no derivative.
TEST(MaxPoolingLayer, PoolsWholeBlocksOnly) {
    MaxPooling<Identity> layer(5, 5, 1, 2, 2);
    EXPECT_EQ(layer.in_size(), 25);
    EXPECT_EQ(layer.out_size(), 4);
    Matrix x = poolingImage(5, 5, [](int y, int x) { return static_cast<Scalar>(y * 10 + x); });
    for (int i = 0; i < 5; ++i) {
        x(4 + i * 5, 0) = 1000;  // row 4
        x(20 + i, 0) = 1000;     // column 4
    }
    layer.forward(x);
    EXPECT_EQ(layer.output(), test::column({11, 31, 13, 33}));
    layer.backprop(x, test::column({1, 2, 3, 4}));
    Matrix expected = Matrix::Zero(25, 1);
    expected(1 + 1 * 5, 0) = 1;  // (1, 1)
    expected(3 + 1 * 5, 0) = 2;  // (3, 1)
    expected(1 + 3 * 5, 0) = 3;  // (1, 3)
    expected(3 + 3 * 5, 0) = 4;  // (3, 3)
    EXPECT_EQ(layer.backprop_data(), expected);

    // 5 rows, 3 columns in blocks of 2 x 3: two outputs.
    MaxPooling<Identity> tall(3, 5, 1, 3, 2);
    EXPECT_EQ(tall.out_size(), 2);
    tall.forward(poolingImage(5, 3, [](int y, int x) { return static_cast<Scalar>(x * 5 + y); }));
    EXPECT_EQ(tall.output(), test::column({11, 13}));
}

// Ties keep the first maximum in column order: the left column, then the upper row. A NaN in a
// block's first place is its maximum; anywhere else it is never taken.
TEST(MaxPoolingLayer, KeepsTheFirstMaximum) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::string what;
        std::vector<Scalar> block;  // 2 x 2, column-major, in an image of 3 rows
        int offset;                 // row + column x 3
        bool isNan;
        Scalar value;
    };
    const std::vector<Case> cases = {
        {"all equal", {3, 3, 3, 3}, 0, false, 3},
        {"left column wins", {1, 5, 5, 2}, 1, false, 5},
        {"upper row wins", {1, 2, 5, 5}, 3, false, 5},
        {"NaN first", {nan, 9, 8, 7}, 0, true, 0},
        {"NaN inside", {1, nan, 8, 2}, 3, false, 8},
        {"NaN last", {4, 3, 2, nan}, 0, false, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<Scalar> image = {c.block[0], c.block[1], -1, c.block[2], c.block[3], -1};
        int offset = -1;
        const Scalar value = internal::find_block_max(image.data(), 2, 2, 3, offset);
        EXPECT_EQ(offset, c.offset);
        if (c.isNan) {
            EXPECT_TRUE(std::isnan(value));
        } else {
            EXPECT_EQ(value, c.value);
        }
    }
    // The plain scan at every length, against a reference.
    for (int n = 1; n <= 13; ++n) {
        std::vector<Scalar> values = test::seededValues(static_cast<std::size_t>(n), static_cast<unsigned>(n));
        values[static_cast<std::size_t>(n / 2)] = 5;
        values[static_cast<std::size_t>(n - 1)] = 5;
        EXPECT_EQ(internal::find_max(values.data(), n), n / 2) << n;
    }
}

TEST(MaxPoolingLayer, OffsetsIndexTheWholeBatch) {
    MaxPooling<ReLU> layer(4, 4, 2, 2, 2);
    const Matrix x = test::seededMatrix(32, 2, 60);
    layer.forward(x);
    ASSERT_EQ(layer.output().rows(), 8);
    ASSERT_EQ(layer.output().cols(), 2);
    // The derivative of each output lands at its block's maximum, which for the second
    // observation lies in the second column of the input (offset at least in_size).
    layer.backprop(x, Matrix::Ones(8, 2));
    for (Eigen::Index k = 0; k < 2; ++k) {
        for (Eigen::Index e = 0; e < 8; ++e) {
            const Scalar pooled = layer.output()(e, k);
            const Eigen::Index channel = e / 4;
            const Eigen::Index j = (e % 4) / 2;
            const Eigen::Index i = e % 2;
            Scalar largest = -2;
            for (Eigen::Index c = 0; c < 2; ++c) {
                for (Eigen::Index r = 0; r < 2; ++r) {
                    largest = std::max(largest, x(channel * 16 + (2 * j + c) * 4 + 2 * i + r, k));
                }
            }
            EXPECT_EQ(pooled, std::max(largest, Scalar(0)));
        }
        // ReLU passes derivatives only where the maximum is positive.
        const Eigen::Index positive = (layer.output().col(k).array() > 0).count();
        EXPECT_EQ(layer.backprop_data().col(k).sum(), static_cast<Scalar>(positive));
    }
}

// Blocks of one value pass each value on, through the activation, and its derivative back, for
// every observation of a batch, as blocks of several values would for their maxima.
TEST(MaxPoolingLayer, BlocksOfOneValuePassTheInputOn) {
    MaxPooling<ReLU> layer(3, 4, 2, 1, 1);
    ASSERT_EQ(layer.out_size(), layer.in_size());
    const Matrix x = test::seededMatrix(24, 3, 61);
    const Matrix d = test::seededMatrix(24, 3, 62);
    layer.forward(x);
    EXPECT_EQ(layer.output(), x.cwiseMax(Scalar(0)));
    layer.backprop(x, d);
    EXPECT_EQ(layer.backprop_data(), (x.array() > 0).select(d, Matrix::Zero(24, 3)));
    // Another batch size is refused by backprop as it is for larger blocks.
    EXPECT_THROW(layer.backprop(test::seededMatrix(24, 1, 63), test::seededMatrix(24, 1, 64)), std::invalid_argument);
}

TEST(MaxPoolingLayer, HasNoParametersAndFillsItsMetaInformation) {
    MaxPooling<Sigmoid> layer(6, 4, 3, 3, 2);
    EXPECT_TRUE(layer.get_parameters().empty());
    EXPECT_TRUE(layer.get_derivatives().empty());
    layer.set_parameters({1, 2, 3});
    EXPECT_TRUE(layer.get_parameters().empty());
    MetaInfo meta;
    layer.fill_meta_info(meta, 0);
    const MetaInfo expected{{"Activation0", 2}, {"Layer0", 2},         {"in_channels0", 3},  {"in_height0", 4},
                            {"in_width0", 6},   {"pooling_height0", 2}, {"pooling_width0", 3}};
    EXPECT_EQ(meta, expected);
    EXPECT_EQ(layer.layer_type(), "MaxPooling");
    EXPECT_EQ(layer.activation_type(), "Sigmoid");
    // 1 x 1 blocks give the activated input.
    MaxPooling<Tanh> same(3, 2, 1, 1, 1);
    const Matrix x = test::seededMatrix(6, 1, 61);
    same.forward(x);
    Matrix expectedOutput;
    Tanh::activate(x, expectedOutput);
    EXPECT_EQ(same.output(), expectedOutput);
}

}  // namespace
}  // namespace MiniDNN
