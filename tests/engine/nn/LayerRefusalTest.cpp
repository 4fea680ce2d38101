/*
 * Checks that layer constructors refuse geometries outside their limits and that forward and
 * backprop refuse inputs of mismatched shape. It also checks that MultiClassEntropy refuses a
 * label outside its row count. Each refusal is compared against a fixed message through
 * test::invalidArgumentOf. Three layers first run a valid forward so their outputs can be compared
 * after all refusals. Geometries exactly at the limits are then constructed and must not throw.
 */
#include "engine/nn/Convolutional.h"
#include "engine/nn/FullyConnected.h"
#include "engine/nn/MaxPooling.h"
#include "engine/nn/MultiClassEntropy.h"
#include "tests/engine/nn/support/NnTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace MiniDNN {
namespace {

// Geometries outside the layers' limits are refused when the layer is built, inputs of other
// shapes when they are passed in; a refused input changes nothing of the layer.
TEST(NetworkLayerRefusals, GeometryAndShapesOutsideTheLimits) {
    FullyConnected<Identity> dense(3, 2);
    dense.init();
    dense.set_parameters({1, 2, 3, 4, 5, 6, 0.5f, -1});
    // A valid forward first gives output() contents that a refused call could disturb.
    dense.forward(test::column({1, 1, 2}));
    Convolutional<ReLU> convolution(3, 3, 1, 2, 2, 2);
    convolution.init();
    // 10 values = 1 x 2 x 2 x 2 filter weights plus 2 biases.
    convolution.set_parameters(test::seededValues(10, 70));
    convolution.forward(test::seededMatrix(9, 2, 71));
    // The input has 16 rows, matching a 4 x 4 single-channel image.
    MaxPooling<Identity> pooling(4, 4, 1, 2, 2);
    pooling.forward(test::seededMatrix(16, 1, 72));
    const Matrix denseOutput = dense.output();
    const Matrix convolutionOutput = convolution.output();
    const Matrix poolingOutput = pooling.output();

    struct Case {
        std::string what;
        std::function<void()> call;
        std::string message;
    };
    const std::string denseGeometry = "[class FullyConnected]: Invalid geometry";
    const std::string convolutionGeometry = "[class Convolutional]: Invalid geometry";
    const std::string poolingGeometry = "[class MaxPooling]: Invalid geometry";
    // 46341 squared is 2147488281, past 2^31 - 1. Both 2^24 + 1 dense inputs and 4097 x 4096
    // pooling inputs exceed 2^24 = 16777216, as do 4096 x 4097 = 16781312 filter weights. Dense
    // backprop of 3 derivative rows fails against out_size 2. The batch cases pass 2 or 3 columns
    // after forwards of 1 or 2. A label of 2 fails for 2 rows.
    const std::vector<Case> cases = {
        {"dense 0 inputs", [] { FullyConnected<Identity>(0, 2); }, denseGeometry},
        {"dense -1 outputs", [] { FullyConnected<Identity>(2, -1); }, denseGeometry},
        {"dense 46341 x 46341", [] { FullyConnected<Identity>(46341, 46341); }, denseGeometry},
        {"dense 2^24 + 1 inputs", [] { FullyConnected<Identity>((1 << 24) + 1, 1); }, denseGeometry},
        {"convolution window 4 on 3", [] { Convolutional<Identity>(3, 3, 1, 1, 4, 1); }, convolutionGeometry},
        {"convolution window height 4 on 3", [] { Convolutional<Identity>(3, 3, 1, 1, 1, 4); },
         convolutionGeometry},
        {"convolution 0 channels", [] { Convolutional<Identity>(3, 3, 0, 1, 1, 1); }, convolutionGeometry},
        {"convolution window 0", [] { Convolutional<Identity>(3, 3, 1, 1, 0, 1); }, convolutionGeometry},
        {"convolution input of 2^31", [] { Convolutional<Identity>(65536, 65536, 1, 1, 1, 1); },
         convolutionGeometry},
        {"convolution filters past 2^24", [] { Convolutional<Identity>(1, 1, 4096, 4097, 1, 1); },
         convolutionGeometry},
        {"convolution unrolled block past 2^24", [] { Convolutional<Identity>(4096, 4096, 1, 1, 1, 2048); },
         convolutionGeometry},
        {"pooling width 0", [] { MaxPooling<Identity>(4, 4, 1, 0, 2); }, poolingGeometry},
        {"pooling height 0", [] { MaxPooling<Identity>(4, 4, 1, 2, 0); }, poolingGeometry},
        {"pooling block 5 on 4", [] { MaxPooling<Identity>(4, 4, 1, 5, 1); }, poolingGeometry},
        {"pooling input past 2^24", [] { MaxPooling<Identity>(4097, 4096, 1, 1, 1); }, poolingGeometry},
        {"dense forward of 4 rows", [&] { dense.forward(Matrix::Ones(4, 1)); },
         "[class FullyConnected]: Input data have incorrect dimension"},
        {"dense backprop of 3 derivative rows", [&] { dense.backprop(Matrix::Ones(3, 1), Matrix::Ones(3, 1)); },
         "[class FullyConnected]: Input data have incorrect dimension"},
        {"dense backprop of another batch", [&] { dense.backprop(Matrix::Ones(3, 2), Matrix::Ones(2, 2)); },
         "[class FullyConnected]: Input data have incorrect dimension"},
        {"convolution forward of 8 rows", [&] { convolution.forward(Matrix::Ones(8, 2)); },
         "[class Convolutional]: Input data have incorrect dimension"},
        {"convolution backprop of 2 derivative columns for 1",
         [&] { convolution.backprop(Matrix::Ones(9, 1), Matrix::Ones(8, 2)); },
         "[class Convolutional]: Input data have incorrect dimension"},
        {"pooling forward of 15 rows", [&] { pooling.forward(Matrix::Ones(15, 1)); },
         "[class MaxPooling]: Input data have incorrect dimension"},
        {"pooling backprop of another batch", [&] { pooling.backprop(Matrix::Ones(16, 3), Matrix::Ones(4, 3)); },
         "[class MaxPooling]: Input data have incorrect dimension"},
        {"label 2 of 2 rows",
         [] { MultiClassEntropy().evaluate(Matrix::Ones(2, 1), IntegerVector(IntegerVector::Constant(1, 2))); },
         "[class MultiClassEntropy]: Target data have incorrect dimension"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(test::invalidArgumentOf(c.call), c.message) << c.what;
    }
    // Exact equality shows that no refused forward or backprop wrote to any layer's output.
    EXPECT_EQ(dense.output(), denseOutput);
    EXPECT_EQ(convolution.output(), convolutionOutput);
    EXPECT_EQ(pooling.output(), poolingOutput);
    // At the limits they are taken.
    EXPECT_NO_THROW(FullyConnected<Identity>(4096, 4096));
    // A pooling block as large as the whole image is accepted.
    EXPECT_NO_THROW(MaxPooling<Identity>(4096, 4096, 1, 4096, 4096));
    // A convolution window equal to the image is accepted, leaving a 1 x 1 output.
    EXPECT_NO_THROW(Convolutional<Identity>(3, 3, 1, 1, 3, 3));
}

}  // namespace
}  // namespace MiniDNN
