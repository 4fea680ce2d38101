#include "engine/compute/orb/OrbCorners.h"

#include "engine/compute/pool/Buffer.h"
#include "engine/compute/pool/PooledArray.h"
#include "engine/foundation/ScaledSubImage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>

// Compiled once per instruction set (hwy/foreach_target.h includes this file again for each).
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/compute/orb/OrbCorners.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include "engine/compute/kernels/SegmentTest-inl.h"

#ifndef OVRIX_ORB_CORNERS_SHARED
#define OVRIX_ORB_CORNERS_SHARED
namespace cmp {
namespace {

constexpr int kBorder = 20;
// Columns of a row tested together in the first pass.
constexpr int kChunk = 256;
// Columns x-3 ... x+2 of the response window.
constexpr int kResponseColumns = 6;
// Corners whose response sums are gathered before they are scored together (a multiple of every
// vector's float lanes).
constexpr int kScoreBatch = 32;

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

// The full segment test of the pixel at `p`.
inline bool isFastCorner(const unsigned char* p, const std::ptrdiff_t* offsets, int16_t t) {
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
    return hasArcOfNine(darkMask) || hasArcOfNine(brightMask);
}

// The candidates of the corner scan: rows firstRow <= y < rowEnd, columns firstColumn <= x <
// columnEnd, and the circle's offsets in the image.
struct FastScan {
    FastScan(int width, int height, int left, int right, int top, int bottom) {
        left = std::max(left, 0);
        right = std::max(right, 0);
        top = std::max(top, 0);
        bottom = std::max(bottom, 0);
        const int left8 = left / 8 * 8;
        const int right8 = right / 8 * 8;
        // Blocks m = 0, 1, ... while left8 + 17 + 8m < width - right8 - 30.
        const long room = static_cast<long>(width) - right8 - 30 - (static_cast<long>(left8) + 17);
        const long blocks = room > 0 ? (room + 7) / 8 : 0;
        firstColumn = left8 + kBorder;
        columnEnd = static_cast<int>(firstColumn + 8 * blocks);
        firstRow = top + kBorder;
        rowEnd = static_cast<long>(height) - bottom - kBorder;
        for (int i = 0; i < 16; ++i) {
            offsets[i] = kFastCircleX[i] + kFastCircleY[i] * static_cast<std::ptrdiff_t>(width);
        }
    }
    int firstColumn;
    int columnEnd;
    int firstRow;
    long rowEnd;
    std::ptrdiff_t offsets[16];
};

// Appends the corner (x, y) when the mask admits it; false when the list is full.
inline bool appendCorner(unsigned short* corners, std::size_t& count, std::size_t capacity, int x, int y,
                         const keldra::ScaledSubImage<unsigned char>* mask, bool nonZeroMask) {
    if (mask != nullptr && !maskAdmits(*mask, x, y, nonZeroMask)) {
        return true;
    }
    if (count == capacity) {
        return false;
    }
    corners[2 * count] = static_cast<unsigned short>(x);
    corners[2 * count + 1] = static_cast<unsigned short>(y);
    ++count;
    return true;
}

// Harris-like score of the corner (x, y) from the sums a = sum Ix^2, b = sum Ix Iy, c = sum Iy^2.
inline float cornerScore(int32_t a, int32_t b, int32_t c) {
    const float fa = static_cast<float>(a);
    const float fb = static_cast<float>(b);
    const float fc = static_cast<float>(c);
    const float difference = fa - fc;
    const float discriminant = difference * difference + (4.0f * fb) * fb;
    const float smaller = fa + fc - std::sqrt(discriminant);
    return smaller * 0.5f * 1.9615689e-8f;
}

// The bits of a float turned so that unsigned order is the float's order (negative values
// below positive ones, -0 just below +0).
inline uint32_t orderedBits(float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
}

// One key per corner, its response's order-preserving bits above the packed position
// (x | y << 16): sorting the keys orders the corners by response, strongest first, and equal
// responses by position, so the order is always the same.
inline uint64_t cornerKey(const unsigned short* corners, const float* responses, std::ptrdiff_t width, int i) {
    const uint32_t x = corners[2 * i];
    const uint32_t y = corners[2 * i + 1];
    return (static_cast<uint64_t>(orderedBits(responses[y * width + x])) << 32) | x | (y << 16);
}

// The suppressed pixels of a level, one bit each, rows of whole 64-bit words: a level's map
// is an eighth of a byte map, so clearing it costs little beside the selection itself.
class SuppressionBits {
public:
    SuppressionBits(int width, int height)
        : _words(width > 0 && height > 0 ? (static_cast<std::size_t>(width) + 63) / 64 : 0),
          _bits(_words * static_cast<std::size_t>(std::max(height, 0))) {
        std::memset(_bits.data, 0, _words * static_cast<std::size_t>(std::max(height, 0)) * sizeof(uint64_t));
    }

