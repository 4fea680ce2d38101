#include "engine/imaging/ImageRoutines.h"

#include "engine/compute/kernels/Subsample.h"

#include <cstdint>

namespace keldra {

namespace {

inline unsigned char greyOf(const unsigned char* pixel) {
    return static_cast<unsigned char>((4899u * pixel[0] + 9617u * pixel[1] + 1868u * pixel[2]) >> 14);
}

}  // namespace

void ir_rgba2grayscale(unsigned char* dst, unsigned char* src, int pixelCount) {
    for (int i = 0; i < pixelCount; ++i) {
        dst[i] = greyOf(src + 4L * i);
    }
}

void ir_rgb2grayscale(unsigned char* dst, unsigned char* src, int pixelCount) {
    for (int i = 0; i < pixelCount; ++i) {
        dst[i] = greyOf(src + 3L * i);
    }
}

void ir_grayscale2rgb(unsigned char* dst, unsigned char* src, int pixelCount) {
    for (int i = 0; i < pixelCount; ++i) {
        dst[3L * i] = src[i];
        dst[3L * i + 1] = src[i];
        dst[3L * i + 2] = src[i];
    }
}

void ir_subsample2x(unsigned char* dst, unsigned char* src, int width, int total) {
    if (width <= 0) {
        return;
    }
    // The same halving as the compute kernel; it writes nothing for fewer than two rows, and a
    // width below 2 leaves no output column.
    cmp::subsample_1_2(src, dst, width, total / width);
}

void ir_subsample3x(unsigned char* dst, unsigned char* src, int width, int total) {
    if (width < 3 || total < 9) {
        return;
    }
    const int height = total / width;
    if (height < 3) {
        return;
    }
    const int outWidth = width / 3;
    const int outHeight = height / 3;
    for (int i = 0; i < outHeight; ++i) {
        const unsigned char* top = src + static_cast<long>(3 * i) * width;
        const unsigned char* second = top + width;
        unsigned char* out = dst + static_cast<long>(i) * outWidth;
        for (int j = 0; j < outWidth; ++j) {
            const uint32_t a = top[3 * j];
            const uint32_t b = top[3 * j + 1];
            const uint32_t c = second[3 * j];
            const uint32_t d = second[3 * j + 1];
            out[j] = static_cast<unsigned char>((a + b + c + ((d + a) >> 1)) >> 2);
        }
    }
}

void ir_integrateImageOCV(unsigned int* integral, unsigned char* src, unsigned int integralWidth,
                          unsigned int integralCount) {
    if (integralWidth == 0) {
        return;
    }
    const unsigned int rows = integralCount / integralWidth;
    if (rows == 0) {
        return;
    }
    const unsigned int sourceWidth = integralWidth - 1;
    for (unsigned int x = 0; x < integralWidth; ++x) {
        integral[x] = 0;
    }
    for (unsigned int y = 1; y < rows; ++y) {
        const unsigned char* sourceRow = src + static_cast<unsigned long>(y - 1) * sourceWidth;
        const unsigned int* above = integral + static_cast<unsigned long>(y - 1) * integralWidth;
        unsigned int* row = integral + static_cast<unsigned long>(y) * integralWidth;
        row[0] = 0;
        unsigned int rowSum = 0;
        for (unsigned int x = 1; x <= sourceWidth; ++x) {
            rowSum += sourceRow[x - 1];
            row[x] = rowSum + above[x];
        }
    }
}

}  // namespace keldra
