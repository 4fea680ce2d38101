/*
 * Test helpers for corner detection. They provide ring offset tables, a packed grey image type
 * with an engine view, and seeded generators of noise, blocky texture and mosaics. They also give
 * slow reference versions of the segment test, its score and non-maximum suppression to compare
 * the engine against. referenceScore calls referencePasses once per threshold.
 * referenceSuppression takes corners in raster order with their scores and keeps the roots of its
 * linked groups.
 */
#pragma once

#include "engine/foundation/WrappedLayer.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <utility>
#include <vector>

namespace rororiRodorazi::test {

// Ring offsets (dx, dy) in ring order, index 0 first.
inline const std::vector<std::pair<int, int>>& ring5_8() {
    // The 8 neighbours at distance 1 start from the left pixel and go clockwise when y points
    // down.
    static const std::vector<std::pair<int, int>> ring = {{-1, 0}, {-1, -1}, {0, -1}, {1, -1},
                                                          {1, 0},  {1, 1},   {0, 1},  {-1, 1}};
    return ring;
}

inline const std::vector<std::pair<int, int>>& ring9_16() {
    // A 16-pixel circle of radius 3 with the same start and direction as the 8-pixel ring, so
    // callers keep points at least 3 pixels from every border.
    static const std::vector<std::pair<int, int>> ring = {{-3, 0}, {-3, -1}, {-2, -2}, {-1, -3}, {0, -3}, {1, -3},
                                                          {2, -2}, {3, -1},  {3, 0},   {3, 1},   {2, 2},  {1, 3},
                                                          {0, 3},  {-1, 3},  {-2, 2},  {-3, 1}};
    return ring;
}

// A packed 8-bit grey image.
struct GreyImage {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> pixels;

    GreyImage(int width, int height, unsigned char value = 0)
        : width(width), height(height), pixels(static_cast<std::size_t>(width) * height, value) {}
    // No bounds check is made; x must be in [0, width) and y in [0, height).
    unsigned char& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
    unsigned char at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
    const unsigned char* ptr(int x, int y) const { return pixels.data() + static_cast<std::size_t>(y) * width + x; }
};

// A grey view of a test image.
inline keldra::WrappedLayer<unsigned char> viewOf(const GreyImage& image) {
    // The const_cast is there because the view's constructor takes a non-const pointer.
    return keldra::WrappedLayer<unsigned char>(image.width, image.height,
                                               const_cast<unsigned char*>(image.pixels.data()),
                                               keldra::FrameColorSpace::Grey);
}

// Uniform noise.
inline GreyImage noiseImage(int width, int height, std::uint32_t seed) {
    GreyImage image(width, height);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> value(0, 255);
    for (unsigned char& p : image.pixels) {
        p = static_cast<unsigned char>(value(random));
    }
    return image;
}

// Blocks of 16 and 4 pixels with light noise: corners on several scales, as in a photograph.
inline GreyImage texturedImage(int width, int height, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> value(0, 255);
    std::uniform_int_distribution<int> noise(-6, 6);
    const auto blocks = [&](int size) {
        // One extra column and row keep the index x / size inside the grid; width 20 with blocks
        // of 16 gives 2 columns.
        const int columns = width / size + 1;
        std::vector<int> grid(static_cast<std::size_t>(columns) * (height / size + 1));
        for (int& v : grid) {
            v = value(random);
        }
        // The grid is captured by value, so the returned lookup stays valid after blocks returns.
        return [grid, columns, size](int x, int y) { return grid[static_cast<std::size_t>(y / size) * columns + x / size]; };
    };
    const auto coarse = blocks(16);
    const auto fine = blocks(4);
    GreyImage image(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Coarse blocks weigh 3:1 over fine ones before the noise of at most 6 either way is
            // added and the result clamped. Coarse 200 and fine 40 give 160, plus noise.
            const int v = (3 * coarse(x, y) + fine(x, y)) / 4 + noise(random);
            image.at(x, y) = static_cast<unsigned char>(std::clamp(v, 0, 255));
        }
    }
    return image;
}

