#include "engine/recognition/BriskScaleSpace.h"

#include "engine/foundation/InterestPoint.h"

#include <algorithm>

namespace rororiRodorazi {

namespace {

// The best sample of a window of a neighbouring layer and the pixel it stands for.
struct WindowPeak {
    int value = 0;
    int x = 0;
    int y = 0;
};

// 2 x (four direct neighbours) + (four diagonal neighbours) of the layer scores around (x, y).
int neighbourhoodSum(BriskLayer& layer, int x, int y) {
    return 2 * (layer.getScore(x - 1, y, 1) + layer.getScore(x + 1, y, 1) + layer.getScore(x, y + 1, 1) +
                layer.getScore(x, y - 1, 1)) +
           layer.getScore(x + 1, y + 1, 1) + layer.getScore(x - 1, y + 1, 1) + layer.getScore(x + 1, y - 1, 1) +
           layer.getScore(x - 1, y - 1, 1);
}

// Samples the window [x0, x1] x [y0, y1] of `layer` at threshold 1: its corners and edges
// interpolated, its inner pixels directly. Returns false as soon as a sample of the top or
// middle rows exceeds `threshold`; otherwise `peak` holds the best sample (the first of equal
// ones, or with `tieBreak` an inner middle-row sample of equal value whose neighbourhood is
// stronger) and the pixel it is attributed to.
bool findWindowPeak(BriskLayer& layer, float x0, float x1, float y0, float y1, int threshold, bool tieBreak,
                    WindowPeak& peak) {
    const int firstColumn = static_cast<int>(x0 + 1.0f);
    const int lastColumn = static_cast<int>(x1);
    const int firstRow = static_cast<int>(y0 + 1.0f);
    const int lastRow = static_cast<int>(y1);

    // Top row.
    int sample = layer.getAgastScore(x0, y0, 1);
    if (sample > threshold) {
        return false;
    }
    peak = WindowPeak{sample, firstColumn, firstRow};
    for (int n = firstColumn; n <= lastColumn; ++n) {
        sample = layer.getAgastScore(static_cast<float>(n), y0, 1);
        if (sample > threshold) {
            return false;
        }
        if (sample > peak.value) {
            peak.value = sample;
            peak.x = n;
        }
    }
    sample = layer.getAgastScore(x1, y0, 1);
    if (sample > threshold) {
        return false;
    }
    if (sample > peak.value) {
        peak.value = sample;
        peak.x = lastColumn;
    }

    // Middle rows.
    for (int m = firstRow; m <= lastRow; ++m) {
        sample = layer.getAgastScore(x0, static_cast<float>(m), 1);
        if (sample > threshold) {
            return false;
        }
        if (sample > peak.value) {
            peak = WindowPeak{sample, firstColumn, m};
        }
        for (int n = firstColumn; n <= lastColumn; ++n) {
            sample = layer.getScore(n, m, 1);
            if (sample > threshold) {
                return false;
            }
            if (sample > peak.value) {
                peak = WindowPeak{sample, n, m};
            } else if (tieBreak && sample == peak.value &&
                       neighbourhoodSum(layer, n, m) > neighbourhoodSum(layer, peak.x, peak.y)) {
                peak.x = n;
                peak.y = m;
            }
        }
        sample = layer.getAgastScore(x1, static_cast<float>(m), 1);
        if (sample > threshold) {
            return false;
        }
        if (sample > peak.value) {
            peak = WindowPeak{sample, lastColumn, m};
        }
    }

    // Bottom row: its samples may exceed the threshold.
    sample = layer.getAgastScore(x0, y1, 1);
    if (sample > peak.value) {
        peak = WindowPeak{sample, firstColumn, lastRow};
    }
    for (int n = firstColumn; n <= lastColumn; ++n) {
        sample = layer.getAgastScore(static_cast<float>(n), y1, 1);
        if (sample > peak.value) {
            peak = WindowPeak{sample, n, lastRow};
        }
    }
    sample = layer.getAgastScore(x1, y1, 1);
    if (sample > peak.value) {
        peak = WindowPeak{sample, lastColumn, lastRow};
    }
    return true;
}

// Limits the offset back in the candidate's layer to one pixel; a limited offset means the
// refined value is not trusted and the best sample stands.
float limitOffset(float refined, int best, float& dx, float& dy) {
    bool limited = false;
    const auto limit = [&limited](float& d) {
        if (d > 1.0f) {
            d = 1.0f;
            limited = true;
        }
        if (d < -1.0f) {
            d = -1.0f;
            limited = true;
        }
    };
    limit(dx);
    limit(dy);
    const float bestValue = static_cast<float>(best);
    return limited ? bestValue : std::max(refined, bestValue);
}

float clampUnit(float value) {
    return std::min(1.0f, std::max(-1.0f, value));
}

// Parabola through the scores below, at and above a layer, over the relative scale r: its
// coefficients in 1024ths of a score, the scales picked when it opens upwards (also its range),
// the divisor giving its value, and the weights of the layer's own offset on either side of 1.
struct ScaleFit {
    int a2, a1, a0;
    float lowPick, highPick;
    float divisor;
    float weightAbove(float r) const;
    float weightBelow(float r) const;
    enum class Kind { FirstOctave, Octave, IntraOctave } kind;
};

float ScaleFit::weightAbove(float r) const {
    return kind == Kind::IntraOctave ? 4.0f - 3.0f * r : (1.5f - r) * 2.0f;
}

float ScaleFit::weightBelow(float r) const {
    switch (kind) {
    case Kind::IntraOctave:
        return 3.0f * r - 2.0f;
    case Kind::Octave:
        return (r - 0.75f) * 4.0f;
    case Kind::FirstOctave:
    default:
        return (r - 0.5f) * 2.0f;
    }
}

ScaleFit scaleFit(int layer, int below, int middle, int above) {
    if (layer % 2 == 1) {
        return ScaleFit{9 * below - 18 * middle + 9 * above,
                        -21 * below + 36 * middle - 15 * above,
                        12 * below - 16 * middle + 6 * above,
                        0.6666667f,
                        1.3333334f,
                        2048.0f,
                        ScaleFit::Kind::IntraOctave};
    }
    if (layer > 0) {
        return ScaleFit{16 * below - 24 * middle + 8 * above,
                        -40 * below + 54 * middle - 14 * above,
                        24 * below - 27 * middle + 6 * above,
                        0.75f,
                        1.5f,
                        3072.0f,
                        ScaleFit::Kind::Octave};
    }
    // Layer 0 has no layer below; the 5_8 scores of its own pixels stand in for scale 0.5.
    return ScaleFit{2 * below - 4 * middle + 2 * above,
                    -5 * below + 8 * middle - 3 * above,
                    3 * below - 3 * middle + above,
                    0.7f,
                    1.5f,
                    1024.0f,
                    ScaleFit::Kind::FirstOctave};
}

int fixedPoint(float score) {
    return static_cast<int>(1024.0 * static_cast<double>(score) + 0.5);
}

// The 3 x 3 scores around (x, y), s_i_j at (x + i - 1, y + j - 1) each read by `score`, through
// subpixel2D.
template <typename Score>
float fitPatch(int x, int y, float& dx, float& dy, Score score) {
    const int s_0_0 = score(x - 1, y - 1);
    const int s_1_0 = score(x, y - 1);
    const int s_2_0 = score(x + 1, y - 1);
    const int s_0_1 = score(x - 1, y);
    const int s_1_1 = score(x, y);
    const int s_2_1 = score(x + 1, y);
    const int s_0_2 = score(x - 1, y + 1);
    const int s_1_2 = score(x, y + 1);
    const int s_2_2 = score(x + 1, y + 1);
    return BriskScaleSpace::subpixel2D(s_0_0, s_0_1, s_0_2, s_1_0, s_1_1, s_1_2, s_2_0, s_2_1, s_2_2, dx, dy);
}

// The layer scores s(., ., 1) around (x, y) through subpixel2D.
float fitScores(BriskLayer& layer, int x, int y, float& dx, float& dy) {
    return fitPatch(x, y, dx, dy, [&layer](int px, int py) { return layer.getScore(px, py, 1); });
}

// The same scores read through the interpolating read at whole pixels: equal values, but each
// read also caches the scores right of and below its pixel, which the plateau test of later
// candidates then sees. The single and the coarsest layer fit their candidates this way, so that
// the keypoints agree with OpenCV's BRISK.
float fitInterpolatedScores(BriskLayer& layer, int x, int y, float& dx, float& dy) {
    return fitPatch(x, y, dx, dy, [&layer](int px, int py) {
        return layer.getAgastScore(static_cast<float>(px), static_cast<float>(py), 1);
    });
}

}  // namespace

BriskScaleSpace::BriskScaleSpace(std::uint8_t octaves) {
    reset(octaves);
}

void BriskScaleSpace::reset(std::uint8_t octaves) {
    const auto count = static_cast<std::uint8_t>(2 * octaves);
    layers = count == 0 ? 1 : count;
    threshold = 0;
}

void BriskScaleSpace::constructPyramid(const keldra::BaseLayer<unsigned char>& image, std::uint8_t newThreshold) {
    threshold = newThreshold;
    if (pyramid.size() < static_cast<std::size_t>(layers)) {
        pyramid.resize(static_cast<std::size_t>(layers));
    }
    pyramid[0].rebuild(image, 1.0f, 0.0f);
    if (layers > 1) {
        pyramid[1].rebuild(pyramid[0], 1);
        for (int i = 2; i + 1 < layers; i += 2) {
            pyramid[i].rebuild(pyramid[i - 2], 0);
            pyramid[i + 1].rebuild(pyramid[i - 1], 0);
        }
    }
}

void BriskScaleSpace::getKeypoints(std::vector<keldra::InterestPoint>& keypoints,
                                   const keldra::BaseLayer<unsigned char>& mask) {
    keypoints.clear();
    keypoints.reserve(2000);

    // All layers are detected, and their candidates' scores cached, before any refinement
    // looks across layers.
    for (int i = 0; i < layers; ++i) {
        pyramid[i].detectCorners(threshold);
    }

    const bool masked = mask.data != nullptr &&
                        static_cast<long long>(mask.stride) * mask.height * mask.channels != 0;
    const auto emit = [&keypoints](float x, float y, int level, float scale, float response) {
        keldra::InterestPoint point;
        point.coordsPixel[0] = x;
        point.coordsPixel[1] = y;
        point.level = level;
        point.size = 10.0 * static_cast<double>(scale);
        point.angle = -1.0;
        point.response = static_cast<double>(response);
        keypoints.push_back(point);
    };

    for (int i = 0; i < layers; ++i) {
        BriskLayer& layer = pyramid[i];
        const float scale = layer.scale();
        const float offset = layer.offset();
        for (const CvPoint& candidate : layer.corners()) {
            const int x = candidate.x;
            const int y = candidate.y;
            if (masked) {
                const int maskX = static_cast<int>(static_cast<float>(x) * scale);
                const int maskY = static_cast<int>(static_cast<float>(y) * scale);
                if (maskX < mask.width && maskY < mask.height) {
                    const unsigned char value = *mask.ptr(maskX, maskY);
                    if (value >= 32 && value <= 223) {
                        continue;
                    }
                }
            }
            if (!isMax2D(i, x, y)) {
                continue;
            }

            if (layers == 1) {
                float dx = 0.0f;
                float dy = 0.0f;
                const float value = fitInterpolatedScores(layer, x, y, dx, dy);
                emit(static_cast<float>(x) + dx, static_cast<float>(y) + dy, 0, 1.0f, value);
            } else if (i == layers - 1) {
                // The coarsest layer has nothing above to refine the scale against.
                const int centre = layer.getScore(x, y, threshold);
                bool ismax = false;
                float dxBelow = 0.0f;
                float dyBelow = 0.0f;
                getScoreMaxBelow(i, x, y, centre, ismax, dxBelow, dyBelow);
                if (!ismax) {
                    continue;
                }
                float dx = 0.0f;
                float dy = 0.0f;
                const float value = fitInterpolatedScores(layer, x, y, dx, dy);
                emit((static_cast<float>(x) + dx) * scale + offset, (static_cast<float>(y) + dy) * scale + offset, i,
                     scale, value);
            } else {
                float refinedX = 0.0f;
                float refinedY = 0.0f;
                float refinedScale = 0.0f;
                bool ismax = false;
                const float value = refine3D(i, x, y, refinedX, refinedY, refinedScale, ismax);
                if (ismax && value > static_cast<float>(threshold)) {
                    emit(refinedX, refinedY, i, refinedScale, value);
                }
            }
        }
    }
}

bool BriskScaleSpace::isMax2D(int layerIndex, int x, int y) const {
    const keldra::Image<unsigned char>& scores = pyramid[static_cast<std::size_t>(layerIndex)].scores();
    const int w = scores.width;
    // The smoothed sums below reach two pixels out.
    if (x < 2 || y < 2 || x >= w - 2 || y >= scores.height - 2) {
        return false;
    }
    const unsigned char* centre = scores.data + static_cast<std::ptrdiff_t>(y) * w + x;
    const int c = centre[0];
    const std::ptrdiff_t neighbours[8] = {-1, 1, -w, w, -w - 1, -w + 1, w - 1, w + 1};
    bool anyEqual = false;
    for (const std::ptrdiff_t n : neighbours) {
        if (centre[n] > c) {
            return false;
        }
        anyEqual = anyEqual || centre[n] == c;
    }
    if (!anyEqual) {
        return true;
    }
    // Plateaus: the centre must not be outweighed by an equal neighbour's neighbourhood.
    const auto smoothed = [w](const unsigned char* p) {
        return 4 * p[0] + 2 * (p[-1] + p[1] + p[-w] + p[w]) + p[-w - 1] + p[-w + 1] + p[w - 1] + p[w + 1];
    };
    const int centreSum = smoothed(centre);
    for (const std::ptrdiff_t n : neighbours) {
        if (centre[n] == c && smoothed(centre + n) > centreSum) {
            return false;
        }
    }
    return true;
}

float BriskScaleSpace::subpixel2D(int s_0_0, int s_0_1, int s_0_2, int s_1_0, int s_1_1, int s_1_2, int s_2_0,
                                  int s_2_1, int s_2_2, float& dx, float& dy) {
    // f(dx, dy) = (c1 dx^2 + c2 dy^2 + c3 dx + c4 dy + c5 dx dy + c6) / 18 over the patch,
    // dx along the first index.
    const int c1 = 3 * (s_0_0 + s_0_1 + s_0_2 + s_2_0 + s_2_1 + s_2_2 - 2 * (s_1_0 + s_1_1 + s_1_2));
    const int c2 = 3 * (s_0_0 + s_1_0 + s_2_0 + s_0_2 + s_1_2 + s_2_2 - 2 * (s_0_1 + s_1_1 + s_2_1));
    const int c3 = 3 * (s_2_0 + s_2_1 + s_2_2 - s_0_0 - s_0_1 - s_0_2);
    const int c4 = 3 * (s_0_2 + s_1_2 + s_2_2 - s_0_0 - s_1_0 - s_2_0);
    const int c5 = 4 * (s_0_0 - s_0_2 - s_2_0 + s_2_2);
    const int c6 = 2 * (2 * (s_1_0 + s_0_1 + s_1_2 + s_2_1) + 5 * s_1_1 - s_0_0 - s_0_2 - s_2_0 - s_2_2);
    const int H = 4 * c1 * c2 - c5 * c5;
    const auto f = [&](float x, float y) {
        return (static_cast<float>(c1) * x * x + static_cast<float>(c2) * y * y + static_cast<float>(c3) * x +
                static_cast<float>(c4) * y + static_cast<float>(c5) * x * y + static_cast<float>(c6)) /
               18.0f;
    };

    if (H == 0) {
        dx = 0.0f;
        dy = 0.0f;
        return static_cast<float>(c6) / 18.0f;
    }
    if (!(H > 0 && c1 < 0)) {
        // No interior maximum: the best patch corner, (1, 1) unless another is strictly better.
        int best = c3 + c4 + c5;
        dx = 1.0f;
        dy = 1.0f;
        if (-c3 + c4 - c5 > best) {
            best = -c3 + c4 - c5;
            dx = -1.0f;
            dy = 1.0f;
        }
        if (c3 - c4 - c5 > best) {
            best = c3 - c4 - c5;
            dx = 1.0f;
            dy = -1.0f;
        }
        if (-c3 - c4 + c5 > best) {
            best = -c3 - c4 + c5;
            dx = -1.0f;
            dy = -1.0f;
        }
        return static_cast<float>(best + c1 + c2 + c6) / 18.0f;
    }

    const float peakX = static_cast<float>(2 * c2 * c3 - c4 * c5) / static_cast<float>(-H);
    const float peakY = static_cast<float>(2 * c1 * c4 - c3 * c5) / static_cast<float>(-H);
    if (peakX >= -1.0f && peakX <= 1.0f && peakY >= -1.0f && peakY <= 1.0f) {
        dx = peakX;
        dy = peakY;
        return f(dx, dy);
    }

    // The maximum lies outside the patch: the best point on the edge it lies beyond in x, and
    // the one in y (c1 and c2 are both negative here).
    float x1 = 0.0f;
    float y1 = 0.0f;
    if (peakX > 1.0f) {
        x1 = 1.0f;
        y1 = clampUnit(static_cast<float>(-(c4 + c5)) / static_cast<float>(2 * c2));
    } else if (peakX < -1.0f) {
        x1 = -1.0f;
        y1 = clampUnit(static_cast<float>(-(c4 - c5)) / static_cast<float>(2 * c2));
    }
    float x2 = 0.0f;
    float y2 = 0.0f;
    if (peakY > 1.0f) {
        y2 = 1.0f;
        x2 = clampUnit(static_cast<float>(-(c3 + c5)) / static_cast<float>(2 * c1));
    } else if (peakY < -1.0f) {
        y2 = -1.0f;
        x2 = clampUnit(static_cast<float>(-(c3 - c5)) / static_cast<float>(2 * c1));
    }
    const float value1 = f(x1, y1);
    const float value2 = f(x2, y2);
    if (value1 > value2) {
        dx = x1;
        dy = y1;
        return value1;
    }
    dx = x2;
    dy = y2;
    return value2;
}

float BriskScaleSpace::getScoreMaxAbove(int layerIndex, int x, int y, int scoreThreshold, bool& ismax, float& dx,
                                        float& dy) {
    ismax = false;
    if (layerIndex < 0 || layerIndex + 1 >= layers) {
        return 0.0f;
    }
    BriskLayer& above = pyramid[static_cast<std::size_t>(layerIndex + 1)];
    const bool octave = layerIndex % 2 == 0;
    float x0, x1, y0, y1;
    if (octave) {
        // The intra-octave above is 1.5 times coarser.
        x0 = (4.0f * static_cast<float>(x) - 3.0f) / 6.0f;
        x1 = (4.0f * static_cast<float>(x) + 1.0f) / 6.0f;
        y0 = (4.0f * static_cast<float>(y) - 3.0f) / 6.0f;
        y1 = (4.0f * static_cast<float>(y) + 1.0f) / 6.0f;
    } else {
        // The octave above is 4/3 times coarser.
        x0 = static_cast<float>((6.0 * x - 4.0) / 8.0);
        x1 = static_cast<float>((6.0 * x + 2.0) / 8.0);
        y0 = static_cast<float>((6.0 * y - 4.0) / 8.0);
        y1 = static_cast<float>((6.0 * y + 2.0) / 8.0);
    }
    WindowPeak peak;
    if (!findWindowPeak(above, x0, x1, y0, y1, scoreThreshold, false, peak)) {
        return 0.0f;
    }
    float peakDx = 0.0f;
    float peakDy = 0.0f;
    const float refined = fitScores(above, peak.x, peak.y, peakDx, peakDy);
    const float u = static_cast<float>(peak.x) + peakDx;
    const float v = static_cast<float>(peak.y) + peakDy;
    if (octave) {
        dx = (u * 6.0f + 1.0f) / 4.0f - static_cast<float>(x);
        dy = (v * 6.0f + 1.0f) / 4.0f - static_cast<float>(y);
    } else {
        dx = static_cast<float>((u * 8.0 + 1.0) / 6.0 - x);
        dy = static_cast<float>((v * 8.0 + 1.0) / 6.0 - y);
    }
    ismax = true;
    return limitOffset(refined, peak.value, dx, dy);
}

float BriskScaleSpace::getScoreMaxBelow(int layerIndex, int x, int y, int scoreThreshold, bool& ismax, float& dx,
                                        float& dy) {
    ismax = false;
    if (layerIndex < 1 || layerIndex >= layers) {
        return 0.0f;
    }
    BriskLayer& below = pyramid[static_cast<std::size_t>(layerIndex - 1)];
    const bool octave = layerIndex % 2 == 0;
    double x0, x1, y0, y1;
    if (octave) {
        // The intra-octave below is 3/4 as coarse.
        x0 = (8.0 * x - 3.0) / 6.0;
        x1 = (8.0 * x + 5.0) / 6.0;
        y0 = (8.0 * y - 3.0) / 6.0;
        y1 = (8.0 * y + 5.0) / 6.0;
    } else {
        // The octave below is 2/3 as coarse.
        x0 = (6.0 * x - 2.0) / 4.0;
        x1 = (6.0 * x + 4.0) / 4.0;
        y0 = (6.0 * y - 2.0) / 4.0;
        y1 = (6.0 * y + 4.0) / 4.0;
    }
    WindowPeak peak;
    if (!findWindowPeak(below, static_cast<float>(x0), static_cast<float>(x1), static_cast<float>(y0),
                        static_cast<float>(y1), scoreThreshold, true, peak)) {
        return 0.0f;
    }
    float peakDx = 0.0f;
    float peakDy = 0.0f;
    const float refined = fitScores(below, peak.x, peak.y, peakDx, peakDy);
    const double u = static_cast<double>(static_cast<float>(peak.x) + peakDx);
    const double v = static_cast<double>(static_cast<float>(peak.y) + peakDy);
    if (octave) {
        dx = static_cast<float>((u * 6.0 + 1.0) / 8.0 - x);
        dy = static_cast<float>((v * 6.0 + 1.0) / 8.0 - y);
    } else {
        dx = static_cast<float>((u * 4.0 - 1.0) / 6.0 - x);
        dy = static_cast<float>((v * 4.0 - 1.0) / 6.0 - y);
    }
    ismax = true;
    return limitOffset(refined, peak.value, dx, dy);
}

float BriskScaleSpace::refine3D(int layerIndex, int x, int y, float& x_out, float& y_out, float& scale, bool& ismax) {
    ismax = false;
    if (layerIndex < 0 || layerIndex + 1 >= layers) {
        return 0.0f;
    }
    BriskLayer& layer = pyramid[static_cast<std::size_t>(layerIndex)];
    const int centre = layer.getScore(x, y, 1);

    float dxAbove = 0.0f;
    float dyAbove = 0.0f;
    const float maxAbove = getScoreMaxAbove(layerIndex, x, y, centre, ismax, dxAbove, dyAbove);
    if (!ismax) {
        return 0.0f;
    }

    float maxBelow = 0.0f;
    float dxBelow = 0.0f;
    float dyBelow = 0.0f;
    if (layerIndex == 0) {
        // Nothing below the finest layer: its 5_8 scores stand in for the finer scale.
        int s[3][3];
        int best = 0;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                s[i][j] = layer.getAgastScore5_8(x + i - 1, y + j - 1);
                best = std::max(best, s[i][j]);
            }
        }
        maxBelow = static_cast<float>(best);
        subpixel2D(s[0][0], s[0][1], s[0][2], s[1][0], s[1][1], s[1][2], s[2][0], s[2][1], s[2][2], dxBelow, dyBelow);
    } else {
        maxBelow = getScoreMaxBelow(layerIndex, x, y, centre, ismax, dxBelow, dyBelow);
        if (!ismax) {
            return 0.0f;
        }
    }

    float dxLayer = 0.0f;
    float dyLayer = 0.0f;
    const float maxLayer = std::max(static_cast<float>(centre), fitScores(layer, x, y, dxLayer, dyLayer));

    const ScaleFit fit = scaleFit(layerIndex, fixedPoint(maxBelow), fixedPoint(maxLayer), fixedPoint(maxAbove));
    float r = 1.0f;
    float value = 0.0f;
    if (fit.a2 >= 0) {
        // No concave fit: the strongest of the three samples decides.
        if (maxLayer >= maxBelow && maxLayer >= maxAbove) {
            r = 1.0f;
            value = maxLayer;
        } else if (maxBelow >= maxAbove && maxBelow >= maxLayer) {
            r = fit.lowPick;
            value = maxBelow;
        } else {
            r = fit.highPick;
            value = maxAbove;
        }
    } else {
        r = static_cast<float>(-fit.a1) / static_cast<float>(2 * fit.a2);
        r = std::min(fit.highPick, std::max(fit.lowPick, r));
        value = (static_cast<float>(fit.a0) + static_cast<float>(fit.a2) * r * r + static_cast<float>(fit.a1) * r) /
                fit.divisor;
    }

    // The position blends the layer's own offset with that of the neighbour towards r.
    float weight = 0.0f;
    float dxOther = 0.0f;
    float dyOther = 0.0f;
    if (r > 1.0f) {
        weight = fit.weightAbove(r);
        dxOther = dxAbove;
        dyOther = dyAbove;
    } else {
        weight = fit.weightBelow(r);
        dxOther = dxBelow;
        dyOther = dyBelow;
    }
    x_out = (weight * dxLayer + (1.0f - weight) * dxOther + static_cast<float>(x)) * layer.scale() + layer.offset();
    y_out = (weight * dyLayer + (1.0f - weight) * dyOther + static_cast<float>(y)) * layer.scale() + layer.offset();
    scale = r * layer.scale();
    return value;
}

}  // namespace rororiRodorazi
