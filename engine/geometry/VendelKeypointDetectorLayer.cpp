/*
 * Implements one scale of the Vendel detector. The layer is itself a grid of per-pixel corner
 * responses, the smaller eigenvalue of a disc-averaged gradient tensor, and it also keeps the
 * level image and configuration of its last run. getKeypoints computes the responses, takes 3 x 3
 * local maxima, re-tests weak ones with four direction kernels, sorts them strongest first and
 * thins them by distance. selectBestKeypoints then spreads a budget over a grid of cells.
 * lookupResponseAndRefine reads the stored responses at a point given in another level's pixels,
 * so getKeypoints must have run first.
 */
#include "engine/geometry/VendelKeypointDetectorLayer.h"

#include "engine/foundation/InterestPoint.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>

namespace keldra {

namespace {

// Four 5 x 5 kernels read row by row; each kernel's weights sum to zero, so a flat patch gives 0,
// and their absolute values sum to 12.
constexpr float kKernels[4][25] = {
    // vertical
    {0, 1, 1, 1, 0,  //
     0, 1, 1, 1, 0,  //
     0, 0, 0, 0, 0,  //
     0, -1, -1, -1, 0,  //
     0, -1, -1, -1, 0},
    // diagonal
    {1, 1, 0, 0, 0,  //
     1, 1, 1, 0, 0,  //
     0, 1, 0, -1, 0,  //
     0, 0, -1, -1, -1,  //
     0, 0, 0, -1, -1},
    // horizontal
    {0, 0, 0, 0, 0,  //
     1, 1, 0, -1, -1,  //
     1, 1, 0, -1, -1,  //
     1, 1, 0, -1, -1,  //
     0, 0, 0, 0, 0},
    // anti-diagonal
    {0, 0, 0, -1, -1,  //
     0, 0, -1, -1, -1,  //
     0, 1, 0, -1, 0,  //
     1, 1, 1, 0, 0,  //
     1, 1, 0, 0, 0},
};

// Gradient energy a disc's strong pixels must reach together for a corner.
constexpr double kLeastStrongEnergy = 14800.0;
// Strong pixels: energy above the mean by this many mean absolute deviations.
constexpr double kStrongDeviations = 0.4;
// Two directions are about parallel when their absolute dot product exceeds this.
constexpr double kParallel = 0.8;

// Callers keep y inside the image; the offset is computed in ptrdiff_t so that row times stride
// cannot overflow int.
const unsigned char* rowOf(const BaseLayer<unsigned char>& image, std::int32_t y) {
    return image.data + static_cast<std::ptrdiff_t>(y) * image.stride;
}

// The shape every reader here assumes: one channel, some pixels, a data pointer, and rows at least
// width bytes apart.
bool readable(const BaseLayer<unsigned char>& image) {
    return image.channels == 1 && image.width > 0 && image.height > 0 && image.data != nullptr &&
           image.stride >= image.width;
}

// The disc of radius R: offsets with dx^2 + dy^2 <= R^2 + floor(R / 2); for each row dy from -R
// to R the largest |dx|, or -1 for none.
std::vector<std::int64_t> discHalfWidths(std::int32_t radius) {
    const std::int64_t r = radius;
    // Example, R = 3: reach 10 gives half widths 1, 2, 3, 3, 3, 2, 1, a disc of 37 pixels. At dy =
    // ±R the offset dx = 0 always fits, so no row is empty for R >= 0.
    const std::int64_t reach = r * r + r / 2;
    std::vector<std::int64_t> half(static_cast<std::size_t>(2 * r + 1), -1);
    for (std::int64_t dy = -r; dy <= r; ++dy) {
        std::int64_t dx = r;
        while (dx >= 0 && dx * dx + dy * dy > reach) {
            --dx;
        }
        half[static_cast<std::size_t>(dy + r)] = dx;
    }
    return half;
}

}  // namespace

VendelKeypointDetectorLayer::VendelKeypointDetectorLayer(std::int32_t level) : level(level) {}

VendelKeypointDetectorLayer::~VendelKeypointDetectorLayer() = default;

// Valid only for index 0 to 3, the rows of the kernel table.
const float* VendelKeypointDetectorLayer::kernel(int index) {
    return kKernels[index];
}

void VendelKeypointDetectorLayer::calcKeypointDetectorResponses(const BaseLayer<unsigned char>& source,
                                                                std::int32_t radius) {
    // The layer is resized to the source's size; pixels outside the band computed below are not
    // written here.
    resize(std::max(source.width, 0), std::max(source.height, 0), nullptr, 0, FrameColorSpace::Grey);
    const std::int64_t r = radius;
    const std::int64_t w = width;
    const std::int64_t h = height;
    // Responses for r + 1 <= x < w - r - 1, and the same rows.
    if (!readable(source) || r < 0 || w - r - 1 <= r + 1 || h - r - 1 <= r + 1) {
        return;
    }
    const std::vector<std::int64_t> half = discHalfWidths(radius);
    // discPixels, 37 for R = 3, sets the averaging divisor below.
    std::int64_t discPixels = 0;
    for (const std::int64_t reach : half) {
        discPixels += reach >= 0 ? 2 * reach + 1 : 0;
    }

    // Row prefix sums of Ix^2, Iy^2 and Ix Iy for gradient pixels 1 .. w - 2, kept for the 2r + 1
    // rows a disc spans: entry [c + 1] sums columns 1 .. c of the row.
    const std::size_t span = static_cast<std::size_t>(2 * r + 1);
    const std::size_t stride = static_cast<std::size_t>(w);
    // A ring of 2R + 1 rows, where row y lives in slot y mod (2R + 1) as three width-long arrays
    // (xx, yy, xy). Entry 0 stays 0 and entry 1 is reset for each row, so entry end minus entry
    // first sums columns first to end - 1.
    std::vector<std::int64_t> sums(3 * span * stride, 0);
    const auto fillRow = [&](std::int64_t y) {
        std::int64_t* xx = sums.data() + 3 * stride * static_cast<std::size_t>(y % static_cast<std::int64_t>(span));
        std::int64_t* yy = xx + stride;
        std::int64_t* xy = yy + stride;
        const unsigned char* above = rowOf(source, static_cast<std::int32_t>(y - 1));
        const unsigned char* row = rowOf(source, static_cast<std::int32_t>(y));
        const unsigned char* below = rowOf(source, static_cast<std::int32_t>(y + 1));
        xx[1] = yy[1] = xy[1] = 0;
        for (std::int64_t c = 1; c + 1 < w; ++c) {
            // Central differences need the neighbouring columns and rows, so gradients exist only
            // for columns 1 to w - 2 and rows 1 to h - 2; squares up to 255^2 accumulate in 64
            // bits.
            const std::int64_t ix = row[c + 1] - row[c - 1];
            const std::int64_t iy = below[c] - above[c];
            xx[c + 1] = xx[c] + ix * ix;
            yy[c + 1] = yy[c] + iy * iy;
            xy[c + 1] = xy[c] + ix * iy;
        }
    };
    // Pre-fills rows 1 to 2R. Each output row y then adds row y + R, which overwrites the slot of
    // row y - R - 1, the one row that has left the disc. Example, R = 1: rows 1 and 2 are filled
    // here, then row 3 goes into slot 0 for y = 2.
    for (std::int64_t y = 1; y < 2 * r + 1; ++y) {
        fillRow(y);
    }
    const double divisor = 2.0 * static_cast<double>(discPixels);
    // Keeping x and y in R + 1 to size - R - 2 makes every disc row fall on gradient columns 1 to
    // w - 2 and rows 1 to h - 2.
    for (std::int64_t y = r + 1; y < h - r - 1; ++y) {
        fillRow(y + r);
        double* out = data + y * stride;
        for (std::int64_t x = r + 1; x < w - r - 1; ++x) {
            std::int64_t sxx = 0;
            std::int64_t syy = 0;
            std::int64_t sxy = 0;
            for (std::int64_t dy = -r; dy <= r; ++dy) {
                const std::int64_t reach = half[static_cast<std::size_t>(dy + r)];
                if (reach < 0) {
                    continue;
                }
                const std::int64_t* xx =
                    sums.data() + 3 * stride * static_cast<std::size_t>((y + dy) % static_cast<std::int64_t>(span));
                const std::int64_t* yy = xx + stride;
                const std::int64_t* xy = yy + stride;
                // Disc row dy spans columns x - reach to x + reach, read from the prefix sums in
                // constant time.
                const std::size_t first = static_cast<std::size_t>(x - reach);
                const std::size_t end = static_cast<std::size_t>(x + reach + 1);
                sxx += xx[end] - xx[first];
                syy += yy[end] - yy[first];
                sxy += xy[end] - xy[first];
            }
            // a, b and c are the disc means of Ix^2, Iy^2 and Ix Iy, each halved.
            const double a = static_cast<double>(sxx) / divisor;
            const double b = static_cast<double>(syy) / divisor;
            const double c = static_cast<double>(sxy) / divisor;
            // Rounding can make the discriminant of a flat or one-directional patch slightly negative.
            const double discriminant = std::max((a + b) * (a + b) - 4.0 * (a * b - c * c), 0.0);
            // Smaller eigenvalue of [[a, c], [c, b]]. Example: a = b = 10, c = 0 gives 10, a
            // corner-like patch; a = 10, b = c = 0 gives 0, a straight edge.
            out[x] = ((a + b) - std::sqrt(discriminant)) / 2.0;
        }
    }
}

double VendelKeypointDetectorLayer::calcDiscResponseAt(const BaseLayer<unsigned char>& source, std::int32_t x,
                                                       std::int32_t y, const float* weights) const {
    // Correlates the kernel with rows y - 2 to y + 2 and columns x - 2 to x + 2, then scales by 2
    // over the sum of absolute weights. Example with the vertical kernel: top two rows 100 and
    // bottom two rows 40 give 2 x (600 - 240) / 12 = 60. The caller keeps the 5 x 5 window inside
    // the image.
    double sum = 0.0;
    float absoluteSum = 0.0f;
    for (int r = 0; r < 5; ++r) {
        const unsigned char* row = rowOf(source, y - 2 + r);
        for (int c = 0; c < 5; ++c) {
            const float weight = weights[r * 5 + c];
            sum += static_cast<double>(weight * static_cast<float>(row[x - 2 + c]));
            absoluteSum += std::fabs(weight);
        }
    }
    return 2.0 * sum / static_cast<double>(absoluteSum);
}

double VendelKeypointDetectorLayer::refineLowResponseAt(const BaseLayer<unsigned char>& source, double response,
                                                        std::int32_t radius, std::int32_t x, std::int32_t y) const {
    const std::int64_t r = radius;
    // The disc, plus the kernels' 2-pixel margin, must lie inside the image; otherwise the answer
    // is 0.
    if (!readable(source) || r < 0 ||
        !(r + 2 <= x && r + 2 < y && x + r + 2 < source.width && y + r + 2 < source.height)) {
        return 0.0;
    }
    // The disc's gradients; small discs (radius up to 8) stay on the stack, as this runs for
    // every weak maximum and every cross-layer look-up.
    struct Gradient {
        double u, s, energy;
    };
    constexpr std::size_t kOnStack = 17 * 17;
    std::array<Gradient, kOnStack> local;
    std::vector<Gradient> large;
    const std::size_t side = static_cast<std::size_t>(2 * r + 1);
    Gradient* gradients = local.data();
    // The disc never exceeds its (2R + 1)^2 bounding square, so count fits the buffer; the heap is
    // used only for R > 8.
    if (side * side > kOnStack) {
        large.resize(side * side);
        gradients = large.data();
    }
    std::size_t count = 0;
    const std::int64_t reachSquared = r * r + r / 2;
    for (std::int64_t dy = -r; dy <= r; ++dy) {
        for (std::int64_t dx = -r; dx <= r; ++dx) {
            // The same disc test as discHalfWidths.
            if (dx * dx + dy * dy > reachSquared) {
                continue;
            }
            const auto px = static_cast<std::int32_t>(x + dx);
            const auto py = static_cast<std::int32_t>(y + dy);
            const double r0 = calcDiscResponseAt(source, px, py, kKernels[0]);
            const double r1 = calcDiscResponseAt(source, px, py, kKernels[1]);
            const double r2 = calcDiscResponseAt(source, px, py, kKernels[2]);
            const double r3 = calcDiscResponseAt(source, px, py, kKernels[3]);
            // Two gradient components built from the four kernels: the diagonal responses, scaled
            // by diagonalWeight, feed both. energy is the squared length.
            const double u = r0 + diagonalWeight * (r1 - r3);
            const double s = r2 + diagonalWeight * (r1 + r3);
            gradients[count++] = {u, s, u * u + s * s};
        }
    }
    double mean = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        mean += gradients[i].energy;
    }
    // count is at least 1, because the centre pixel always lies in the disc.
    mean /= static_cast<double>(count);
    double deviation = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        deviation += std::fabs(gradients[i].energy - mean);
    }
    deviation /= static_cast<double>(count);
    // Example: energies 0, 0, 0, 100 have mean 25 and mean absolute deviation 37.5, so only pixels
    // above 40 are strong: just the 100.
    const double strongFrom = mean + kStrongDeviations * deviation;

    // The strong pixels' energy and unit directions.
    double strongEnergy = 0.0;
    std::size_t strong = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const Gradient g = gradients[i];
        // strongFrom is at least 0, so a strong pixel has positive energy and a nonzero length.
        // strong never exceeds i, so each unit direction overwrites an entry that has already been
        // read.
        if (g.energy > strongFrom) {
            strongEnergy += g.energy;
            const double length = std::sqrt(g.energy);
            gradients[strong++] = {g.u / length, g.s / length, g.energy};
        }
    }
    // Too little energy in the strong pixels: answered 0.
    if (strongEnergy < kLeastStrongEnergy) {
        return 0.0;
    }
    // The second smallest absolute dot product over all pairs of strong directions.
    double smallest = std::numeric_limits<double>::infinity();
    double second = std::numeric_limits<double>::infinity();
    std::size_t pairs = 0;
    // An absolute dot product near 1 means parallel gradients; near 0 means perpendicular ones.
    for (std::size_t i = 0; i < strong; ++i) {
        for (std::size_t j = i + 1; j < strong; ++j) {
            const double dot = std::fabs(gradients[i].u * gradients[j].u + gradients[i].s * gradients[j].s);
            ++pairs;
            if (dot < smallest) {
                second = smallest;
                smallest = dot;
            } else if (dot < second) {
                second = dot;
            }
        }
    }
    // Fewer than three strong pixels, or every pair except the most perpendicular one above 0.8,
    // marks an edge rather than a corner and returns -1; otherwise the response passes through
    // unchanged. Example: a second smallest of 0.9 gives -1, one of 0.3 keeps the response.
    if (pairs < 2 || second > kParallel) {
        return -1.0;
    }
    return response;
}

