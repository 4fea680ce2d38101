#include "engine/nn/Convolutional.h"
#include "tests/engine/nn/support/NnTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace MiniDNN {
namespace {

// Direct sums of the layer's formulas, pixel (y, x) of channel c of observation k at
// c x height x width + x x height + y of column k; filter W(i, o, t, s) at
// ((i x out_channels + o) x window_width + s) x window_height + t.
struct ConvGeometry {
    int in_width, in_height, in_channels, out_channels, window_width, window_height;
    int outHeight() const { return in_height - window_height + 1; }
    int outWidth() const { return in_width - window_width + 1; }
    int inSize() const { return in_width * in_height * in_channels; }
    int outSize() const { return outWidth() * outHeight() * out_channels; }
    int filterLength() const { return in_channels * out_channels * window_width * window_height; }
    int filterAt(int i, int o, int t, int s) const {
        return ((i * out_channels + o) * window_width + s) * window_height + t;
    }
    int inputAt(int c, int y, int x) const { return (c * in_width + x) * in_height + y; }
    int outputAt(int o, int y, int x) const { return (o * outWidth() + x) * outHeight() + y; }
};

Matrix directConvolution(const ConvGeometry& g, const Matrix& x, const std::vector<Scalar>& parameters) {
    Matrix z(g.outSize(), x.cols());
    for (Eigen::Index k = 0; k < x.cols(); ++k) {
        for (int o = 0; o < g.out_channels; ++o) {
            for (int y = 0; y < g.outHeight(); ++y) {
                for (int xx = 0; xx < g.outWidth(); ++xx) {
                    double sum = parameters[static_cast<std::size_t>(g.filterLength() + o)];
                    for (int i = 0; i < g.in_channels; ++i) {
                        for (int s = 0; s < g.window_width; ++s) {
                            for (int t = 0; t < g.window_height; ++t) {
                                sum += double(x(g.inputAt(i, y + t, xx + s), k)) *
                                       parameters[static_cast<std::size_t>(g.filterAt(i, o, t, s))];
                            }
                        }
                    }
                    z(g.outputAt(o, y, xx), k) = static_cast<Scalar>(sum);
                }
            }
        }
    }
    return z;
}

Convolutional<Identity> identityConvolution(const ConvGeometry& g) {
    return Convolutional<Identity>(g.in_width, g.in_height, g.in_channels, g.out_channels, g.window_width,
                                   g.window_height);
}

void checkDerivatives(const ConvGeometry& g, const std::vector<Scalar>& parameters, const Matrix& x,
                      const Matrix& d, const Layer& layer) {
    const int n = static_cast<int>(x.cols());
    const std::vector<Scalar> derivatives = layer.get_derivatives();
    ASSERT_EQ(derivatives.size(), parameters.size());
    for (int i = 0; i < g.in_channels; ++i) {
        for (int o = 0; o < g.out_channels; ++o) {
            for (int t = 0; t < g.window_height; ++t) {
                for (int s = 0; s < g.window_width; ++s) {
                    double sum = 0;
                    for (int k = 0; k < n; ++k) {
                        for (int y = 0; y < g.outHeight(); ++y) {
                            for (int xx = 0; xx < g.outWidth(); ++xx) {
                                sum += double(x(g.inputAt(i, y + t, xx + s), k)) * d(g.outputAt(o, y, xx), k);
                            }
                        }
                    }
                    EXPECT_NEAR(derivatives[static_cast<std::size_t>(g.filterAt(i, o, t, s))], sum / n, 1e-5);
                }
            }
        }
    }
    for (int o = 0; o < g.out_channels; ++o) {
        double sum = 0;
        for (int k = 0; k < n; ++k) {
            for (int p = 0; p < g.outHeight() * g.outWidth(); ++p) {
                sum += d(o * g.outHeight() * g.outWidth() + p, k);
            }
        }
        EXPECT_NEAR(derivatives[static_cast<std::size_t>(g.filterLength() + o)], sum / n, 1e-5);
    }
    const Matrix& input = layer.backprop_data();
    ASSERT_EQ(input.rows(), g.inSize());
    ASSERT_EQ(input.cols(), n);
    for (int k = 0; k < n; ++k) {
        for (int i = 0; i < g.in_channels; ++i) {
            for (int y = 0; y < g.in_height; ++y) {
                for (int xx = 0; xx < g.in_width; ++xx) {
                    double sum = 0;
                    for (int o = 0; o < g.out_channels; ++o) {
                        for (int t = 0; t < g.window_height; ++t) {
                            for (int s = 0; s < g.window_width; ++s) {
                                const int oy = y - t;
                                const int ox = xx - s;
                                if (oy >= 0 && oy < g.outHeight() && ox >= 0 && ox < g.outWidth()) {
                                    sum += double(d(g.outputAt(o, oy, ox), k)) *
                                           parameters[static_cast<std::size_t>(g.filterAt(i, o, t, s))];
                                }
                            }
                        }
                    }
                    EXPECT_NEAR(input(g.inputAt(i, y, xx), k), sum, 1e-5) << k << " " << i << " " << y << " " << xx;
                }
            }
        }
    }
}

// The window is not flipped: on the image y + 3x, the top-left weight reads the top-left
// pixel, the bottom-right weight the pixel one row and one column further.
TEST(ConvolutionalLayer, CorrelatesWithoutFlippingTheWindow) {
    Convolutional<Identity> layer(3, 3, 1, 1, 2, 2);
    layer.init();
    Matrix x(9, 1);
    for (int i = 0; i < 9; ++i) {
        x(i, 0) = static_cast<Scalar>(i);
    }
    struct Case {
        std::vector<Scalar> filters;
        std::vector<Scalar> expected;
    };
    const std::vector<Case> cases = {
        {{1, 0, 0, 0}, {0, 1, 3, 4}},
        {{0, 0, 0, 1}, {4, 5, 7, 8}},
        {{0, 1, 0, 0}, {1, 2, 4, 5}},  // window row 1, column 0
    };
    for (const Case& c : cases) {
        std::vector<Scalar> parameters = c.filters;
        parameters.push_back(0);
        layer.set_parameters(parameters);
        layer.forward(x);
        const Matrix& out = layer.output();
        ASSERT_EQ(out.rows(), 4);
        EXPECT_EQ(std::vector<Scalar>(out.data(), out.data() + 4), c.expected);
    }
}

// Filter blocks go input channel by input channel, output channels inside.
TEST(ConvolutionalLayer, OrdersFilterBlocksByInputThenOutputChannel) {
    Matrix x(8, 1);  // two 2 x 2 channels: 1, 2, 3, 4 and 10, 20, 30, 40
    x << 1, 2, 3, 4, 10, 20, 30, 40;
    Convolutional<Identity> twoIn(2, 2, 2, 1, 1, 1);
    twoIn.init();
    twoIn.set_parameters({0, 1, 0.5f});  // channel 0 weight 0, channel 1 weight 1
    twoIn.forward(x);
    EXPECT_EQ(twoIn.output(), test::column({10.5f, 20.5f, 30.5f, 40.5f}));

    Convolutional<Identity> twoOut(2, 2, 1, 2, 1, 1);
    twoOut.init();
    twoOut.set_parameters({0, 2, 0, 1});  // output 0 weight 0 bias 0, output 1 weight 2 bias 1
    twoOut.forward(x.topRows(4));
    EXPECT_EQ(twoOut.output(), test::column({0, 0, 0, 0, 3, 5, 7, 9}));
}

// Whole-image windows give one value per channel: the dot product plus the bias; a 1 x 1
// window keeps the image size. Columns are computed independently.
TEST(ConvolutionalLayer, EqualsDirectSumsForEveryShape) {
    const std::vector<ConvGeometry> geometries = {
        {4, 3, 2, 3, 4, 3},  // window as large as the image
        {5, 4, 3, 2, 1, 1},  // 1 x 1 window
        {6, 5, 2, 3, 3, 2},
        {7, 9, 3, 4, 2, 4},
        {1, 6, 1, 2, 1, 3},
        {6, 1, 2, 1, 3, 1},
    };
    unsigned seed = 20;
    for (const ConvGeometry& g : geometries) {
        SCOPED_TRACE(testing::Message() << g.in_width << "x" << g.in_height << "x" << g.in_channels << " -> "
                                        << g.out_channels << ", window " << g.window_width << "x" << g.window_height);
        Convolutional<Identity> layer = identityConvolution(g);
        EXPECT_EQ(layer.in_size(), g.inSize());
        EXPECT_EQ(layer.out_size(), g.outSize());
        layer.init();
        const std::vector<Scalar> parameters =
            test::seededValues(static_cast<std::size_t>(g.filterLength() + g.out_channels), seed++);
        layer.set_parameters(parameters);
        EXPECT_EQ(layer.get_parameters(), parameters);
        const Matrix x = test::seededMatrix(g.inSize(), 3, seed++);
        layer.forward(x);
        EXPECT_TRUE(layer.output().isApprox(directConvolution(g, x, parameters), 1e-5f));
        layer.forward(x.col(1));
        EXPECT_TRUE(layer.output().isApprox(directConvolution(g, x.col(1), parameters), 1e-5f));
    }
}

TEST(ConvolutionalLayer, EmptyBatchAndSoftmaxPerObservation) {
    Convolutional<Softmax> layer(4, 4, 2, 3, 2, 2);
    layer.init();
    layer.set_parameters(test::seededValues(2 * 3 * 4 + 3, 30));
    layer.forward(Matrix(32, 0));
    EXPECT_EQ(layer.output().rows(), 27);
    EXPECT_EQ(layer.output().cols(), 0);
    layer.forward(test::seededMatrix(32, 2, 31));
    EXPECT_NEAR(layer.output().col(0).sum(), 1.0f, 1e-5f);
    EXPECT_NEAR(layer.output().col(1).sum(), 1.0f, 1e-5f);
}

TEST(ConvolutionalLayer, ParametersAndMetaInformation) {
    Convolutional<Tanh> layer(5, 4, 2, 3, 3, 2);
    layer.init();
    const std::vector<Scalar> parameters = test::seededValues(2 * 3 * 6 + 3, 40);
    layer.set_parameters(parameters);
    for (std::size_t count : {parameters.size() - 1, parameters.size() + 1}) {
        EXPECT_EQ(test::invalidArgumentOf([&] { layer.set_parameters(test::seededValues(count, 41)); }),
                  "[class Convolutional]: Parameter size does not match");
    }
    EXPECT_EQ(layer.get_parameters(), parameters);

    MetaInfo meta;
    layer.fill_meta_info(meta, 3);
    const MetaInfo expected{{"Activation3", 4},  {"Layer3", 1},        {"in_channels3", 2},   {"in_height3", 4},
                            {"in_width3", 5},    {"out_channels3", 3}, {"window_height3", 2}, {"window_width3", 3}};
    EXPECT_EQ(meta, expected);
    Convolutional<Identity>(9, 9, 1, 1, 1, 1).fill_meta_info(meta, 3);
    EXPECT_EQ(meta, expected);
    EXPECT_EQ(layer.layer_type(), "Convolutional");
    EXPECT_EQ(layer.activation_type(), "Tanh");
}

// Training on two observations: the derivatives equal direct sums of their formulas (with
// Identity, the derivative by the linear term is the incoming one, D):
//   filters(i, o, t, s) = 1/n sum_k,y,x X(k, i, y + t, x + s) D(k, o, y, x)
//   bias(o) = 1/n sum_k,y,x D(k, o, y, x)
//   input(k, i, y, x) = sum_o,t,s D(k, o, y - t, x - s) W(i, o, t, s) over the terms inside,
// for windows smaller than, as wide as and as large as the image.
TEST(ConvolutionalLayer, BackPropagatesByItsFormulas) {
    const std::vector<ConvGeometry> geometries = {
        {3, 4, 2, 2, 2, 2}, {4, 3, 2, 3, 4, 3}, {5, 4, 1, 2, 4, 1}, {6, 5, 2, 1, 3, 2}, {1, 6, 1, 2, 1, 3},
        {7, 2, 1, 1, 2, 2},
    };
    unsigned seed = 50;
    for (const ConvGeometry& g : geometries) {
        SCOPED_TRACE(testing::Message() << g.in_width << "x" << g.in_height << "x" << g.in_channels << " -> "
                                        << g.out_channels << ", window " << g.window_width << "x" << g.window_height);
        Convolutional<Identity> layer = identityConvolution(g);
        layer.init();
        const std::vector<Scalar> parameters =
            test::seededValues(static_cast<std::size_t>(g.filterLength() + g.out_channels), seed++);
        layer.set_parameters(parameters);
        const int n = 2;
        const Matrix x = test::seededMatrix(g.inSize(), n, seed++);
        const Matrix d = test::seededMatrix(g.outSize(), n, seed++);
        layer.forward(x);
        layer.backprop(x, d);
        checkDerivatives(g, parameters, x, d, layer);
    }
}

}  // namespace
}  // namespace MiniDNN
