/*
 * Runs one VendelKeypointDetectorLayer per level of a halving image pyramid and merges their
 * selected keypoints into full-resolution pixels. getKeypoints wraps the input rows, optionally
 * smooths each level, and for each level creates a layer that detects, thins and grid-selects
 * candidates. The layers are kept in members so that the merge pass can ask every layer for its
 * response at each keypoint. The merge records those responses, scales positions and sizes by
 * 2^level, and drops repeated positions.
 */
#include "engine/geometry/VendelKeypointDetector.h"

#include "engine/compute/ComputeEngine.h"
#include "engine/foundation/Image.h"
#include "engine/foundation/InterestPoint.h"
#include "engine/geometry/VendelKeypointDetectorLayer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <unordered_set>
#include <utility>

namespace keldra {

namespace {

// How many leading layers get a response slot on each keypoint; layers from this index on still
// detect and merge, but their responses are never recorded.
constexpr std::size_t kRecordedResponses = 5;

// A Gaussian-smoothed copy of `source`. The kernel leaves a 2-pixel border unwritten, which so
// keeps the source's pixels.
Image<unsigned char> smoothed(const Image<unsigned char>& source) {
    Image<unsigned char> result(source.width, source.height, source.data, FrameColorSpace::Grey);
    // An image with no pixels skips the compute call and is returned as constructed.
    if (source.width > 0 && source.height > 0) {
        cmp::ComputeEngine::get_instance().gaussian(source, result);
    }
    return result;
}

// Key built from the raw bit patterns of both coordinates, with x in the high 32 bits, so two
// positions share a key only when both floats are bit-identical: exact matching, with no
// tolerance.
std::uint64_t positionKey(float x, float y) {
    std::uint32_t bx = 0;
    std::uint32_t by = 0;
    std::memcpy(&bx, &x, sizeof bx);
    std::memcpy(&by, &y, sizeof by);
    return (static_cast<std::uint64_t>(bx) << 32) | by;
}

}  // namespace

VendelKeypointDetector::VendelKeypointDetector(VendelKeypointDetectorConfig detectorConfig)
    : config(std::move(detectorConfig)) {
    // Any layerConfigs passed in are replaced here, so a detection with a null config uses the
    // derived ones.
    config.updateLayerConfigsFromBaseConfig(VendelKeypointDetectorLayerConfig());
}

VendelKeypointDetector::~VendelKeypointDetector() = default;

void VendelKeypointDetector::getKeypoints(const BaseLayer<unsigned char>& image, std::vector<InterestPoint>& keypoints,
                                          const VendelKeypointDetectorConfig* given, bool smoothing) {
    keypoints.clear();
    layers.clear();
    layerKeypoints.clear();
    const VendelKeypointDetectorConfig& cfg = given != nullptr ? *given : config;
    // Example: numLayers 4 with three layer configurations runs three layers; a negative numLayers
    // runs none.
    const std::size_t layerCount =
        std::min(static_cast<std::size_t>(std::max(cfg.numLayers, 0)), cfg.layerConfigs.size());
    if (layerCount == 0 || image.channels != 1 || image.width <= 0 || image.height <= 0 || image.data == nullptr ||
        image.stride < image.width) {
        return;
    }

    Image<unsigned char> working;
    working.resize(image.width, image.height, image.data, image.stride, FrameColorSpace::Grey);
    if (smoothing) {
        working = smoothed(working);
    }
    std::vector<InterestPoint> candidates;
    for (std::size_t i = 0; i < layerCount; ++i) {
        auto layer = std::make_unique<VendelKeypointDetectorLayer>(static_cast<std::int32_t>(i));
        candidates.clear();
        layer->getKeypoints(working, candidates, &cfg.layerConfigs[i]);
        std::vector<InterestPoint> selected;
        layer->selectBestKeypoints(candidates, selected, &cfg.layerConfigs[i]);
        layerKeypoints.push_back(std::move(selected));
        layers.push_back(std::move(layer));
        if (i + 1 < layerCount) {
            // A new image each level: the layer keeps the one it ran on.
            Image<unsigned char> half;
            // Integer halving: a 641 x 481 level becomes 320 x 240.
            Image<unsigned char>::scaleImage(working, half, working.width / 2, working.height / 2);
            working = smoothing ? smoothed(half) : half;
        }
    }

    const std::size_t recorded = std::min(layerCount, kRecordedResponses);
    std::unordered_set<std::uint64_t> taken;
    for (std::size_t i = 0; i < layerCount; ++i) {
        const double factor = std::ldexp(1.0, static_cast<int>(i));
        for (InterestPoint keypoint : layerKeypoints[i]) {
            const auto x = static_cast<std::int32_t>(keypoint.coordsPixel[0]);
            const auto y = static_cast<std::int32_t>(keypoint.coordsPixel[1]);
            // For j other than i, layer j looks up its response at this point mapped from level i
            // to level j, refining it if weak; a point off that layer's interior records 0.
            for (std::size_t j = 0; j < recorded; ++j) {
                keypoint.responses[j] =
                    j == i ? static_cast<float>(keypoint.response)
                           : static_cast<float>(layers[j]->lookupResponseAndRefine(x, y, static_cast<std::int32_t>(i)));
            }
            if (i > 0) {
                keypoint.coordsPixel[0] = static_cast<float>(keypoint.coordsPixel[0] * factor);
                keypoint.coordsPixel[1] = static_cast<float>(keypoint.coordsPixel[1] * factor);
                keypoint.size *= factor;
            }
            // Layers are merged in order, so at a shared position the lower layer's keypoint
            // stays. Example: layer 2's (10, 7) with size 7 becomes (40, 28) with size 28, and is
            // dropped if layer 0 already gave (40, 28).
            if (taken.insert(positionKey(keypoint.coordsPixel[0], keypoint.coordsPixel[1])).second) {
                keypoints.push_back(keypoint);
            }
        }
    }
}

}  // namespace keldra