double VendelKeypointDetectorLayer::lookupResponseAndRefine(std::int32_t x, std::int32_t y,
                                                            std::int32_t fromLevel) const {
    double px = x;
    double py = y;
    if (fromLevel != level) {
        // Maps from level fromLevel's pixels by 2^(fromLevel - level), with the exponent clamped
        // to ±2000, then truncates. Example: (10, 7) from level 2 becomes (40, 28) on layer 0;
        // (41, 30) from level 0 becomes (10, 7) on layer 2.
        const double factor =
            std::ldexp(1.0, static_cast<int>(std::clamp<std::int64_t>(
                                static_cast<std::int64_t>(fromLevel) - level, -2000, 2000)));
        px = std::trunc(px * factor);
        py = std::trunc(py * factor);
    }
    // Only strictly interior pixels are read; points on the border or outside answer 0.
    if (!(px > 0.0 && py > 0.0 && px < width - 1.0 && py < height - 1.0)) {
        return 0.0;
    }
    const auto ix = static_cast<std::int32_t>(px);
    const auto iy = static_cast<std::int32_t>(py);
    const double value = response(ix, iy);
    // Weak responses get the same refinement as at detection, using the image and radius of this
    // layer's last run.
    if (value <= activeConfig.refineThreshold) {
        return refineLowResponseAt(image, value, activeConfig.radius, ix, iy);
    }
    return value;
}

