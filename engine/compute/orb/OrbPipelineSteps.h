#pragma once

#include "common/core/Rectangle.h"
#include "engine/compute/pool/Buffer.h"
#include "engine/compute/pool/PooledArray.h"
#include "engine/foundation/ScaledSubImage.h"

#include <optional>
#include <vector>

namespace keldra {
class InterestPoint;
class Level;
template <typename T>
class Layer;
}  // namespace keldra

namespace cmp {

// Steps shared by the ORB recognition, HE and hybrid pipelines.

// Margins of a pyramid level around a region of the base image, in level pixels: the space the
// corner scan leaves out on each side before its own 20-pixel border.
struct OrbMargins {
    int left = 0;
    int right = 0;
    int top = 0;
    int bottom = 0;
};

// The margins of `roi` (base-image pixels, clipped to the base image first) on a level of
// `levelWidth` x `levelHeight` with the given scale factors: left = (int)(x / scaleX), right =
// (int)(levelWidth - (x + width) / scaleX), likewise top and bottom, in float. With
// `insideBorder` each margin m becomes max(m, 20) - 20, so that the scan starts at the region's
// edge rather than 20 pixels inside it. No margin is negative.
OrbMargins roiMargins(const ovrix::sdk::Rectangle<int>& roi, int baseWidth, int baseHeight, int levelWidth,
                      int levelHeight, float scaleX, float scaleY, bool insideBorder);

// max(m, 20) - 20 for each margin.
OrbMargins insideBorder(OrbMargins margins);

// The caller's mask view as seen from a level `levelWidth` pixels wide: a copy whose scale is
// multiplied by baseWidth / levelWidth, with its scaled extent and first pixel made anew.
keldra::ScaledSubImage<unsigned char> levelMaskView(const keldra::ScaledSubImage<unsigned char>& view, int baseWidth,
                                                    int levelWidth);

// Weight of a level in the recognition and hybrid pipelines: the squared reciprocal of the mean
// scale factor, five times that on the upper half of the pyramid.
float octaveWeight(float scaleX, float scaleY, std::size_t level, std::size_t levelCount);

// Weight of a level in the HE pipeline: the reciprocal of the mean scale factor.
float reciprocalScaleWeight(float scaleX, float scaleY);

// The level budgets of the recognition and hybrid pipelines: `budget` shared out by octaveWeight
// of each level's scale factors, one per level.
void octaveBudgets(const std::vector<keldra::Level>& levels, int budget, PooledArray<int>& budgets);

// Shares `budget` out in proportion to `weights`: each share is the nearest integer (halves to
// even) to (weight / sum of weights) * budget, so shares need not add up to the budget.
void distributeBudget(const std::vector<float>& weights, int budget, std::vector<int>& budgets);
void distributeBudget(const float* weights, std::size_t count, int budget, int* budgets);

// Refuses (false, with an error logged) a pipeline call whose pyramid has no level, has more
// levels than `perLevelValues` entries, or whose base image has a negative size.
bool checkPipelineArguments(const char* pipeline, int baseWidth, int baseHeight, std::size_t levelCount,
                            std::size_t perLevelValues);

// Elements of the per-level scratch arrays: height x stride x channels of the base image on level
// 0 (never fewer than its pixels), width x height on the others.
unsigned long levelPixels(const keldra::BaseLayer<unsigned char>& base, std::size_t level, int width, int height);

// Gives the level's image the size `width` x `height` (grey) and a copy of `pixels` (packed);
// nothing to do when the image already is those pixels, as when the caller passes a level's own
// image as the base image.
void fillLevelImage(keldra::Level& level, int width, int height, const unsigned char* pixels);

// One of the two descriptor kernels.
using OrbDescriptorKernel = void (*)(unsigned char const*, float*, float*, unsigned short*, unsigned short*,
                                     unsigned int*, float, float, float*, int, int);

// The keypoints a level keeps, in pooled arrays, from the descriptor kernel until the outputs are
// written.
struct OrbLevelKeypoints {
    // Room for `keypoints` keypoints.
    void allocate(int keypoints);

    int count = 0;     // keypoints kept
    int rawCount = 0;  // corners found before suppression
    std::optional<Buffer<unsigned short>> scaledCorners;
    std::optional<Buffer<unsigned int>> descriptorWords;
    std::optional<Buffer<float>> responses;
    std::optional<Buffer<float>> angles;
};

// Detection scratch of one level: smoothed image, corner list, response map. The corner list
// has room for half as many corners as the level has pixels.
struct OrbLevelScratch {
    explicit OrbLevelScratch(unsigned long pixels);

    Buffer<unsigned char> smoothed;
    Buffer<unsigned short> corners;
    Buffer<float> responseMap;
    std::size_t cornerCapacity;
};

// Describes the `keptCount` corners of `kept` on a smoothed level into `keypoints`, which
// records them and the `found` corners they were chosen from.
void describeKept(OrbLevelScratch& scratch, unsigned short* kept, int found, int keptCount, int width,
                  float scaleX, float scaleY, OrbDescriptorKernel describe, OrbLevelKeypoints& keypoints);

// One level's search on its smoothed image in `scratch`: FAST corners at `threshold` inside
// `margins` (through `view` when given), their responses, suppression with `radius` keeping at
// most `budget` (0: no limit), then their descriptors.
void findLevelKeypoints(OrbLevelScratch& scratch, int width, int height, int threshold, const OrbMargins& margins,
                        const keldra::ScaledSubImage<unsigned char>* view, bool nonZeroMask, int radius, int budget,
                        float scaleX, float scaleY, OrbDescriptorKernel describe, OrbLevelKeypoints& keypoints);

// Sizes the outputs to every level's keypoints, level 0 first, and fills them: one interest point
// per keypoint (base-image position, level, angle, response) and one 32-byte descriptor row, in
// the descriptor layer. A level's scale factors give the half-cell offset added to its scaled
// corners. A descriptor layer whose block no other layer shares and has room for the rows is
// refilled in place rather than replaced (nobody can tell the difference, and once it has held
// the most rows a caller sees, varying keypoint counts allocate nothing).
void writeOrbOutputs(const PooledArray<OrbLevelKeypoints>& keypoints, const std::vector<keldra::Level>& levels,
                     std::vector<keldra::InterestPoint>& points, keldra::Layer<unsigned char>& descriptors);

}  // namespace cmp
