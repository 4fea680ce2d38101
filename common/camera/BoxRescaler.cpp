#include "common/camera/BoxRescaler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ovrix::common_code {

namespace {

constexpr double kFixedOne = 65536.0;
constexpr uint32_t kFixedHalf = 1u << 15;

// The library's rounding of a weighted sum: add one half, truncate, clamp to a byte.
inline uint8_t toByte(double value) {
    const int rounded = static_cast<int>(value + 0.5);
    return static_cast<uint8_t>(std::clamp(rounded, 0, 255));
}

inline uint8_t fixedToByte(uint32_t sum) {
    return static_cast<uint8_t>(std::min<uint32_t>(sum >> 16, 255));
}

// One row of a whole-number reduction in fixed point: output u reads source pixels
// K u ... K u + K - 1 with the weights `w`.
template <int K, int C>
void regularRow(const uint8_t* in, uint8_t* out, int target, const uint32_t* w) {
    for (int u = 0; u < target; ++u) {
        for (int c = 0; c < C; ++c) {
            uint32_t sum = kFixedHalf;
            for (int t = 0; t < K; ++t) {
                sum += w[t] * in[(K * u + t) * C + c];
            }
            out[u * C + c] = fixedToByte(sum);
        }
    }
}

// Weights of one half each: the sum is exactly (p + q) / 2, and the library's rounding of it
// is the mean rounded up at one half.
inline uint8_t halfSum(uint32_t p, uint32_t q) {
    return static_cast<uint8_t>((p + q + 1) >> 1);
}

template <int C>
void halvingRow(const uint8_t* in, uint8_t* out, int target, const uint32_t* /*w*/) {
    for (int u = 0; u < target; ++u) {
        for (int c = 0; c < C; ++c) {
            out[u * C + c] = halfSum(in[2 * u * C + c], in[(2 * u + 1) * C + c]);
        }
    }
}

// The grey case reads each pair as one 16-bit word (the order of its bytes does not matter to
// the sum), which the compiler turns into vector code.
template <>
void halvingRow<1>(const uint8_t* in, uint8_t* out, int target, const uint32_t* /*w*/) {
    for (int u = 0; u < target; ++u) {
        uint16_t pair;
        std::memcpy(&pair, in + 2 * u, sizeof pair);
        out[u] = halfSum(pair & 0xFFu, pair >> 8);
    }
}

// Colour pairs: the three means of two pixels at once, byte by byte within one word:
// (a | b) - ((a ^ b) >> 1) is each byte's mean rounded up, once the bit each byte would pass
// to its neighbour is masked off. Words are read and written four bytes at a time (the fourth
// byte written is the next output's first, written again right after), except at the row's
// end; the byte order of the words is the machine's own, which the means do not depend on.
template <>
void halvingRow<3>(const uint8_t* in, uint8_t* out, int target, const uint32_t* /*w*/) {
    const auto mean = [](uint32_t a, uint32_t b) { return (a | b) - (((a ^ b) & 0xFEFEFEFEu) >> 1); };
    int u = 0;
    for (; u + 1 < target; ++u) {
        uint32_t a;
        uint32_t b;
        std::memcpy(&a, in + 6 * u, sizeof a);
        std::memcpy(&b, in + 6 * u + 3, sizeof b);
        const uint32_t means = mean(a, b);
        std::memcpy(out + 3 * u, &means, sizeof means);
    }
    for (; u < target; ++u) {
        for (int c = 0; c < 3; ++c) {
            out[3 * u + c] = halfSum(in[6 * u + c], in[6 * u + 3 + c]);
        }
    }
}

using RegularRow = void (*)(const uint8_t*, uint8_t*, int, const uint32_t*);

RegularRow regularRowFor(int k, int channels, const uint32_t* w) {
    if (k == 2 && w[0] == kFixedHalf && w[1] == kFixedHalf) {
        return channels == 1 ? halvingRow<1> : halvingRow<3>;
    }
    switch (k * 4 + channels) {
        case 2 * 4 + 1:
            return regularRow<2, 1>;
        case 2 * 4 + 3:
            return regularRow<2, 3>;
        case 3 * 4 + 1:
            return regularRow<3, 1>;
        case 3 * 4 + 3:
            return regularRow<3, 3>;
        case 4 * 4 + 1:
            return regularRow<4, 1>;
        case 4 * 4 + 3:
            return regularRow<4, 3>;
        default:
            return nullptr;
    }
}

}  // namespace