// Square tiles of random grey levels.
inline GreyImage mosaicImage(int width, int height, int tile, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> value(0, 255);
    // Rounding up gives edge tiles that are cut short their own level; width 10 with tile 4 gives
    // 3 columns.
    const int columns = (width + tile - 1) / tile;
    std::vector<int> levels(static_cast<std::size_t>(columns) * ((height + tile - 1) / tile));
    for (int& v : levels) {
        v = value(random);
    }
    GreyImage image(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.at(x, y) = static_cast<unsigned char>(levels[static_cast<std::size_t>(y / tile) * columns + x / tile]);
        }
    }
    return image;
}

// The segment test counted out: the longest cyclic run of brighter, or of darker, ring pixels.
inline bool referencePasses(const GreyImage& image, int x, int y, const std::vector<std::pair<int, int>>& ring,
                            int run, int t) {
    const int c = image.at(x, y);
    const int n = static_cast<int>(ring.size());
    for (int sign : {1, -1}) {
        int length = 0;
        // The ring is walked twice so that runs wrapping past index 0 are counted. With run 9 on
        // 16 points, a run over indices 12 to 4 is found at i = 20. Pixels must differ by more
        // than t, so equality breaks a run.
        for (int i = 0; i < 2 * n; ++i) {
            const int v = image.at(x + ring[i % n].first, y + ring[i % n].second);
            const bool differs = sign > 0 ? v > c + t : v < c - t;
            length = differs ? length + 1 : 0;
            if (length >= run) {
                return true;
            }
        }
    }
    return false;
}

// The largest t from b to 254 at which the pixel passes, else b: tried one by one.
inline int referenceScore(const GreyImage& image, int x, int y, const std::vector<std::pair<int, int>>& ring, int run,
                          int b) {
    int score = b;
    // Every t is tried instead of stopping at the first failure, so the last passing t wins. If b
    // itself fails, b is returned.
    for (int t = b; t <= 254; ++t) {
        if (referencePasses(image, x, y, ring, run, t)) {
            score = t;
        }
    }
    return score;
}

struct Point {
    int x;
    int y;
    // Raster order, y before x, so a map keyed by Point sorts corners row by row.
    bool operator<(const Point& o) const { return y != o.y ? y < o.y : x < o.x; }
    bool operator==(const Point& o) const { return x == o.x && y == o.y; }
};

// Non-maximum suppression by its rules, with neighbours found by position: each corner in
// raster order meets the corner above it, then the one to its left; the weaker group root is
// linked to the stronger (ties to the later corner); roots that remain are kept.
inline std::vector<Point> referenceSuppression(const std::vector<Point>& corners, const std::vector<int>& scores) {
    const int count = static_cast<int>(corners.size());
    std::map<Point, int> index;
    for (int k = 0; k < count; ++k) {
        // If a position appears twice, the later index replaces the earlier one.
        index[corners[k]] = k;
    }
    // flags[k] is the index k is linked to, or -1 while k is a group root.
    std::vector<int> flags(count, -1);
    const auto root = [&flags](int k) {
        while (flags[k] != -1) {
            k = flags[k];
        }
        return k;
    };
    for (int k = 0; k < count; ++k) {
        const auto above = index.find(Point{corners[k].x, corners[k].y - 1});
        if (above != index.end()) {
            const int r = root(above->second);
            // Equal scores take the else branch, so the root of the group above is linked to the
            // current, later corner.
            if (scores[k] < scores[r]) {
                flags[k] = r;
            } else {
                flags[r] = k;
            }
        }
        const auto left = index.find(Point{corners[k].x - 1, corners[k].y});
        if (left != index.end()) {
            // m is -1 if k won the step above, or else the root k was linked to.
            const int m = flags[k];
            const int r = root(left->second);
            // r == k means the left corner's group already has k as its root, and linking k to
            // itself would make root() loop forever.
            if (m == -1 && r != k) {
                if (scores[k] < scores[r]) {
                    flags[k] = r;
                } else {
                    flags[r] = k;
                }
            } else if (m != -1 && r != m) {
                if (scores[m] < scores[r]) {
                    flags[m] = r;
                    flags[k] = r;
                } else {
                    flags[r] = m;
                    flags[k] = m;
                }
            }
        }
    }
    std::vector<Point> kept;
    for (int k = 0; k < count; ++k) {
        // Only corners that were never linked to another remain as kept corners.
        if (flags[k] == -1) {
            kept.push_back(corners[k]);
        }
    }
    return kept;
}

}  // namespace rororiRodorazi::test