void VendelKeypointDetectorLayer::getKeypoints(const Image<unsigned char>& levelImage,
                                               std::vector<InterestPoint>& candidates,
                                               const VendelKeypointDetectorLayerConfig* config) {
    // Stored for lookupResponseAndRefine: the configuration and the level image of this run.
    activeConfig = config != nullptr ? *config : defaultConfig;
    image = levelImage;
    const VendelKeypointDetectorLayerConfig& cfg = activeConfig;
    calcKeypointDetectorResponses(image, cfg.radius);

    // Only candidates from index first on are sorted and thinned; entries already in the vector
    // are left as they are.
    const std::size_t first = candidates.size();
    const std::int64_t r = cfg.radius;
    // Maxima are searched r pixels in from the border, and never on it (their neighbours).
    const std::int64_t low = std::max<std::int64_t>(r, 1);
    // Example: width 100 with R = 3 searches x from 3 to 96; with R = 0, from 1 to 98, so the 3 x
    // 3 neighbourhood stays inside.
    const std::int64_t right = std::min<std::int64_t>(width - r, width - 1);
    const std::int64_t bottom = std::min<std::int64_t>(height - r, height - 1);
    const double size = 2.0 * static_cast<double>(r) + 1.0;
    const std::size_t stride = static_cast<std::size_t>(width);
    for (std::int64_t y = low; y < bottom; ++y) {
        const double* above = data + (y - 1) * stride;
        const double* row = above + stride;
        const double* below = row + stride;
        for (std::int64_t x = low; x < right; ++x) {
            double v = row[x];
            // A maximum must reach minResponse (NaN fails) and be no smaller than any of its eight
            // neighbours, so equal neighbours on a plateau can all pass.
            if (!(v >= cfg.minResponse) || v < above[x - 1] || v < above[x] || v < above[x + 1] || v < row[x - 1] ||
                v < row[x + 1] || v < below[x - 1] || v < below[x] || v < below[x + 1]) {
                continue;
            }
            if (v <= cfg.refineThreshold) {
                // The refined value is the response, 0 or -1, and it is tested against minResponse
                // again.
                v = refineLowResponseAt(image, v, cfg.radius, static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
            }
            if (v >= cfg.minResponse) {
                InterestPoint keypoint;
                keypoint.coordsPixel = TooN::makeVector(static_cast<float>(x), static_cast<float>(y));
                keypoint.level = level;
                // size is the disc diameter 2R + 1, in this layer's pixels.
                keypoint.size = size;
                keypoint.angle = 0.0;
                keypoint.response = v;
                candidates.push_back(keypoint);
            }
        }
    }
    // Equal responses keep their raster order.
    std::stable_sort(candidates.begin() + static_cast<std::ptrdiff_t>(first), candidates.end(),
                     [](const InterestPoint& a, const InterestPoint& b) { return a.response > b.response; });
    thinKeypoints(candidates, cfg.minDistance, first);
}

void VendelKeypointDetectorLayer::thinKeypoints(std::vector<InterestPoint>& candidates, double minDistance,
                                                std::size_t first) const {
    // A minDistance of 0 or less, or NaN, keeps every candidate.
    if (!(minDistance > 0.0) || first >= candidates.size()) {
        return;
    }
    // Squared distances are compared with trunc(minDistance^2); beyond 2^62 every pair is close.
    const double squared = minDistance * minDistance;
    // Example: minDistance 2.5 gives limit 6, so offset (2, 1) is close (5) and offset (2, 2) is
    // not (8).
    const std::int64_t limit =
        squared >= 4.0e18 ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(squared);
    const std::size_t count = candidates.size() - first;
    // A candidate goes when any stronger one lies within the limit, whether or not that one
    // stays itself. Candidates on whole pixels of the layer (as detection makes them) are
    // checked against a map of the stronger ones' pixels when their disc has fewer pixels than
    // there are candidates; otherwise pair by pair.
    const auto reach = static_cast<std::int64_t>(std::sqrt(static_cast<double>(limit)));
    // The map costs about count x (2 reach + 1)^2 checks, against about count^2 / 2 pair by pair;
    // reach is floor(sqrt(limit)), 2 for limit 6.
    bool byMap = reach < width && reach < height &&
                 static_cast<double>(2 * reach + 1) * static_cast<double>(2 * reach + 1) < static_cast<double>(count);
    for (std::size_t i = first; byMap && i < candidates.size(); ++i) {
        const float x = candidates[i].coordsPixel[0];
        const float y = candidates[i].coordsPixel[1];
        byMap = x >= 0.0f && y >= 0.0f && x < static_cast<float>(width) && y < static_cast<float>(height) &&
                x == std::floor(x) && y == std::floor(y);
    }
    std::vector<bool> dropped(count, false);
    if (byMap) {
        std::vector<unsigned char> stronger(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
        for (std::size_t i = first; i < candidates.size(); ++i) {
            const auto x = static_cast<std::int64_t>(candidates[i].coordsPixel[0]);
            const auto y = static_cast<std::int64_t>(candidates[i].coordsPixel[1]);
            // Scans the stronger candidates' map over the square around this candidate, clipped to
            // the layer, and stops at the first marked pixel within the limit.
            for (std::int64_t dy = std::max(-reach, -y); dy <= reach && y + dy < height && !dropped[i - first]; ++dy) {
                for (std::int64_t dx = std::max(-reach, -x); dx <= reach && x + dx < width; ++dx) {
                    if (dx * dx + dy * dy <= limit &&
                        stronger[static_cast<std::size_t>((y + dy) * width + x + dx)] != 0) {
                        dropped[i - first] = true;
                        break;
                    }
                }
            }
            // The mark is set whether or not this candidate was dropped, so weaker ones still test
            // against it; a duplicate at the same pixel meets it at offset 0.
            stronger[static_cast<std::size_t>(y * width + x)] = 1;
        }
    } else {
        for (std::size_t i = first + 1; i < candidates.size(); ++i) {
            const float xi = candidates[i].coordsPixel[0];
            const float yi = candidates[i].coordsPixel[1];
            for (std::size_t j = first; j < i; ++j) {
                // Offsets are float differences truncated toward zero, so 2.9 counts as 2; on
                // whole pixels this matches the map path.
                const auto dx = static_cast<std::int64_t>(candidates[j].coordsPixel[0] - xi);
                const auto dy = static_cast<std::int64_t>(candidates[j].coordsPixel[1] - yi);
                if (dx * dx + dy * dy <= limit) {
                    dropped[i - first] = true;
                    break;
                }
            }
        }
    }
    // Compaction keeps the survivors in their sorted order.
    std::size_t kept = first;
    for (std::size_t i = first; i < candidates.size(); ++i) {
        if (!dropped[i - first]) {
            candidates[kept++] = candidates[i];
        }
    }
    candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(kept), candidates.end());
}

void VendelKeypointDetectorLayer::selectBestKeypoints(const std::vector<InterestPoint>& candidates,
                                                      std::vector<InterestPoint>& selected,
                                                      const VendelKeypointDetectorLayerConfig* config,
                                                      std::vector<unsigned char>* taken,
                                                      std::vector<unsigned char>* fullCells) const {
    const VendelKeypointDetectorLayerConfig& cfg = config != nullptr ? *config : defaultConfig;
    const std::int64_t grid = std::max(cfg.gridSize, 1);
    // The cell index is column times grid plus row. Each axis is floor(position x grid / extent),
    // clamped to 0 .. grid - 1, using the layer's size from its last run; negative or NaN
    // positions go to cell 0. Example: width 640, grid 4, x = 500 gives column 3.
    const auto cellOf = [&](const InterestPoint& keypoint) {
        const auto axis = [grid](float position, std::int32_t extent) {
            const double cell = extent > 0 ? std::floor(static_cast<double>(position) * grid / extent) : 0.0;
            return !(cell >= 0.0) ? std::int64_t{0} : static_cast<std::int64_t>(std::min(cell, grid - 1.0));
        };
        return static_cast<std::size_t>(axis(keypoint.coordsPixel[0], width) * grid +
                                        axis(keypoint.coordsPixel[1], height));
    };
    std::vector<std::int64_t> counts(static_cast<std::size_t>(grid * grid), 0);
    std::vector<unsigned char> marks(candidates.size(), 0);
    const std::int64_t budget = cfg.maxKeypoints;
    // Computed in 128 bits so that a large quota times grid^2 cannot overflow.
    const __int128 firstPassTotal = static_cast<__int128>(cfg.cellQuota) * grid * grid;
    std::int64_t count = 0;

    // Pass one walks candidates in the given order (getKeypoints leaves them strongest first) and
    // gives each cell up to cellQuota, stopping at cellQuota x grid^2 or the budget. Example:
    // quota 12, limit 38 and budget 300 on a 4 x 4 grid take at most 192 here.
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (count >= firstPassTotal || count >= budget) {
            break;
        }
        const std::size_t cell = cellOf(candidates[i]);
        if (counts[cell] < cfg.cellQuota) {
            ++counts[cell];
            marks[i] = 1;
            selected.push_back(candidates[i]);
            ++count;
        }
    }
    // Pass two revisits the skipped candidates in the same order, filling cells up to cellLimit
    // until the budget is met. selected is appended to, not cleared, and lists pass-one picks
    // before pass-two picks, so overall it is not sorted by response.
    for (std::size_t i = 0; i < candidates.size() && count < budget; ++i) {
        if (marks[i] != 0) {
            continue;
        }
        const std::size_t cell = cellOf(candidates[i]);
        if (counts[cell] < cfg.cellLimit) {
            ++counts[cell];
            marks[i] = 1;
            selected.push_back(candidates[i]);
            ++count;
        }
    }

    // taken gets one entry per candidate, 1 where that candidate was selected.
    if (taken != nullptr) {
        *taken = marks;
    }
    // fullCells gets 1 for each cell whose count reached cellLimit, in the same column-times-grid
    // cell order.
    if (fullCells != nullptr) {
        fullCells->assign(counts.size(), 0);
        for (std::size_t cell = 0; cell < counts.size(); ++cell) {
            (*fullCells)[cell] = counts[cell] >= cfg.cellLimit ? 1 : 0;
        }
    }
}

}  // namespace keldra