// The library's weights: output index u is centred on source position (u + 0.5) / scale; when
// shrinking, the box is widened to 0.5 / scale source pixels on either side and every weight is
// scaled by `scale`; a source pixel counts fully when its centre lies within the box. Weights
// are then divided by their total unless it is 1, and trailing zero weights are dropped. Every
// expression is evaluated as the library evaluates it, so the doubles are the same.
void BoxRescaler::Axis::build(int targetSize, int sourceSize) {
    if (targetSize == target && sourceSize == source) {
        return;
    }
    target = targetSize;
    source = sourceSize;
    first.assign(static_cast<std::size_t>(target), 0);
    count.assign(static_cast<std::size_t>(target), 0);
    offset.assign(static_cast<std::size_t>(target), 0);
    weights.clear();

    const double scale = static_cast<double>(target) / static_cast<double>(source);
    const double halfWidth = scale < 1.0 ? 0.5 / scale : 0.5;
    const double weightScale = scale < 1.0 ? scale : 1.0;
    const double centreOffset = 0.5 / scale;
    for (int u = 0; u < target; ++u) {
        const double centre = static_cast<double>(u) / scale + centreOffset;
        const int left = std::max(0, static_cast<int>(centre - halfWidth + 0.5));
        const int right = std::min(static_cast<int>(centre + halfWidth + 0.5), source);
        const std::size_t start = weights.size();
        double total = 0.0;
        for (int i = left; i < right; ++i) {
            const double inside = std::fabs(weightScale * (static_cast<double>(i) + 0.5 - centre)) <= 0.5 ? 1.0 : 0.0;
            const double weight = weightScale * inside;
            weights.push_back(weight);
            total += weight;
        }
        if (total > 0.0 && total != 1.0) {
            for (std::size_t k = start; k < weights.size(); ++k) {
                weights[k] /= total;
            }
        }
        while (weights.size() > start && weights.back() == 0.0) {
            weights.pop_back();
        }
        first[static_cast<std::size_t>(u)] = left;
        count[static_cast<std::size_t>(u)] = static_cast<int>(weights.size() - start);
        offset[static_cast<std::size_t>(u)] = static_cast<int>(start);
    }

    // Weights that are multiples of 2^-16 (halves, quarters...) make every product and partial
    // sum of 8-bit pixels exact in double, so integers give the same result.
    fixed = true;
    fixedWeights.resize(weights.size());
    for (int u = 0; u < target && fixed; ++u) {
        const std::size_t su = static_cast<std::size_t>(u);
        double sum = 0.0;
        for (int k = 0; k < count[su]; ++k) {
            const double scaled = weights[static_cast<std::size_t>(offset[su] + k)] * kFixedOne;
            fixed = fixed && scaled == std::floor(scaled) && scaled >= 0.0;
            sum += scaled;
        }
        fixed = fixed && sum <= 2.0 * kFixedOne;
    }
    for (std::size_t k = 0; fixed && k < weights.size(); ++k) {
        fixedWeights[k] = static_cast<uint32_t>(weights[k] * kFixedOne);
    }

    const int k = count.empty() ? 0 : count[0];
    regular = k;
    for (int u = 0; u < target && regular != 0; ++u) {
        const std::size_t su = static_cast<std::size_t>(u);
        if (first[su] != k * u || count[su] != k ||
            !std::equal(weights.begin() + offset[su], weights.begin() + offset[su] + k, weights.begin())) {
            regular = 0;
        }
    }
}

void BoxRescaler::horizontal(const uint8_t* src, int rows, std::size_t srcStride, int channels, uint8_t* dst) {
    const Axis& axis = _horizontal;
    const std::size_t dstStride = static_cast<std::size_t>(axis.target) * channels;
    const RegularRow regularRowKernel =
        axis.fixed && axis.regular != 0 ? regularRowFor(axis.regular, channels, axis.fixedWeights.data()) : nullptr;
    for (int y = 0; y < rows; ++y) {
        const uint8_t* in = src + static_cast<std::size_t>(y) * srcStride;
        uint8_t* out = dst + static_cast<std::size_t>(y) * dstStride;
        if (regularRowKernel != nullptr) {
            regularRowKernel(in, out, axis.target, axis.fixedWeights.data());
            continue;
        }
        for (int x = 0; x < axis.target; ++x) {
            const std::size_t sx = static_cast<std::size_t>(x);
            const int n = axis.count[sx];
            const uint8_t* pixels = in + static_cast<std::size_t>(axis.first[sx]) * channels;
            for (int c = 0; c < channels; ++c) {
                if (axis.fixed) {
                    const uint32_t* w = axis.fixedWeights.data() + axis.offset[sx];
                    uint32_t sum = kFixedHalf;
                    for (int t = 0; t < n; ++t) {
                        sum += w[t] * pixels[t * channels + c];
                    }
                    out[sx * channels + c] = fixedToByte(sum);
                } else {
                    const double* w = axis.weights.data() + axis.offset[sx];
                    double value = 0.0;
                    for (int t = 0; t < n; ++t) {
                        value += w[t] * static_cast<double>(pixels[t * channels + c]);
                    }
                    out[sx * channels + c] = toByte(value);
                }
            }
        }
    }
}

