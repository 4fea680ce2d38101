#include "engine/image_tracking/CrossCorrelation.h"

#include "engine/compute/kernels/PatchCorrelation.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace keldra {

namespace {

TooN::Vector<2, float> notFound() {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    return TooN::makeVector(nan, nan);
}

float correlationOf(std::int64_t products, std::int64_t patchSquares) {
    if (patchSquares == 0) {
        return 0.0f;
    }
    return static_cast<float>(static_cast<double>(products) / std::sqrt(static_cast<double>(patchSquares)));
}

double scoreOf(double correlation, double norm) {
    return (correlation / norm + 1.0) * 0.5;
}

// Scores quantised to whole multiples of 0.00001, so that rounding noise between equal
// placements does not make a peak.
double logOfQuantised(double score) {
    return std::log(static_cast<double>(static_cast<std::int64_t>(score * 100000.0)));
}

// Offset of the Gaussian through the three scores; NaN for a flat peak.
double peakOffset(double minus, double centre, double plus) {
    const double lm = logOfQuantised(minus);
    const double l0 = logOfQuantised(centre);
    const double lp = logOfQuantised(plus);
    return (lm - lp) / (2.0 * lm + 2.0 * lp - 4.0 * l0);
}

// The first position of a scan with the highest correlation, if any beats the lowest possible,
// minus the template's norm.
struct Best {
    explicit Best(double norm) : correlation(-norm) {}

    void offer(double c, int atX, int atY) {
        if (c > correlation) {
            correlation = c;
            x = atX;
            y = atY;
            found = true;
        }
    }

    // The position, refined by the scores of its neighbours when they were searched (`inside`
    // the scanned range), scoreAt(x, y) giving the score of a position.
    template <typename Score>
    TooN::Vector<2, float> position(bool inside, double score, const Score& scoreAt) const {
        if (!inside) {
            return TooN::makeVector(static_cast<float>(x), static_cast<float>(y));
        }
        const double offsetX = peakOffset(scoreAt(x - 1, y), score, scoreAt(x + 1, y));
        const double offsetY = peakOffset(scoreAt(x, y - 1), score, scoreAt(x, y + 1));
        if (std::isnan(offsetX) || std::isnan(offsetY)) {
            return notFound();
        }
        return TooN::makeVector(static_cast<float>(x + offsetX), static_cast<float>(y + offsetY));
    }

    double correlation;
    bool found = false;
    int x = 0;
    int y = 0;
};

void writeScore(double* score, double value) {
    if (score != nullptr) {
        *score = value;
    }
}

// The correlation of the samples at one shift, over the samples that fall inside the image, in
// one pass: with k samples in, S = sum v, the centred sums are
//   sum (I - mT)(v - mP) = sum (I - mT) v - mP sum (I - mT),
//   sum (v - mP)^2 = sum v^2 - 2 mP S + k mP^2,
// exact in integers.
float shiftCorrelation(const std::vector<CorrelationSample>& samples, std::int64_t templateMean,
                       const unsigned char* image, int stride, int width, int height, int sx, int sy) {
    std::int64_t inside = 0;
    std::int64_t sum = 0;
    std::int64_t squares = 0;
    std::int64_t products = 0;
    std::int64_t centredTemplate = 0;
    for (const CorrelationSample& sample : samples) {
        const std::int64_t x = static_cast<std::int64_t>(sample.x) + sx;
        const std::int64_t y = static_cast<std::int64_t>(sample.y) + sy;
        if (x < 0 || x >= width || y < 0 || y >= height) {
            continue;
        }
        const std::int64_t v = image[y * stride + x];
        const std::int64_t t = static_cast<std::int64_t>(sample.intensity) - templateMean;
        ++inside;
        sum += v;
        squares += v * v;
        products += t * v;
        centredTemplate += t;
    }
    const std::int64_t patchMean = inside > 0 ? sum / inside : 0;
    return correlationOf(products - patchMean * centredTemplate,
                         squares - 2 * patchMean * sum + inside * patchMean * patchMean);
}

}  // namespace

float xcssn(int x, int y, const unsigned char* templ, const unsigned char* image, int stride, int size,
            int templateMean, bool useMask, const unsigned char* mask) {
    if (size < 1) {
        return 0.0f;
    }
    const unsigned char* patch = image + static_cast<std::ptrdiff_t>(y) * stride + x;
    const cmp::PatchCorrelationSums sums =
        cmp::patch_correlation(templ, templateMean, patch, stride, size, useMask ? mask : nullptr);
    return correlationOf(sums.products, sums.patchSquares);
}

