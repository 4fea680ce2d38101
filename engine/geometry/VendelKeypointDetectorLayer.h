#pragma once

#include "engine/foundation/FoundationFwd.h"
#include "engine/foundation/Image.h"
#include "engine/foundation/Layer.h"
#include "engine/geometry/VendelKeypointDetectorLayerConfig.h"

#include <array>
#include <cstdint>
#include <vector>

namespace keldra {

// One scale of the Vendel keypoint detector. The layer itself (a double layer of the level
// image's size) holds the corner response of every pixel: the smaller eigenvalue of the gradient
// covariance gathered over a disc. Detection keeps local maxima above a threshold, checks the
// weaker ones for structure in two directions (an edge is not a corner), thins candidates that
// crowd a stronger one and selects the strongest per cell of a grid over the level.
//
// A layer keeps the level image of its last detection (sharing its pixels) and the
// configuration it ran with, so that other scales can look up its response afterwards. Used by
// one thread at a time.
class VendelKeypointDetectorLayer : public Layer<double> {
public:
    // A layer for pyramid level `level` (0: full resolution), with the built-in configuration.
    explicit VendelKeypointDetectorLayer(std::int32_t level);
    ~VendelKeypointDetectorLayer() override;

    // Detects the layer's candidates in `image` (one channel) with `config` (null: the
    // built-in one) and appends them to `candidates`, strongest first: position in level pixels,
    // `level`, size 2R + 1, `response`, angle 0. The layer's own candidates are sorted and
    // thinned; entries already in `candidates` are left as they are.
    void getKeypoints(const Image<unsigned char>& image, std::vector<InterestPoint>& candidates,
                      const VendelKeypointDetectorLayerConfig* config = nullptr);

    // Appends to `selected` the candidates (sorted, strongest first) a grid of cells lets
    // through: first up to cellQuota per cell (stopping at cellQuota x cells or maxKeypoints
    // taken), then, from the strongest again, the rest while maxKeypoints allows, up to
    // cellLimit per cell. A candidate's cell is found from its position over the layer's size;
    // positions outside the layer count in the nearest cell. `taken` (optional) receives one byte
    // per candidate, 1 when selected; `fullCells` (optional) one byte per cell (index x-cell x
    // grid + y-cell), 1 when the cell reached cellLimit. A grid below 1 counts as 1.
    void selectBestKeypoints(const std::vector<InterestPoint>& candidates, std::vector<InterestPoint>& selected,
                             const VendelKeypointDetectorLayerConfig* config = nullptr,
                             std::vector<unsigned char>* taken = nullptr,
                             std::vector<unsigned char>* fullCells = nullptr) const;

    // Sizes the layer like `image` and fills it with the response for disc radius `radius`: 0
    // within radius + 1 pixels of the border, and everywhere for a negative radius or an image
    // that is not one channel.
    void calcKeypointDetectorResponses(const BaseLayer<unsigned char>& image, std::int32_t radius);
    // The response of a 5 x 5 kernel centred on (x, y): 2 x the weighted sum over the sum of the
    // kernel's absolute weights. The window must lie inside the image.
    double calcDiscResponseAt(const BaseLayer<unsigned char>& image, std::int32_t x, std::int32_t y,
                              const float* kernel) const;
    // The structure test of a response at (x, y): 0 near the border (within radius + 2 pixels,
    // vertically one more at the top) or where the disc's strong gradients carry too little
    // energy, -1 where their directions do not spread over at least two pairs at a clear angle
    // (one edge), otherwise `response` unchanged.
    double refineLowResponseAt(const BaseLayer<unsigned char>& image, double response, std::int32_t radius,
                               std::int32_t x, std::int32_t y) const;
    // The response of this layer at (x, y) given in the pixels of level `level` (scaled by
    // 2^(level - this level) and truncated), after the structure test where it is at or below the
    // last detection's refineThreshold; 0 on the border or outside the layer.
    double lookupResponseAndRefine(std::int32_t x, std::int32_t y, std::int32_t level) const;

    std::int32_t getLevel() const { return level; }
    const VendelKeypointDetectorLayerConfig& getDefaultConfig() const { return defaultConfig; }
    const VendelKeypointDetectorLayerConfig& getActiveConfig() const { return activeConfig; }
    const Image<unsigned char>& getImage() const { return image; }
    double response(std::int32_t x, std::int32_t y) const { return *ptr(x, y); }

    // The four directional kernels, row-major: 0 vertical, 1 diagonal, 2 horizontal, 3
    // anti-diagonal.
    static const float* kernel(int index);
    // The weight of the diagonal kernels in the gradient of the structure test: 1 / sqrt(2).
    static constexpr double diagonalWeight = 0.7071067811865475;

    // Drops from `candidates` (sorted, strongest first) every one that lies within `minDistance`
    // of a stronger one: squared distance, from the differences truncated to integers, at most
    // trunc(minDistance^2). Each is decided against all candidates before it, including ones
    // dropped themselves. Only entries from `first` on take part.
    void thinKeypoints(std::vector<InterestPoint>& candidates, double minDistance, std::size_t first = 0) const;

private:

    VendelKeypointDetectorLayerConfig defaultConfig;
    VendelKeypointDetectorLayerConfig activeConfig;
    std::int32_t level;
    Image<unsigned char> image;
};

}  // namespace keldra
