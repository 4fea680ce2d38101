#include "engine/object_tracking/EdgeExtractor.h"

// Compiled once per instruction set (hwy/foreach_target.h includes this file again for each).
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/object_tracking/EdgeExtractor.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include "engine/map/KeyFrame.h"
#include "engine/map/KeyFrameData.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

// The pixel work runs four lanes of 32-bit values at a time, a block of four pixels per step
// (in steps of fewer lanes on a target without four, so that the result never changes). Every
// lane does what a scalar loop does pixel by pixel, with the same single operations (IEEE square
// root and division, no fused multiply-add), so the result is the same to the bit on every
// target.
HWY_BEFORE_NAMESPACE();
namespace keldra {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using FloatLanes = hn::CappedTag<float, 4>;

// Magnitudes, squared magnitudes and unit directions of rows 4 to height - 5, in blocks of four
// columns from column 4 while a block starts before width - 4.
void PrepareLevel(const int16_t* gx, const int16_t* gy, std::ptrdiff_t gradientStride, float* magnitude,
                  float* directionX, float* directionY, int32_t* squared, std::ptrdiff_t levelStride, int width,
                  int height, float threshold) {
    const FloatLanes df;
    const hn::RebindToSigned<FloatLanes> di;
    const hn::RebindToUnsigned<FloatLanes> du;
    const hn::Rebind<int16_t, FloatLanes> ds;
    const int lanes = static_cast<int>(hn::Lanes(df));
    const auto thresholdLanes = hn::Set(df, threshold);
    // gx^2 + gy^2 reaches 2^31 only for (-32768, -32768): held at the largest int.
    const auto largest = hn::Set(du, 0x7FFFFFFFu);
    for (int y = 4; y < height - 4; ++y) {
        const int16_t* rowX = gx + y * gradientStride;
        const int16_t* rowY = gy + y * gradientStride;
        const std::ptrdiff_t row = y * levelStride;
        for (int x0 = 4; x0 < width - 4; x0 += 4) {
            for (int x = x0; x < x0 + 4; x += lanes) {
                const auto vx = hn::PromoteTo(di, hn::LoadU(ds, rowX + x));
                const auto vy = hn::PromoteTo(di, hn::LoadU(ds, rowY + x));
                const auto sum = hn::Add(hn::BitCast(du, hn::Mul(vx, vx)), hn::BitCast(du, hn::Mul(vy, vy)));
                const auto s = hn::BitCast(di, hn::Min(sum, largest));
                hn::StoreU(s, di, squared + row + x);
                const auto sf = hn::ConvertTo(df, s);
                const auto edge = hn::Lt(thresholdLanes, sf);
                const auto root = hn::Sqrt(sf);
                // Lanes at or below the threshold may divide 0 by 0; they are written as 0.
                hn::StoreU(hn::IfThenElseZero(edge, root), df, magnitude + row + x);
                hn::StoreU(hn::IfThenElseZero(edge, hn::Div(hn::ConvertTo(df, vx), root)), df, directionX + row + x);
                hn::StoreU(hn::IfThenElseZero(edge, hn::Div(hn::ConvertTo(df, vy), root)), df, directionY + row + x);
            }
        }
    }
}

// Non-maximum suppression across the edge with continuity along it, on rows in pairs (y, y + 1)
// for y = 4, 6, ... below height - 4 and the columns of PrepareLevel. Only magnitudes are
// written, from squared magnitudes and directions alone, so the order of visiting does not
// matter.
void ThinLevel(const int32_t* squared, const float* directionX, const float* directionY, float* magnitude,
               std::ptrdiff_t stride, int width, int height, int32_t thresholdSquared) {
    const FloatLanes df;
    const hn::RebindToSigned<FloatLanes> di;
    const int lanes = static_cast<int>(hn::Lanes(df));
    const auto zero = hn::Zero(df);
    const auto cos22 = hn::Set(df, 0.9238795f);  // cos 22.5 degrees
    const auto cos20 = hn::Set(df, 0.9396926f);
    const auto thresholdLanes = hn::Set(di, thresholdSquared);
    // Offsets of the eight neighbours.
    const std::ptrdiff_t up = -stride;
    const std::ptrdiff_t down = stride;
    for (int y = 4; y < height - 4; y += 2) {
        for (int row = y; row < y + 2; ++row) {
            for (int x0 = 4; x0 < width - 4; x0 += 4) {
                for (int x = x0; x < x0 + 4; x += lanes) {
                    const std::ptrdiff_t p = row * stride + x;
                    const auto dx = hn::LoadU(df, directionX + p);
                    const auto dy = hn::LoadU(df, directionY + p);
                    const auto horizontal = hn::Ge(hn::Abs(dx), cos22);
                    const auto vertical = hn::AndNot(horizontal, hn::Ge(hn::Abs(dy), cos22));
                    // Falling: dx and dy both negative, or both zero or positive; a zero
                    // direction (below the threshold) lands here and fails the direction test.
                    const auto sameSign = hn::Not(hn::Xor(hn::Lt(dx, zero), hn::Lt(dy, zero)));
                    const auto falling = hn::AndNot(hn::Or(horizontal, vertical), sameSign);
                    const auto h = hn::RebindMask(di, horizontal);
                    const auto v = hn::RebindMask(di, vertical);
                    const auto f = hn::RebindMask(di, falling);
                    // The neighbour of each lane's class; the fourth is the rising diagonal's.
                    const auto pickSquared = [&](std::ptrdiff_t ofH, std::ptrdiff_t ofV, std::ptrdiff_t ofF,
                                                 std::ptrdiff_t ofR) {
                        return hn::IfThenElse(
                            h, hn::LoadU(di, squared + p + ofH),
                            hn::IfThenElse(v, hn::LoadU(di, squared + p + ofV),
                                           hn::IfThenElse(f, hn::LoadU(di, squared + p + ofF),
                                                          hn::LoadU(di, squared + p + ofR))));
                    };
                    const auto pickDirection = [&](const float* layer, std::ptrdiff_t ofH, std::ptrdiff_t ofV,
                                                   std::ptrdiff_t ofF, std::ptrdiff_t ofR) {
                        return hn::IfThenElse(
                            horizontal, hn::LoadU(df, layer + p + ofH),
                            hn::IfThenElse(vertical, hn::LoadU(df, layer + p + ofV),
                                           hn::IfThenElse(falling, hn::LoadU(df, layer + p + ofF),
                                                          hn::LoadU(df, layer + p + ofR))));
                    };
                    // Across the edge: (x - 1, y) or (x, y - 1) or up-left or up-right, and the
                    // opposite neighbours.
                    const auto across1 = pickSquared(-1, up, up - 1, up + 1);
                    const auto across2 = pickSquared(1, down, down + 1, down - 1);
                    // Along the edge: the two neighbours at right angles to those.
                    const std::ptrdiff_t a1[4] = {up, -1, up + 1, up - 1};
                    const std::ptrdiff_t a2[4] = {down, 1, down - 1, down + 1};
                    const auto along1 = pickSquared(a1[0], a1[1], a1[2], a1[3]);
                    const auto along2 = pickSquared(a2[0], a2[1], a2[2], a2[3]);
                    const auto dot1 = hn::Add(hn::Mul(dx, pickDirection(directionX, a1[0], a1[1], a1[2], a1[3])),
                                              hn::Mul(dy, pickDirection(directionY, a1[0], a1[1], a1[2], a1[3])));
                    const auto dot2 = hn::Add(hn::Mul(dx, pickDirection(directionX, a2[0], a2[1], a2[2], a2[3])),
                                              hn::Mul(dy, pickDirection(directionY, a2[0], a2[1], a2[2], a2[3])));
                    const auto s = hn::LoadU(di, squared + p);
                    const auto maximum = hn::And(hn::Gt(s, across1), hn::Gt(s, across2));
                    const auto continued = hn::And(hn::Gt(along1, thresholdLanes), hn::Gt(along2, thresholdLanes));
                    const auto aligned = hn::And(hn::Ge(dot1, cos20), hn::Ge(dot2, cos20));
                    const auto keep = hn::And(hn::RebindMask(df, hn::And(maximum, continued)), aligned);
                    hn::StoreU(hn::IfThenElseZero(keep, hn::LoadU(df, magnitude + p)), df, magnitude + p);
                }
            }
        }
    }
}

// Each lane one target pixel: the first strictly greatest magnitude of its factor x factor block,
// rows beyond the source left out, with its direction; zeros when none is above 0.
void PoolLevel(const float* magnitude, const float* directionX, const float* directionY, std::ptrdiff_t stride,
               int height, float* targetMagnitude, float* targetDirectionX, float* targetDirectionY,
               std::ptrdiff_t targetStride, int targetWidth, int targetHeight, int factor) {
    const FloatLanes df;
    const hn::RebindToSigned<FloatLanes> di;
    const int lanes = static_cast<int>(hn::Lanes(df));
    // Lane k reads column k * factor + c of the block's first column.
    const auto laneColumns = hn::Mul(hn::Iota(di, 0), hn::Set(di, factor));
    for (int j = 0; j < targetHeight; ++j) {
        const std::ptrdiff_t firstRow = static_cast<std::ptrdiff_t>(j) * factor;
        const int rows = static_cast<int>(std::clamp<std::ptrdiff_t>(height - firstRow, 0, factor));
        const std::ptrdiff_t targetRow = j * targetStride;
        for (int i0 = 0; i0 < targetWidth; i0 += lanes) {
            const int valid = std::min(lanes, targetWidth - i0);
            auto best = hn::Zero(df);
            auto bestX = hn::Zero(df);
            auto bestY = hn::Zero(df);
            const auto take = [&](hn::Vec<FloatLanes> m, hn::Vec<FloatLanes> mx, hn::Vec<FloatLanes> my) {
                const auto greater = hn::Gt(m, best);
                best = hn::IfThenElse(greater, m, best);
                bestX = hn::IfThenElse(greater, mx, bestX);
                bestY = hn::IfThenElse(greater, my, bestY);
            };
            for (int r = 0; r < rows; ++r) {
                const std::ptrdiff_t first = (firstRow + r) * stride + static_cast<std::ptrdiff_t>(i0) * factor;
                const float* m = magnitude + first;
                const float* mx = directionX + first;
                const float* my = directionY + first;
                if (valid == lanes && factor == 4 && lanes == 4) {
                    hn::Vec<FloatLanes> m0, m1, m2, m3, x0, x1, x2, x3, y0, y1, y2, y3;
                    hn::LoadInterleaved4(df, m, m0, m1, m2, m3);
                    hn::LoadInterleaved4(df, mx, x0, x1, x2, x3);
                    hn::LoadInterleaved4(df, my, y0, y1, y2, y3);
                    take(m0, x0, y0);
                    take(m1, x1, y1);
                    take(m2, x2, y2);
                    take(m3, x3, y3);
                    continue;
                }
                // Lanes past the target's width read the block's first pixel and are not stored.
                const auto inside = hn::RebindMask(di, hn::FirstN(df, static_cast<std::size_t>(valid)));
                for (int c = 0; c < factor; ++c) {
                    const auto index = hn::IfThenElseZero(inside, hn::Add(laneColumns, hn::Set(di, c)));
                    take(hn::GatherIndex(df, m, index), hn::GatherIndex(df, mx, index), hn::GatherIndex(df, my, index));
                }
            }
            if (valid == lanes) {
                hn::StoreU(best, df, targetMagnitude + targetRow + i0);
                hn::StoreU(bestX, df, targetDirectionX + targetRow + i0);
                hn::StoreU(bestY, df, targetDirectionY + targetRow + i0);
            } else {
                const auto stored = hn::FirstN(df, static_cast<std::size_t>(valid));
                hn::BlendedStore(best, stored, df, targetMagnitude + targetRow + i0);
                hn::BlendedStore(bestX, stored, df, targetDirectionX + targetRow + i0);
                hn::BlendedStore(bestY, stored, df, targetDirectionY + targetRow + i0);
            }
        }
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace keldra
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace keldra {

HWY_EXPORT(PrepareLevel);
HWY_EXPORT(ThinLevel);
HWY_EXPORT(PoolLevel);

namespace {

using LevelData = GradientMatchImage::LevelData;

template <typename A, typename B>
bool sameSize(const Layer<A>& a, const Layer<B>& b) {
    return a.width == b.width && a.height == b.height;
}

// All four layers of the level have one size.
bool isWhole(const LevelData& level) {
    return sameSize(level.strength, level.gradientX) && sameSize(level.strength, level.gradientY) &&
           sameSize(level.strength, level.squaredMagnitude);
}

template <typename T>
void fillZero(Layer<T>& layer) {
    if (layer.data != nullptr) {
        std::fill(layer.data, layer.data + static_cast<std::size_t>(layer.stride) * layer.height * layer.channels, T{});
    }
}

void clearLevel(LevelData& level) {
    fillZero(level.strength);
    fillZero(level.gradientX);
    fillZero(level.gradientY);
    fillZero(level.squaredMagnitude);
}

bool hasPixels(const Layer<short>& layer) {
    return layer.data != nullptr && layer.width > 0 && layer.height > 0;
}

}  // namespace

EdgeExtractor::EdgeExtractor(float threshold) : gradientThreshold(threshold) {}

std::int32_t EdgeExtractor::squaredThreshold() const {
    const double squared = static_cast<double>(gradientThreshold) * static_cast<double>(gradientThreshold);
    // Truncated towards zero, within the int range; NaN counts as 0.
    if (!(squared >= 0.0)) {
        return 0;
    }
    if (squared >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        return std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(squared);
}

GradientMatchImage EdgeExtractor::prepareFromKeyFrame(const KeyFrame& keyFrame) {
    return extract(keyFrame);
}

const GradientMatchImage& EdgeExtractor::extract(const KeyFrame& keyFrame) {
    const std::vector<std::pair<Layer<short>, Layer<short>>>* gradients =
        keyFrame.hasData() ? &keyFrame->gradientLevels : nullptr;
    const bool hasLevel0 = gradients != nullptr && !gradients->empty() && hasPixels((*gradients)[0].first) &&
                           hasPixels((*gradients)[0].second);
    const bool hasLevel2 = gradients != nullptr && gradients->size() > 2 && hasPixels((*gradients)[2].first);
    const Layer<short>* gx = hasLevel0 ? &(*gradients)[0].first : nullptr;
    const Layer<short>* gy = hasLevel0 ? &(*gradients)[0].second : nullptr;
    const Layer<short>* coarse = hasLevel2 ? &(*gradients)[2].first : nullptr;
    _levelSizes.assign(2, {0, 0});
    if (gx != nullptr) {
        _levelSizes[0] = {gx->width, gx->height};
    }
    if (coarse != nullptr) {
        _levelSizes[1] = {coarse->width, coarse->height};
    }
    _gradientImage.resize(_levelSizes);
    LevelData& fine = _gradientImage.levels[0];
    LevelData& pooled = _gradientImage.levels[1];
    if (gx == nullptr || coarse == nullptr || !sameSize(*gx, *gy)) {
        // Without both levels there is nothing to pool into or from: no edges this frame.
        clearLevel(fine);
        clearLevel(pooled);
        return _gradientImage;
    }
    prepareFromLevel(*gx, *gy, fine);
    nonMaxSuppressGradients(fine);
    makeMaxpoolLevel(fine, pooled);
    return _gradientImage;
}

void EdgeExtractor::prepareFromLevel(const Layer<short>& gx, const Layer<short>& gy, LevelData& level) const {
    if (!sameSize(gx, gy) || !sameSize(gx, level.strength) || !isWhole(level) || gx.channels != 1 ||
        gy.channels != 1 || gx.stride != gy.stride) {
        clearLevel(level);
        return;
    }
    if (gx.height < 9) {
        return;
    }
    HWY_DYNAMIC_DISPATCH(PrepareLevel)
    (gx.data, gy.data, gx.stride, level.strength.data, level.gradientX.data, level.gradientY.data,
     level.squaredMagnitude.data, level.strength.stride, gx.width, gx.height, static_cast<float>(squaredThreshold()));
}

void EdgeExtractor::nonMaxSuppressGradients(LevelData& level) const {
    if (!isWhole(level) || level.height() < 9) {
        return;
    }
    HWY_DYNAMIC_DISPATCH(ThinLevel)
    (level.squaredMagnitude.data, level.gradientX.data, level.gradientY.data, level.strength.data,
     level.strength.stride, level.width(), level.height(), squaredThreshold());
}

void EdgeExtractor::makeMaxpoolLevel(const LevelData& source, LevelData& target) const {
    if (!isWhole(source) || !isWhole(target) || target.width() == 0 || target.height() == 0) {
        return;
    }
    const int factor = source.width() / target.width();
    if (factor == 0) {
        fillZero(target.strength);
        fillZero(target.gradientX);
        fillZero(target.gradientY);
        return;
    }
    HWY_DYNAMIC_DISPATCH(PoolLevel)
    (source.strength.data, source.gradientX.data, source.gradientY.data, source.strength.stride, source.height(),
     target.strength.data, target.gradientX.data, target.gradientY.data, target.strength.stride, target.width(),
     target.height(), factor);
}

}  // namespace keldra
#endif  // HWY_ONCE
