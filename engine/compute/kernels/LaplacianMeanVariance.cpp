#include "engine/compute/kernels/LaplacianMeanVariance.h"

#include "engine/compute/pool/Buffer.h"
#include "engine/compute/kernels/Laplacian.h"
#include "engine/foundation/BaseLayer.h"

#include <cstdint>
#include <cstdlib>

namespace cmp {

void laplacian_mean_variance(unsigned char const* src, short* laplacianOut, int width, int height, float& mean,
                             float& variance) {
    laplacian(src, laplacianOut, width, height);
    if (width < 5 || height < 5) {
        mean = 0.0f;
        variance = 0.0f;
        return;
    }
    // The integer sum is exact at any image size; the float sum of squares is accumulated one
    // pixel at a time in visiting order, which fixes its rounding.
    int64_t sum = 0;
    float sumSq = 0.0f;
    for (int y = 1; y <= height - 4; ++y) {
        const short* row = laplacianOut + static_cast<long>(y) * width;
        for (int x = 1; x <= width - 4; ++x) {
            int a = std::abs(static_cast<int>(row[x]));
            if (a > 255) {
                a = 255;
            }
            sum += a;
            sumSq += static_cast<float>(a * a);
        }
    }
    const int32_t count = (height - 4) * (width - 4);
    const float inverse = static_cast<float>(1.0 / count);
    const float m = static_cast<float>(sum) * inverse;
    // Separate statements, so that no compiler fuses them into a differently rounded multiply-add.
    const float meanSq = sumSq * inverse;
    const float squaredMean = m * m;
    const float v = meanSq - squaredMean;
    mean = m;
    variance = v > 0.0f ? v : 0.0f;
}

bool laplacian_mean_variance_CPU(const keldra::BaseLayer<unsigned char>& input,
                                 keldra::BaseLayer<short>* laplacianOut, float& mean, float& variance) {
    if (laplacianOut != nullptr) {
        laplacian_mean_variance(input.data, laplacianOut->data, input.width, input.height, mean, variance);
        return true;
    }
    const unsigned long count =
        input.width > 0 && input.height > 0 ? static_cast<unsigned long>(input.width) * input.height : 0;
    // A local buffer: its block comes from the pool and goes back at return, with no
    // shared-pointer bookkeeping to allocate on each frame.
    Buffer<short> scratch(count);
    laplacian_mean_variance(input.data, scratch.data, input.width, input.height, mean, variance);
    return true;
}

}  // namespace cmp
