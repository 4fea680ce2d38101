/*
 * Runs the per-level ORB steps that the pipelines chain together. Before detection, the caller
 * prepares a level with `roiMargins` or `insideBorder`, `levelMaskView`, and a budget share from
 * `octaveBudgets` or `distributeBudget`. It also fills `scratch.smoothed`, which
 * `findLevelKeypoints` reads. `findLevelKeypoints` runs `orb_fast`, then `orb_response`, then
 * `orb_nonmax_radix` on that scratch and hands the kept corners to `describeKept`, which sizes the
 * level's `OrbLevelKeypoints` and calls the chosen descriptor kernel. `writeOrbOutputs` then joins
 * every level's keypoints, in level order, into interest points and one descriptor layer.
 */
#include "engine/compute/orb/OrbPipelineSteps.h"

#include "common/logging/Logger.h"
#include "engine/compute/orb/OrbCorners.h"
#include "engine/foundation/InterestPoint.h"
#include "engine/foundation/Layer.h"
#include "engine/foundation/WrappedLayer.h"
#include "engine/foundation/Level.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace cmp {

using ovrix::common_code::CategoryTag;
using ovrix::common_code::Logger;
using ovrix::common_code::LoggerLevelTag;

namespace {

// The border `orb_fast` keeps itself; `insideBorder` takes it back off the margins so the scan can
// reach the region's edge.
constexpr int kScanBorder = 20;
// One row per keypoint: 8 words of 32 bits, one bit for each of the 256 tests.
constexpr int kDescriptorBytes = 32;

// Needs low <= high; otherwise the result is `high`.
long clampTo(long value, long low, long high) {
    return std::min(std::max(value, low), high);
}

}  // namespace

OrbMargins insideBorder(OrbMargins margins) {
    // A margin of 35 becomes 15, and any margin up to 20 becomes 0.
    const auto inside = [](int m) { return std::max(m, kScanBorder) - kScanBorder; };
    return {inside(margins.left), inside(margins.right), inside(margins.top), inside(margins.bottom)};
}

OrbMargins roiMargins(const ovrix::sdk::Rectangle<int>& roi, int baseWidth, int baseHeight, int levelWidth,
                      int levelHeight, float scaleX, float scaleY, bool insideBorderOnly) {
    // A region reaching outside the image is cut to it, so no margin becomes negative.
    const long x0 = clampTo(roi.x, 0, baseWidth);
    // The sum is taken in long so x + width cannot overflow int, and it is clamped to at least x0
    // so the region never has negative width. For example, x = -10 and width = 30 on a 100-wide
    // base give x0 = 0 and x1 = 20.
    const long x1 = clampTo(static_cast<long>(roi.x) + roi.width, x0, baseWidth);
    const long y0 = clampTo(roi.y, 0, baseHeight);
    const long y1 = clampTo(static_cast<long>(roi.y) + roi.height, y0, baseHeight);

    // The int cast truncates toward zero and negatives become 0. Example: base 200 wide, level 100
    // wide, scale 2, x0 = 40, x1 = 140 give left 20 and right 100 - 70 = 30; with the border
    // option these become 0 and 10.
    const auto margin = [](float value) { return std::max(static_cast<int>(value), 0); };
    OrbMargins margins;
    margins.left = margin(static_cast<float>(x0) / scaleX);
    margins.right = margin(static_cast<float>(levelWidth) - static_cast<float>(x1) / scaleX);
    margins.top = margin(static_cast<float>(y0) / scaleY);
    margins.bottom = margin(static_cast<float>(levelHeight) - static_cast<float>(y1) / scaleY);
    return insideBorderOnly ? insideBorder(margins) : margins;
}

keldra::ScaledSubImage<unsigned char> levelMaskView(const keldra::ScaledSubImage<unsigned char>& view, int baseWidth,
                                                    int levelWidth) {
    // A 640-wide base seen from a 320-wide level gives 2, so the view's scale doubles.
    const double ratio = static_cast<double>(baseWidth) / levelWidth;
    // The view's own pixels, seen with its stride: the constructor places the first pixel and the
    // scaled extent for the new scale.
    const keldra::WrappedLayer<unsigned char> source(view.stride, 1, view.origin, keldra::FrameColorSpace::Grey);
    return keldra::ScaledSubImage<unsigned char>(source, static_cast<float>(view.scale * ratio), view.regionX,
                                                 view.regionY, view.regionWidth, view.regionHeight);
}