TooN::Vector<2, float> xcorr_cn(const unsigned char* templ, const unsigned char* area, int stride, int searchWidth,
                                int searchHeight, double* score, double minScore, int size, bool useMask,
                                const unsigned char* mask, bool scoreOnly) {
    if (size < 1) {
        return notFound();
    }
    const unsigned char* validMask = useMask ? mask : nullptr;
    const std::size_t pixels = static_cast<std::size_t>(size) * static_cast<std::size_t>(size);
    std::int64_t valid = 0;
    std::int64_t sum = 0;
    std::int64_t squares = 0;
    for (std::size_t i = 0; i < pixels; ++i) {
        if (validMask == nullptr || validMask[i] == 1) {
            ++valid;
            sum += templ[i];
            squares += static_cast<std::int64_t>(templ[i]) * templ[i];
        }
    }
    if (valid < 4) {
        return notFound();
    }
    const std::int64_t templateMean = sum / valid;
    const std::int64_t centredSquares = squares - 2 * templateMean * sum + valid * templateMean * templateMean;
    if (squares == 0 || centredSquares == 0) {
        return notFound();
    }
    const double norm = std::sqrt(static_cast<double>(centredSquares));
    const int mean = static_cast<int>(templateMean);
    const auto correlationAt = [&](int x, int y) {
        return xcssn(x, y, templ, area, stride, size, mean, useMask, mask);
    };

    // Placements 0 ... lastX; none when the area is smaller than the template.
    const std::int64_t lastX = static_cast<std::int64_t>(searchWidth) - size;
    const std::int64_t lastY = static_cast<std::int64_t>(searchHeight) - size;
    Best best(norm);
    for (int x = 0; x <= lastX; ++x) {
        for (int y = 0; y <= lastY; ++y) {
            best.offer(correlationAt(x, y), x, y);
        }
    }
    const double bestScore = scoreOf(best.correlation, norm);
    writeScore(score, bestScore);
    if (minScore > bestScore) {
        return notFound();
    }
    if (scoreOnly) {
        return TooN::makeVector(0.0f, 0.0f);
    }
    if (!best.found) {
        return notFound();
    }
    const bool inside = best.x > 0 && best.x < lastX && best.y > 0 && best.y < lastY;
    return best.position(inside, bestScore, [&](int x, int y) { return scoreOf(correlationAt(x, y), norm); });
}

TooN::Vector<2, float> xcorr_cnp(const std::vector<CorrelationSample>& samples, const unsigned char* image, int stride,
                                 int width, int height, double* score, double minScore, int searchSize) {
    if (samples.size() < 4) {
        return notFound();
    }
    const std::int64_t count = static_cast<std::int64_t>(samples.size());
    std::int64_t sum = 0;
    for (const CorrelationSample& sample : samples) {
        sum += sample.intensity;
    }
    const std::int64_t templateMean = sum / count;
    std::int64_t centredSquares = 0;
    for (const CorrelationSample& sample : samples) {
        const std::int64_t t = static_cast<std::int64_t>(sample.intensity) - templateMean;
        centredSquares += t * t;
    }
    if (centredSquares == 0) {
        return notFound();
    }
    const double norm = std::sqrt(static_cast<double>(centredSquares));
    const auto correlationAt = [&](int sx, int sy) {
        return shiftCorrelation(samples, templateMean, image, stride, width, height, sx, sy);
    };

    const int h = searchSize / 2;
    Best best(norm);
    for (int sy = -h; sy < h; ++sy) {
        for (int sx = -h; sx < h; ++sx) {
            best.offer(correlationAt(sx, sy), sx, sy);
        }
    }
    const double bestScore = scoreOf(best.correlation, norm);
    writeScore(score, bestScore);
    if (minScore > bestScore || !best.found) {
        return notFound();
    }
    const bool inside = best.x > -h && best.x < h - 1 && best.y > -h && best.y < h - 1;
    return best.position(inside, bestScore, [&](int sx, int sy) { return scoreOf(correlationAt(sx, sy), norm); });
}

}  // namespace keldra
