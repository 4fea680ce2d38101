#include "engine/compute/kernels/YuvToRgb.h"

namespace cmp {

namespace {

inline unsigned char clampTruncated(float value) {
    const int truncated = static_cast<int>(value);
    return static_cast<unsigned char>(truncated < 0 ? 0 : (truncated > 255 ? 255 : truncated));
}

// The chroma terms of one horizontal pixel pair. Products in statements of their own: each is
// rounded before the sums, and no compiler fuses them into multiply-adds that would round
// differently.
struct ChromaTerms {
    float rv;
    float gv;
    float gu;
    float bu;
};

inline ChromaTerms chromaTerms(unsigned char cb, unsigned char cr) {
    const float u = static_cast<float>(cb) - 128.0f;
    const float v = static_cast<float>(cr) - 128.0f;
    const float rv = 1.370705f * v;
    const float gv = 0.698001f * v;
    const float gu = 0.337633f * u;
    const float bu = 1.732446f * u;
    return {rv, gv, gu, bu};
}

inline void convertPixel(unsigned char* out, unsigned char luma, const ChromaTerms& terms) {
    const float y = static_cast<float>(luma);
    out[0] = clampTruncated(y + terms.rv);
    out[1] = clampTruncated((y - terms.gv) - terms.gu);
    out[2] = clampTruncated(y + terms.bu);
}

// One image row; `cbRow` and `crRow` hold the row's chroma samples at even offsets.
inline void convertRow(unsigned char* out, const unsigned char* lumaRow, const unsigned char* cbRow,
                       const unsigned char* crRow, int width) {
    int x = 0;
    for (; x + 1 < width; x += 2) {
        const ChromaTerms terms = chromaTerms(cbRow[x], crRow[x]);
        convertPixel(out + 3 * x, lumaRow[x], terms);
        convertPixel(out + 3 * x + 3, lumaRow[x + 1], terms);
    }
    if (x < width) {
        convertPixel(out + 3 * x, lumaRow[x], chromaTerms(cbRow[x], crRow[x]));
    }
}

}  // namespace

void yuv_nv21_to_rgb(unsigned char* rgb, unsigned char const* luma, unsigned char const* chroma, int width,
                     int height) {
    for (int y = 0; y < height; ++y) {
        const unsigned char* chromaRow = chroma + static_cast<long>(y >> 1) * width;
        convertRow(rgb + 3L * y * width, luma + static_cast<long>(y) * width, chromaRow, chromaRow + 1, width);
    }
}

void yuv_420_to_rgb(unsigned char* rgb, unsigned char const* luma, unsigned char const* cb, unsigned char const* cr,
                    int width, int height) {
    const long chromaStride = width & ~1;
    for (int y = 0; y < height; ++y) {
        const long chromaOffset = static_cast<long>(y >> 1) * chromaStride;
        convertRow(rgb + 3L * y * width, luma + static_cast<long>(y) * width, cb + chromaOffset, cr + chromaOffset,
                   width);
    }
}

}  // namespace cmp