float octaveWeight(float scaleX, float scaleY, std::size_t level, std::size_t levelCount) {
    // Example: scale factors 2 and 2 give a weight of 1 / 4 = 0.25. On level 3 of 4, that is
    // boosted to 1.25.
    const double meanScale = static_cast<double>(scaleX + scaleY) * 0.5;
    const double reciprocal = 1.0 / meanScale;
    float weight = static_cast<float>(reciprocal * reciprocal);
    // The halfway point is compared in double, so with 5 levels it is 2.5 and only levels 3 and 4
    // get the factor.
    if (static_cast<double>(level) >= static_cast<double>(levelCount) * 0.5) {
        weight *= 5.0f;
    }
    return weight;
}

float reciprocalScaleWeight(float scaleX, float scaleY) {
    return static_cast<float>(1.0 / (static_cast<double>(scaleX + scaleY) * 0.5));
}

// `budgets` must already hold `levels.size()` entries, because `distributeBudget` writes into it
// without resizing.
void octaveBudgets(const std::vector<keldra::Level>& levels, int budget, PooledArray<int>& budgets) {
    PooledArray<float> weights(levels.size());
    for (std::size_t i = 0; i < levels.size(); ++i) {
        weights[i] = octaveWeight(levels[i].scaleFactors[0], levels[i].scaleFactors[1], i, levels.size());
    }
    distributeBudget(weights.begin(), weights.size(), budget, budgets.begin());
}

void distributeBudget(const std::vector<float>& weights, int budget, std::vector<int>& budgets) {
    budgets.resize(weights.size());
    distributeBudget(weights.data(), weights.size(), budget, budgets.data());
}

void distributeBudget(const float* weights, std::size_t count, int budget, int* budgets) {
    float sum = 0.0f;
    for (std::size_t i = 0; i < count; ++i) {
        sum += weights[i];
    }
    for (std::size_t i = 0; i < count; ++i) {
        // Example: weights 1, 0.25 and 1.25 (sum 2.5) with a budget of 1000 give 400, 100 and 500.
        const float share = weights[i] / sum * static_cast<float>(budget);
        budgets[i] = static_cast<int>(std::nearbyint(static_cast<double>(share)));
    }
}

bool checkPipelineArguments(const char* pipeline, int baseWidth, int baseHeight, std::size_t levelCount,
                            std::size_t perLevelValues) {
    if (levelCount == 0) {
        Logger::log(LoggerLevelTag::Error, CategoryTag::Compute, "%s: no pyramid level", pipeline);
        return false;
    }
    // More per-level values than levels is accepted; only too few is refused.
    if (perLevelValues < levelCount) {
        Logger::log(LoggerLevelTag::Error, CategoryTag::Compute, "%s: %zu pyramid levels but %zu per-level values",
                    pipeline, levelCount, perLevelValues);
        return false;
    }
    if (baseWidth < 0 || baseHeight < 0) {
        Logger::log(LoggerLevelTag::Error, CategoryTag::Compute, "%s: negative image size %d x %d", pipeline,
                    baseWidth, baseHeight);
        return false;
    }
    return true;
}

unsigned long levelPixels(const keldra::BaseLayer<unsigned char>& base, std::size_t level, int width, int height) {
    // Products are taken in long, and a negative product counts as 0.
    const auto product = [](long a, long b, long c) { return static_cast<unsigned long>(std::max(a * b * c, 0L)); };
    if (level != 0) {
        return product(width, height, 1);
    }
    // Level 0 scratch must cover the base image's stride and channels. For example, 640 x 480 with
    // stride 704 and one channel gives 337920, not 307200.
    return std::max(product(base.height, base.stride, base.channels), product(base.width, base.height, 1));
}

void fillLevelImage(keldra::Level& level, int width, int height, const unsigned char* pixels) {
    keldra::Image<unsigned char>& image = level.image;
    // When the level already shows exactly these pixels, resizing would copy the image onto its
    // own data, so nothing is done.
    if (image.data == pixels && image.width == width && image.height == height && image.channels == 1 &&
        image.colorSpace == keldra::FrameColorSpace::Grey) {
        return;
    }
    image.resize(width, height, pixels, 0, keldra::FrameColorSpace::Grey);
}

void OrbLevelKeypoints::allocate(int keypoints) {
    // A negative count allocates empty buffers. Each keypoint takes two coordinates and eight
    // descriptor words.
    const unsigned long n = keypoints > 0 ? static_cast<unsigned long>(keypoints) : 0;
    scaledCorners.emplace(2 * n);
    descriptorWords.emplace(8 * n);
    responses.emplace(n);
    angles.emplace(n);
}

