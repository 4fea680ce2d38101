#include "engine/compute/orb/OrbCorners.h"

#include "engine/compute/pool/Buffer.h"
#include "engine/foundation/ScaledSubImage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>

namespace cmp {

const int kFastCircleX[16] = {3, 3, 2, 1, 0, -1, -2, -3, -3, -3, -2, -1, 0, 1, 2, 3};
const int kFastCircleY[16] = {0, -1, -2, -3, -3, -3, -2, -1, 0, 1, 2, 3, 3, 3, 2, 1};

namespace {

constexpr int kBorder = 20;
// Columns of a row tested together in the first pass.
constexpr int kChunk = 256;
// Columns x-3 ... x+2 of the response window.
constexpr int kResponseColumns = 6;
constexpr unsigned char kFree = 'u';
constexpr unsigned char kSuppressed = 'n';

// Whether the 16-bit circular mask holds 9 consecutive set bits: doubling the mask makes every
// run that wraps past bit 15 a plain run, and four shifted ANDs leave bit s set exactly when
// bits s ... s+8 are.
inline bool hasArcOfNine(uint32_t mask) {
    const uint32_t doubled = mask | (mask << 16);
    uint32_t run = doubled & (doubled >> 1);
    run &= run >> 2;
    run &= run >> 4;
    run &= doubled >> 8;
    return (run & 0xFFFFu) != 0;
}

inline bool maskAdmits(const keldra::ScaledSubImage<unsigned char>& mask, int x, int y, bool nonZeroMask) {
    const unsigned char value = *mask.ptr(x, y);
    if (nonZeroMask) {
        return value != 0;
    }
    return value < 32 || value >= 224;
}

// The bits of a float turned so that unsigned order is the float's order (negative values
// below positive ones, -0 just below +0).
inline uint32_t orderedBits(float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
}

}  // namespace

int orb_fast(unsigned char const* image, unsigned short* corners, int threshold, int width, int height, int left,
             int right, int top, int bottom, keldra::ScaledSubImage<unsigned char> const* mask, bool nonZeroMask,
             std::size_t capacity) {
    left = std::max(left, 0);
    right = std::max(right, 0);
    top = std::max(top, 0);
    bottom = std::max(bottom, 0);
    const int left8 = left / 8 * 8;
    const int right8 = right / 8 * 8;

    // Blocks m = 0, 1, ... while left8 + 17 + 8m < width - right8 - 30.
    const long room = static_cast<long>(width) - right8 - 30 - (static_cast<long>(left8) + 17);
    const long blocks = room > 0 ? (room + 7) / 8 : 0;
    const int firstColumn = left8 + kBorder;
    const int columnEnd = static_cast<int>(firstColumn + 8 * blocks);
    const int firstRow = top + kBorder;
    const long rowEnd = static_cast<long>(height) - bottom - kBorder;

    const std::ptrdiff_t w = width;
    std::ptrdiff_t offsets[16];
    for (int i = 0; i < 16; ++i) {
        offsets[i] = kFastCircleX[i] + kFastCircleY[i] * w;
    }
    const int16_t t = static_cast<int16_t>(threshold);

    std::size_t count = 0;
    uint8_t candidate[kChunk];
    for (int y = firstRow; y < rowEnd; ++y) {
        const unsigned char* row = image + y * w;
        for (int chunk = firstColumn; chunk < columnEnd; chunk += kChunk) {
            const int length = std::min(kChunk, columnEnd - chunk);
            // First pass, over plain arrays so that it vectorises: a run of nine covers pixel 0
            // or 8 and one pixel of the pair 4/12, so most pixels end here.
            const unsigned char* centres = row + chunk;
            const unsigned char* above = centres - 3 * w;
            const unsigned char* below = centres + 3 * w;
            for (int i = 0; i < length; ++i) {
                const int16_t centre = centres[i];
                const int16_t low = static_cast<int16_t>(centre - t);
                const int16_t high = static_cast<int16_t>(centre + t);
                const int16_t p0 = centres[i + 3];
                const int16_t p8 = centres[i - 3];
                const int16_t p4 = above[i];
                const int16_t p12 = below[i];
                const bool dark = ((p0 < low) | (p8 < low)) & ((p4 < low) | (p12 < low));
                const bool bright = ((p0 > high) | (p8 > high)) & ((p4 > high) | (p12 > high));
                candidate[i] = static_cast<uint8_t>(dark | bright);
            }
            for (int i = 0; i < length; ++i) {
                if (candidate[i] == 0) {
                    continue;
                }
                const int x = chunk + i;
                const unsigned char* p = centres + i;
                const int centre = *p;
                const int low = static_cast<int16_t>(centre - t);
                const int high = static_cast<int16_t>(centre + t);

                uint32_t darkMask = 0;
                uint32_t brightMask = 0;
                for (int k = 0; k < 16; ++k) {
                    const int value = p[offsets[k]];
                    darkMask |= static_cast<uint32_t>(value < low) << k;
                    brightMask |= static_cast<uint32_t>(value > high) << k;
                }
                if (!hasArcOfNine(darkMask) && !hasArcOfNine(brightMask)) {
                    continue;
                }
                if (mask != nullptr && !maskAdmits(*mask, x, y, nonZeroMask)) {
                    continue;
                }
                if (count == capacity) {
                    return static_cast<int>(count);
                }
                corners[2 * count] = static_cast<unsigned short>(x);
                corners[2 * count + 1] = static_cast<unsigned short>(y);
                ++count;
            }
        }
    }
    return static_cast<int>(count);
}

void orb_response(unsigned char const* image, unsigned short const* corners, float* responses, int count, int width) {
    const std::ptrdiff_t w = width;
    for (int i = 0; i < count; ++i) {
        const int x = corners[2 * i];
        const int y = corners[2 * i + 1];
        // The Sobel filters are separable: per row of y-4 ... y+4 the horizontal difference D and
        // the horizontal smoothing S of columns x-3 ... x+2, then Ix = D(v-1) + 2 D(v) + D(v+1)
        // and Iy = S(v+1) - S(v-1) for the window rows.
        int rowDifference[9][kResponseColumns];
        int rowSmoothing[9][kResponseColumns];
        for (int r = 0; r < 9; ++r) {
            const unsigned char* q = image + (y - 4 + r) * w + x - 3;
            for (int u = 0; u < kResponseColumns; ++u) {
                rowDifference[r][u] = q[u + 1] - q[u - 1];
                rowSmoothing[r][u] = q[u - 1] + 2 * q[u] + q[u + 1];
            }
        }
        int32_t a = 0;
        int32_t b = 0;
        int32_t c = 0;
        for (int r = 1; r <= 7; ++r) {
            for (int u = 0; u < kResponseColumns; ++u) {
                const int ix = rowDifference[r - 1][u] + 2 * rowDifference[r][u] + rowDifference[r + 1][u];
                const int iy = rowSmoothing[r + 1][u] - rowSmoothing[r - 1][u];
                a += ix * ix;
                b += ix * iy;
                c += iy * iy;
            }
        }
        const float fa = static_cast<float>(a);
        const float fb = static_cast<float>(b);
        const float fc = static_cast<float>(c);
        const float difference = fa - fc;
        const float discriminant = difference * difference + (4.0f * fb) * fb;
        const float smaller = fa + fc - std::sqrt(discriminant);
        responses[y * w + x] = smaller * 0.5f * 1.9615689e-8f;
    }
}

int orb_nonmax(unsigned short* corners, float const* responses, unsigned short* kept, int count, int radius, int width,
               int height, int maxKept) {
    if (count <= 0) {
        return 0;
    }
    const std::ptrdiff_t w = width;
    // Each corner becomes one 64-bit key, its response's order-preserving bits above the packed
    // position (x | y << 16), so the sort moves plain integers and never looks a response up.
    Buffer<uint64_t> order(static_cast<unsigned long>(count));
    for (int i = 0; i < count; ++i) {
        const uint32_t x = corners[2 * i];
        const uint32_t y = corners[2 * i + 1];
        order.data[i] = (static_cast<uint64_t>(orderedBits(responses[y * w + x])) << 32) | x | (y << 16);
    }
    std::sort(order.data, order.data + count, std::greater<uint64_t>());
    for (int i = 0; i < count; ++i) {
        corners[2 * i] = static_cast<unsigned short>(order.data[i] & 0xFFFFu);
        corners[2 * i + 1] = static_cast<unsigned short>((order.data[i] >> 16) & 0xFFFFu);
    }

    const int limit = maxKept < 1 ? count : maxKept;
    if (radius < 0) {
        const int keptCount = std::min(limit, count);
        std::memcpy(kept, corners, static_cast<std::size_t>(keptCount) * 2 * sizeof(unsigned short));
        return keptCount;
    }

    const std::size_t pixels = width > 0 && height > 0 ? static_cast<std::size_t>(width) * height : 0;
    Buffer<char> suppression(pixels);
    unsigned char* state = reinterpret_cast<unsigned char*>(suppression.data);
    std::memset(state, kFree, pixels);

    int keptCount = 0;
    for (int i = 0; i < count; ++i) {
        const int x = corners[2 * i];
        const int y = corners[2 * i + 1];
        if (state[y * w + x] == kSuppressed) {
            continue;
        }
        kept[2 * keptCount] = static_cast<unsigned short>(x);
        kept[2 * keptCount + 1] = static_cast<unsigned short>(y);
        ++keptCount;
        if (keptCount == limit) {
            break;
        }
        // The square stays inside the image whatever the radius.
        const long x0 = std::max<long>(static_cast<long>(x) - radius, 0);
        const long x1 = std::min<long>(static_cast<long>(x) + radius, width - 1L);
        const long y0 = std::max<long>(static_cast<long>(y) - radius, 0);
        const long y1 = std::min<long>(static_cast<long>(y) + radius, height - 1L);
        if (x1 < x0) {
            continue;
        }
        for (long yy = y0; yy <= y1; ++yy) {
            std::memset(state + yy * w + x0, kSuppressed, static_cast<std::size_t>(x1 - x0 + 1));
        }
    }
    return keptCount;
}

}  // namespace cmp