// Output row r is the library's scan line target - 1 - r, and its source scan lines s are the
// rows source - 1 - s; the sums run over the scan lines in the library's order.
void BoxRescaler::vertical(const uint8_t* src, int width, std::size_t srcStride, int channels, uint8_t* dst) {
    const Axis& axis = _vertical;
    const std::size_t samples = static_cast<std::size_t>(width) * channels;
    if (axis.fixed) {
        _fixedSums.resize(samples);
    } else {
        _sums.resize(samples);
    }
    for (int r = 0; r < axis.target; ++r) {
        const std::size_t line = static_cast<std::size_t>(axis.target - 1 - r);
        const int n = axis.count[line];
        uint8_t* out = dst + static_cast<std::size_t>(r) * samples;
        const auto sourceRow = [&](int t) {
            return src + static_cast<std::size_t>(axis.source - 1 - (axis.first[line] + t)) * srcStride;
        };
        const uint32_t* fixedWeights = axis.fixed ? axis.fixedWeights.data() + axis.offset[line] : nullptr;
        if (axis.fixed && n == 2 && fixedWeights[0] == kFixedHalf && fixedWeights[1] == kFixedHalf) {
            const uint8_t* in0 = sourceRow(0);
            const uint8_t* in1 = sourceRow(1);
            for (std::size_t i = 0; i < samples; ++i) {
                out[i] = halfSum(in0[i], in1[i]);
            }
        } else if (axis.fixed) {
            uint32_t* sums = _fixedSums.data();
            std::fill(sums, sums + samples, kFixedHalf);
            for (int t = 0; t < n; ++t) {
                const uint8_t* in = sourceRow(t);
                const uint32_t w = axis.fixedWeights[static_cast<std::size_t>(axis.offset[line] + t)];
                for (std::size_t i = 0; i < samples; ++i) {
                    sums[i] += w * in[i];
                }
            }
            for (std::size_t i = 0; i < samples; ++i) {
                out[i] = fixedToByte(sums[i]);
            }
        } else {
            double* sums = _sums.data();
            std::fill(sums, sums + samples, 0.0);
            for (int t = 0; t < n; ++t) {
                const uint8_t* in = sourceRow(t);
                const double w = axis.weights[static_cast<std::size_t>(axis.offset[line] + t)];
                for (std::size_t i = 0; i < samples; ++i) {
                    sums[i] += w * static_cast<double>(in[i]);
                }
            }
            for (std::size_t i = 0; i < samples; ++i) {
                out[i] = toByte(sums[i]);
            }
        }
    }
}

// The library filters the direction that shrinks (or keeps) the width first: horizontally when
// the width does not grow, otherwise vertically; each pass rounds to bytes.
void BoxRescaler::rescale(const uint8_t* src, int srcWidth, int srcHeight, std::size_t srcStride, int channels,
                          uint8_t* dst, int dstWidth, int dstHeight) {
    const std::size_t dstStride = static_cast<std::size_t>(dstWidth) * channels;
    const bool widthChanges = dstWidth != srcWidth;
    const bool heightChanges = dstHeight != srcHeight;
    if (!widthChanges && !heightChanges) {
        for (int y = 0; y < srcHeight; ++y) {
            std::memcpy(dst + static_cast<std::size_t>(y) * dstStride, src + static_cast<std::size_t>(y) * srcStride,
                        dstStride);
        }
        return;
    }
    if (widthChanges) {
        _horizontal.build(dstWidth, srcWidth);
    }
    if (heightChanges) {
        _vertical.build(dstHeight, srcHeight);
    }
    if (!heightChanges) {
        horizontal(src, srcHeight, srcStride, channels, dst);
        return;
    }
    if (!widthChanges) {
        vertical(src, dstWidth, srcStride, channels, dst);
        return;
    }
    if (dstWidth <= srcWidth) {
        _intermediate.resize(dstStride * static_cast<std::size_t>(srcHeight));
        horizontal(src, srcHeight, srcStride, channels, _intermediate.data());
        vertical(_intermediate.data(), dstWidth, dstStride, channels, dst);
    } else {
        const std::size_t wideStride = static_cast<std::size_t>(srcWidth) * channels;
        _intermediate.resize(wideStride * static_cast<std::size_t>(dstHeight));
        vertical(src, srcWidth, srcStride, channels, _intermediate.data());
        horizontal(_intermediate.data(), dstHeight, wideStride, channels, dst);
    }
}

}  // namespace ovrix::common_code