    bool suppressed(int x, int y) const {
        return ((_bits.data[static_cast<std::size_t>(y) * _words + static_cast<std::size_t>(x >> 6)] >> (x & 63)) &
                1u) != 0;
    }

    // Suppresses columns x0 ... x1 of rows y0 ... y1.
    void suppress(long x0, long x1, long y0, long y1) {
        const std::size_t firstWord = static_cast<std::size_t>(x0 >> 6);
        const std::size_t lastWord = static_cast<std::size_t>(x1 >> 6);
        const uint64_t firstBits = ~uint64_t{0} << (x0 & 63);
        const uint64_t lastBits = ~uint64_t{0} >> (63 - (x1 & 63));
        for (long y = y0; y <= y1; ++y) {
            uint64_t* row = _bits.data + static_cast<std::size_t>(y) * _words;
            if (firstWord == lastWord) {
                row[firstWord] |= firstBits & lastBits;
                continue;
            }
            row[firstWord] |= firstBits;
            for (std::size_t w = firstWord + 1; w < lastWord; ++w) {
                row[w] = ~uint64_t{0};
            }
            row[lastWord] |= lastBits;
        }
    }

private:
    std::size_t _words;
    Buffer<uint64_t> _bits;
};

// Keeps corners in key order with suppression, as orb_nonmax does; `next(i)` gives the key of
// the i-th strongest corner.
template <typename NextKey>
int keepStrongest(NextKey&& next, unsigned short* kept, int count, int radius, int width, int height, int limit) {
    if (radius < 0) {
        const int keptCount = std::min(limit, count);
        for (int i = 0; i < keptCount; ++i) {
            const uint64_t key = next(i);
            kept[2 * i] = static_cast<unsigned short>(key & 0xFFFFu);
            kept[2 * i + 1] = static_cast<unsigned short>((key >> 16) & 0xFFFFu);
        }
        return keptCount;
    }
    SuppressionBits state(width, height);
    int keptCount = 0;
    for (int i = 0; i < count; ++i) {
        const uint64_t key = next(i);
        const int x = static_cast<int>(key & 0xFFFFu);
        const int y = static_cast<int>((key >> 16) & 0xFFFFu);
        if (state.suppressed(x, y)) {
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
        state.suppress(x0, x1, y0, y1);
    }
    return keptCount;
}

// The keys of a corner list in strongest-first order, ordered only as far as the selection reads
// them. The keys go into buckets by the highest 11 bits in which their responses differ, so that
// a stronger bucket holds only stronger keys; a bucket is sorted by whole keys (response, then
// position) when the selection first reads into it. The selection stops at its budget, well
// before the list's end, so most buckets are never sorted.
class StrongestFirst {
public:
    StrongestFirst(const unsigned short* corners, const float* responses, std::ptrdiff_t width, int count)
        : _keys(static_cast<unsigned long>(count)), _bucketEnds(kBuckets) {
        Buffer<uint64_t> unsorted(static_cast<unsigned long>(count));
        uint32_t anyBits = 0;
        uint32_t everyBits = ~uint32_t{0};
        for (int i = 0; i < count; ++i) {
            const uint64_t key = cornerKey(corners, responses, width, i);
            unsorted.data[i] = key;
            const auto responseBits = static_cast<uint32_t>(key >> 32);
            anyBits |= responseBits;
            everyBits &= responseBits;
        }
        const uint32_t differing = anyBits ^ everyBits;
        const int highest = differing == 0 ? 0 : 31 - __builtin_clz(differing);
        _shift = 32 + std::max(highest - (kBucketBits - 1), 0);

        // Bucket sizes, then each bucket's start, the strongest bucket first; the scatter leaves
        // each start at its bucket's end.
        int* ends = _bucketEnds.begin();
        for (int i = 0; i < count; ++i) {
            ++ends[bucket(unsorted.data[i])];
        }
        int at = 0;
        for (int v = kBuckets - 1; v >= 0; --v) {
            const int size = ends[v];
            ends[v] = at;
            at += size;
        }
        for (int i = 0; i < count; ++i) {
            _keys.data[ends[bucket(unsorted.data[i])]++] = unsorted.data[i];
        }
    }

    uint64_t operator()(int i) {
        while (i >= _sortedEnd) {
            const int end = _bucketEnds[static_cast<std::size_t>(_nextBucket--)];
            if (end - _sortedEnd > 1) {
                std::sort(_keys.data + _sortedEnd, _keys.data + end, std::greater<uint64_t>());
            }
            _sortedEnd = end;
        }
        return _keys.data[i];
    }

private:
    static constexpr int kBucketBits = 11;
    static constexpr int kBuckets = 1 << kBucketBits;

    int bucket(uint64_t key) const { return static_cast<int>((key >> _shift) & (kBuckets - 1)); }

    Buffer<uint64_t> _keys;
    PooledArray<int> _bucketEnds;
    int _shift = 32;
    int _nextBucket = kBuckets - 1;  // the strongest bucket not yet sorted
    int _sortedEnd = 0;              // keys before it are in their final order
};

}  // namespace
}  // namespace cmp
#endif  // OVRIX_ORB_CORNERS_SHARED

HWY_BEFORE_NAMESPACE();
namespace cmp {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR

// A vector of candidates at a time.
int FastCorners(unsigned char const* image, unsigned short* corners, int threshold, int width, int height, int left,
                int right, int top, int bottom, keldra::ScaledSubImage<unsigned char> const* mask, bool nonZeroMask,
                std::size_t capacity) {
    if (threshold < 0 || threshold > 255) {
        return reference::orb_fast(image, corners, threshold, width, height, left, right, top, bottom, mask,
                                   nonZeroMask, capacity);
    }
    const hn::ScalableTag<uint8_t> d8;
    const int lanes = static_cast<int>(hn::Lanes(d8));
    const FastScan scan(width, height, left, right, top, bottom);
    const std::ptrdiff_t w = width;
    const int16_t t = static_cast<int16_t>(threshold);
    const auto tv = hn::Set(d8, static_cast<uint8_t>(threshold));

    std::size_t count = 0;
    for (long y = scan.firstRow; y < scan.rowEnd; ++y) {
        const unsigned char* row = image + y * w;
        const unsigned char* rows[7];
        for (int r = 0; r < 7; ++r) {
            rows[r] = row + (r - 3) * w;
        }
        if (scan.columnEnd - scan.firstColumn < lanes) {
            // A region narrower than one vector: pixel by pixel.
            for (int x = scan.firstColumn; x < scan.columnEnd; ++x) {
                if (isFastCorner(row + x, scan.offsets, t) &&
                    !appendCorner(corners, count, capacity, x, static_cast<int>(y), mask, nonZeroMask)) {
                    return static_cast<int>(count);
                }
            }
            continue;
        }
        for (int x = scan.firstColumn; x < scan.columnEnd; x += lanes) {
            // The last vector ends at the region's end and skips the lanes already tested.
            const int start = std::min(x, scan.columnEnd - lanes);
            // The circle's pixels from seven row pointers and constant column offsets.
            const auto circle = [&](int k) {
                return hn::LoadU(d8, rows[kFastCircleY[k] + 3] + start + kFastCircleX[k]);
            };
            // Without the exit after the even-numbered pixels: on the pyramid's levels, whose
            // thresholds keep about fifteen corners per wanted keypoint, most vectors pass it.
            uint64_t found = SegmentTestLanes<false>(d8, row + start, circle, tv, x - start);
            while (found != 0) {
                const int lane = __builtin_ctzll(found);
                found &= found - 1;
                if (!appendCorner(corners, count, capacity, start + lane, static_cast<int>(y), mask, nonZeroMask)) {
                    return static_cast<int>(count);
                }
            }
        }
    }
    return static_cast<int>(count);
}

// The Sobel sums of a corner in 8 lanes of 16 bits: lane u is column x - 3 + u (lanes 6 and 7
// read past the window and are cleared before they count). Vectors of 16 such lanes take two
// corners at once, one per 128-bit block; the products stay in their block, so each block's sums
// are its corner's. Integer sums, so the order of the additions does not matter.
#if HWY_MAX_BYTES >= 32
constexpr int kCornersPerVector = 2;
#else
constexpr int kCornersPerVector = 1;
#endif

// Sixteen pixels from each of the corners' rows (`rows[k] + offset`), one corner a 128-bit block.
template <class D8>
hn::Vec<D8> windowBytes(D8 d8, const unsigned char* const* rows, std::ptrdiff_t offset) {
    const hn::FixedTag<uint8_t, 16> d16Bytes;
    if constexpr (hn::MaxLanes(D8()) == 32) {
        return hn::Combine(d8, hn::LoadU(d16Bytes, rows[1] + offset), hn::LoadU(d16Bytes, rows[0] + offset));
    } else {
        return hn::LoadU(d8, rows[0] + offset);
    }
}

// cornerScore of a vector of corners' sums, with the same float operations in the same order.
template <class DI>
hn::Vec<hn::RebindToFloat<DI>> cornerScores(DI di, const int32_t* a, const int32_t* b, const int32_t* c) {
    const hn::RebindToFloat<DI> df;
    const auto fa = hn::ConvertTo(df, hn::Load(di, a));
    const auto fb = hn::ConvertTo(df, hn::Load(di, b));
    const auto fc = hn::ConvertTo(df, hn::Load(di, c));
    const auto difference = hn::Sub(fa, fc);
    const auto discriminant =
        hn::Add(hn::Mul(difference, difference), hn::Mul(hn::Mul(hn::Set(df, 4.0f), fb), fb));
    const auto smaller = hn::Sub(hn::Add(fa, fc), hn::Sqrt(discriminant));
    return hn::Mul(hn::Mul(smaller, hn::Set(df, 0.5f)), hn::Set(df, 1.9615689e-8f));
}

void CornerResponses(unsigned char const* image, unsigned short const* corners, float* responses, int count,
                     int width) {
    constexpr int kPer = kCornersPerVector;
    const hn::FixedTag<uint8_t, 16 * kPer> d8;
    const hn::FixedTag<int16_t, 8 * kPer> d16;
    const hn::FixedTag<int32_t, 4 * kPer> d32;
    const hn::ScalableTag<int32_t> dScores;
    const hn::RebindToFloat<decltype(dScores)> dFloat;
    const int scoreLanes = static_cast<int>(hn::Lanes(dScores));
    const std::ptrdiff_t w = width;
    HWY_ALIGN int16_t windowLanes[8 * kPer];
    for (int i = 0; i < 8 * kPer; ++i) {
        windowLanes[i] = static_cast<int16_t>(i % 8 < kResponseColumns ? -1 : 0);
    }
    const auto window = hn::Load(d16, windowLanes);
    const auto zero = hn::Zero(d8);
    HWY_ALIGN int32_t sums[3][4 * kPer];
    // The sums of a batch of corners, one corner a lane, scored a vector at a time; lanes past
    // a short last batch's corners hold what an earlier batch left (zeros at first) and are
    // scored but not stored.
    HWY_ALIGN int32_t batch[3][kScoreBatch] = {};
    HWY_ALIGN float scores[kScoreBatch];
    // Row y-4 of each corner of the vector, from column x-10 on: one load of a row's sixteen
    // pixels gives, shifted by 6, 7 and 8, the columns x-4+u, x-3+u and x-2+u of lane u.
    const unsigned char* rows[kPer];
    for (int first = 0; first < count; first += kScoreBatch) {
        const int batchEnd = std::min(count, first + kScoreBatch);
        for (int i = first; i < batchEnd; i += kPer) {
            // A last odd corner fills both blocks; the second copy is not kept.
            const int n = std::min(kPer, batchEnd - i);
            for (int k = 0; k < kPer; ++k) {
                const int c = i + std::min(k, n - 1);
                rows[k] = image + (corners[2 * c + 1] - 4) * w + corners[2 * c] - 10;
            }
            hn::Vec<decltype(d16)> difference[9];
            hn::Vec<decltype(d16)> smoothing[9];
            for (int r = 0; r < 9; ++r) {
                const auto bytes = windowBytes(d8, rows, r * w);
                const auto left = hn::BitCast(d16, hn::ZipLower(hn::ShiftRightBytes<6>(d8, bytes), zero));
                const auto middle = hn::BitCast(d16, hn::ZipLower(hn::ShiftRightBytes<7>(d8, bytes), zero));
                const auto right = hn::BitCast(d16, hn::ZipLower(hn::ShiftRightBytes<8>(d8, bytes), zero));
                difference[r] = hn::Sub(right, left);
                smoothing[r] = hn::Add(hn::Add(left, right), hn::Add(middle, middle));
            }
            auto a0 = hn::Zero(d32);
            auto a1 = hn::Zero(d32);
            auto b0 = hn::Zero(d32);
            auto b1 = hn::Zero(d32);
            auto c0 = hn::Zero(d32);
            auto c1 = hn::Zero(d32);
            for (int r = 1; r <= 7; ++r) {
                const auto ix = hn::And(window, hn::Add(hn::Add(difference[r - 1], difference[r + 1]),
                                                        hn::Add(difference[r], difference[r])));
                const auto iy = hn::And(window, hn::Sub(smoothing[r + 1], smoothing[r - 1]));
                a0 = hn::ReorderWidenMulAccumulate(d32, ix, ix, a0, a1);
                b0 = hn::ReorderWidenMulAccumulate(d32, ix, iy, b0, b1);
                c0 = hn::ReorderWidenMulAccumulate(d32, iy, iy, c0, c1);
            }
            // Each block's four lanes summed into every lane of the block.
            const auto blockSums = [](hn::Vec<decltype(d32)> v) {
                const auto pairs = hn::Add(v, hn::Shuffle2301(v));
                return hn::Add(pairs, hn::Shuffle1032(pairs));
            };
            hn::Store(blockSums(hn::Add(a0, a1)), d32, sums[0]);
            hn::Store(blockSums(hn::Add(b0, b1)), d32, sums[1]);
            hn::Store(blockSums(hn::Add(c0, c1)), d32, sums[2]);
            for (int k = 0; k < n; ++k) {
                for (int s = 0; s < 3; ++s) {
                    batch[s][i - first + k] = sums[s][4 * k];
                }
            }
        }
        const int size = batchEnd - first;
        for (int j = 0; j < size; j += scoreLanes) {
            hn::Store(cornerScores(dScores, batch[0] + j, batch[1] + j, batch[2] + j), dFloat, scores + j);
        }
        for (int k = 0; k < size; ++k) {
            const int x = corners[2 * (first + k)];
            const int y = corners[2 * (first + k) + 1];
            responses[y * w + x] = scores[k];
        }
    }
}

#else

int FastCorners(unsigned char const* image, unsigned short* corners, int threshold, int width, int height, int left,
                int right, int top, int bottom, keldra::ScaledSubImage<unsigned char> const* mask, bool nonZeroMask,
                std::size_t capacity) {
    return reference::orb_fast(image, corners, threshold, width, height, left, right, top, bottom, mask, nonZeroMask,
                               capacity);
}

void CornerResponses(unsigned char const* image, unsigned short const* corners, float* responses, int count,
                     int width) {
    reference::orb_response(image, corners, responses, count, width);
}

#endif

}  // namespace HWY_NAMESPACE
}  // namespace cmp
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace cmp {

HWY_EXPORT(FastCorners);
HWY_EXPORT(CornerResponses);

int orb_fast(unsigned char const* image, unsigned short* corners, int threshold, int width, int height, int left,
             int right, int top, int bottom, keldra::ScaledSubImage<unsigned char> const* mask, bool nonZeroMask,
             std::size_t capacity) {
    return HWY_DYNAMIC_DISPATCH(FastCorners)(image, corners, threshold, width, height, left, right, top, bottom, mask,
                                             nonZeroMask, capacity);
}

void orb_response(unsigned char const* image, unsigned short const* corners, float* responses, int count, int width) {
    HWY_DYNAMIC_DISPATCH(CornerResponses)(image, corners, responses, count, width);
}

int orb_nonmax(unsigned short* corners, float const* responses, unsigned short* kept, int count, int radius, int width,
               int height, int maxKept) {
    if (count <= 0) {
        return 0;
    }
    const std::ptrdiff_t w = width;
    Buffer<uint64_t> order(static_cast<unsigned long>(count));
    for (int i = 0; i < count; ++i) {
        order.data[i] = cornerKey(corners, responses, w, i);
    }
    std::sort(order.data, order.data + count, std::greater<uint64_t>());
    for (int i = 0; i < count; ++i) {
        corners[2 * i] = static_cast<unsigned short>(order.data[i] & 0xFFFFu);
        corners[2 * i + 1] = static_cast<unsigned short>((order.data[i] >> 16) & 0xFFFFu);
    }
    const int limit = maxKept < 1 ? count : maxKept;
    return keepStrongest([&](int i) { return order.data[i]; }, kept, count, radius, width, height, limit);
}

int orb_nonmax_radix(unsigned short const* corners, float const* responses, unsigned short* kept, int count,
                       int radius, int width, int height, int maxKept) {
    if (count <= 0) {
        return 0;
    }
    const int limit = maxKept < 1 ? count : maxKept;
    StrongestFirst next(corners, responses, width, count);
    return keepStrongest(next, kept, count, radius, width, height, limit);
}

namespace reference {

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


}  // namespace reference
}  // namespace cmp
#endif  // HWY_ONCE