OrbLevelScratch::OrbLevelScratch(unsigned long pixels)
    : smoothed(pixels), corners(pixels), responseMap(pixels), cornerCapacity(pixels / 2) {}

void describeKept(OrbLevelScratch& scratch, unsigned short* kept, int found, int keptCount, int width,
                  float scaleX, float scaleY, OrbDescriptorKernel describe, OrbLevelKeypoints& keypoints) {
    keypoints.rawCount = found;
    keypoints.count = keptCount;
    keypoints.allocate(keptCount);
    // The kernel reads the smoothed image and the response map at each kept corner, in level
    // coordinates, and writes into the buffers just allocated.
    describe(scratch.smoothed.data, scratch.responseMap.data, keypoints.responses->data, kept,
             keypoints.scaledCorners->data, keypoints.descriptorWords->data, scaleX, scaleY, keypoints.angles->data,
             keptCount, width);
}

void findLevelKeypoints(OrbLevelScratch& scratch, int width, int height, int threshold, const OrbMargins& margins,
                        const keldra::ScaledSubImage<unsigned char>* view, bool nonZeroMask, int radius, int budget,
                        float scaleX, float scaleY, OrbDescriptorKernel describe, OrbLevelKeypoints& keypoints) {
    const int found = orb_fast(scratch.smoothed.data, scratch.corners.data, threshold, width, height, margins.left,
                               margins.right, margins.top, margins.bottom, view, nonZeroMask, scratch.cornerCapacity);
    orb_response(scratch.smoothed.data, scratch.corners.data, scratch.responseMap.data, found, width);
    // Sized for every found corner, which also covers a budget of 0 (no limit).
    Buffer<unsigned short> kept(2 * static_cast<unsigned long>(found));
    const int keptCount =
        orb_nonmax_radix(scratch.corners.data, scratch.responseMap.data, kept.data, found, radius, width, height, budget);
    describeKept(scratch, kept.data, found, keptCount, width, scaleX, scaleY, describe, keypoints);
}

void writeOrbOutputs(const PooledArray<OrbLevelKeypoints>& keypoints, const std::vector<keldra::Level>& levels,
                     std::vector<keldra::InterestPoint>& points, keldra::Layer<unsigned char>& descriptors) {
    std::size_t total = 0;
    for (const OrbLevelKeypoints& level : keypoints) {
        total += static_cast<std::size_t>(level.count);
    }
    // Points are reset one by one below, so stale fields from an earlier call never survive.
    points.resize(total);
    // A block that no one else holds serves as well as a new one, at any size it has room for:
    // every row is written below.
    if (!descriptors.ownsPixelsAlone()) {
        descriptors = keldra::Layer<unsigned char>();
    }
    descriptors.resize(kDescriptorBytes, static_cast<int>(total), nullptr, 0, keldra::FrameColorSpace::Grey);

    std::size_t next = 0;
    for (std::size_t i = 0; i < keypoints.size(); ++i) {
        const OrbLevelKeypoints& level = keypoints[i];
        if (level.count == 0) {
            continue;
        }
        const float scaleX = levels[i].scaleFactors[0];
        const float scaleY = levels[i].scaleFactors[1];
        // Centre of the level pixel's cell in the base image.
        const int offsetX = static_cast<int>(scaleX * 0.5);
        const int offsetY = static_cast<int>(scaleY * 0.5);
        const unsigned short* corners = level.scaledCorners->data;
        for (int k = 0; k < level.count; ++k, ++next) {
            keldra::InterestPoint& point = points[next];
            point = keldra::InterestPoint();
            point.coordsNormed = TooN::makeVector(0.0f, 0.0f);
            point.coordsPixel = TooN::makeVector(static_cast<float>(corners[2 * k] + offsetX),
                                                 static_cast<float>(corners[2 * k + 1] + offsetY));
            point.level = static_cast<int>(i);
            point.size = 0.0;
            point.angle = static_cast<double>(level.angles->data[k]);
            point.response = static_cast<double>(level.responses->data[k]);
            point.classId = -1;
            // Row `next` gets the level's words 8k to 8k+7 as raw bytes, so the byte order within
            // each word is the machine's.
            std::memcpy(descriptors.data + next * kDescriptorBytes, level.descriptorWords->data + 8 * k,
                        kDescriptorBytes);
        }
    }
}

}  // namespace cmp
