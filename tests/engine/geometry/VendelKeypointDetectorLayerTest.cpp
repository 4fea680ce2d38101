#include "engine/geometry/VendelKeypointDetectorLayer.h"

#include "engine/foundation/Image.h"
#include "engine/foundation/InterestPoint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

namespace keldra {
namespace {

using Pixels = std::function<int(int, int)>;

Image<unsigned char> imageOf(int width, int height, const Pixels& value) {
    Image<unsigned char> image(width, height, nullptr, FrameColorSpace::Grey);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            *image.ptr(x, y) = static_cast<unsigned char>(std::clamp(value(x, y), 0, 255));
        }
    }
    return image;
}

// 0, with 200 where x >= cx and y >= cy.
Image<unsigned char> quadrant(int width, int height, int cx, int cy) {
    return imageOf(width, height, [cx, cy](int x, int y) { return x >= cx && y >= cy ? 200 : 0; });
}

InterestPoint candidate(float x, float y, double response) {
    InterestPoint keypoint;
    keypoint.coordsPixel = TooN::makeVector(x, y);
    keypoint.response = response;
    return keypoint;
}

// The smaller eigenvalue of the disc's gradient covariance, summed pixel by pixel.
double referenceResponse(const Image<unsigned char>& image, int x, int y, int radius) {
    long long sxx = 0;
    long long syy = 0;
    long long sxy = 0;
    int n = 0;
    for (int dy = -radius; dy <= radius; ++dy) {
        for (int dx = -radius; dx <= radius; ++dx) {
            if (dx * dx + dy * dy > radius * radius + radius / 2) {
                continue;
            }
            const int ix = *image.ptr(x + dx + 1, y + dy) - *image.ptr(x + dx - 1, y + dy);
            const int iy = *image.ptr(x + dx, y + dy + 1) - *image.ptr(x + dx, y + dy - 1);
            sxx += ix * ix;
            syy += iy * iy;
            sxy += ix * iy;
            ++n;
        }
    }
    const double a = static_cast<double>(sxx) / (2 * n);
    const double b = static_cast<double>(syy) / (2 * n);
    const double c = static_cast<double>(sxy) / (2 * n);
    return ((a + b) - std::sqrt(std::max((a + b) * (a + b) - 4 * (a * b - c * c), 0.0))) / 2;
}

TEST(VendelKeypointDetectorLayer, KernelsOnRamps) {
    const VendelKeypointDetectorLayer layer(0);
    struct Ramp {
        const char* name;
        Pixels value;
        double expected[4];
    };
    const Ramp ramps[] = {
        {"down the rows", [](int, int y) { return 5 * y + 10; }, {-15.0, -35.0 / 3, 0.0, 35.0 / 3}},
        {"along the columns", [](int x, int) { return 5 * x + 10; }, {0.0, -35.0 / 3, -15.0, -35.0 / 3}},
        {"flat", [](int, int) { return 77; }, {0.0, 0.0, 0.0, 0.0}},
    };
    for (const Ramp& ramp : ramps) {
        const Image<unsigned char> image = imageOf(20, 20, ramp.value);
        for (int k = 0; k < 4; ++k) {
            EXPECT_DOUBLE_EQ(layer.calcDiscResponseAt(image, 9, 8, VendelKeypointDetectorLayer::kernel(k)),
                             ramp.expected[k])
                << ramp.name << " kernel " << k;
        }
    }
}

TEST(VendelKeypointDetectorLayer, StructureTest) {
    const VendelKeypointDetectorLayer layer(0);
    const Image<unsigned char> flat = imageOf(40, 40, [](int, int) { return 120; });
    const Image<unsigned char> edge = imageOf(40, 40, [](int x, int) { return x >= 20 ? 200 : 0; });
    const Image<unsigned char> diagonalEdge = imageOf(40, 40, [](int x, int y) { return x + y >= 40 ? 200 : 0; });
    const Image<unsigned char> corner = quadrant(40, 40, 20, 20);
    const Image<unsigned char> faint = imageOf(40, 40, [](int x, int y) { return x >= 20 && y >= 20 ? 10 : 0; });
    EXPECT_EQ(layer.refineLowResponseAt(flat, 42.0, 3, 20, 20), 0.0);
    EXPECT_EQ(layer.refineLowResponseAt(edge, 42.0, 3, 20, 20), -1.0);
    EXPECT_EQ(layer.refineLowResponseAt(diagonalEdge, 42.0, 3, 20, 20), -1.0);
    EXPECT_EQ(layer.refineLowResponseAt(corner, 42.0, 3, 20, 20), 42.0);
    // The same shape with too little contrast carries too little energy.
    EXPECT_EQ(layer.refineLowResponseAt(faint, 42.0, 3, 20, 20), 0.0);

    // Border: x needs R + 2 to the left, y one more above; both R + 3 to the right and below.
    const Image<unsigned char> wide = imageOf(40, 40, [](int x, int y) { return (x / 3 + y / 3) % 2 ? 200 : 0; });
    const auto inside = [&](int x, int y) { return layer.refineLowResponseAt(wide, 42.0, 3, x, y) != 0.0; };
    EXPECT_TRUE(inside(5, 6));
    EXPECT_FALSE(inside(4, 6));
    EXPECT_FALSE(inside(5, 5));
    EXPECT_TRUE(inside(34, 34));
    EXPECT_FALSE(inside(35, 34));
    EXPECT_FALSE(inside(34, 35));
}

TEST(VendelKeypointDetectorLayer, ResponseMap) {
    VendelKeypointDetectorLayer layer(0);
    const Image<unsigned char> image = quadrant(40, 40, 20, 20);
    layer.calcKeypointDetectorResponses(image, 3);
    ASSERT_EQ(layer.width, 40);
    ASSERT_EQ(layer.height, 40);
    double peak = 0.0;
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 40; ++x) {
            const bool computed = x >= 4 && x < 36 && y >= 4 && y < 36;
            const double expected = computed ? referenceResponse(image, x, y, 3) : 0.0;
            ASSERT_DOUBLE_EQ(layer.response(x, y), expected) << x << " " << y;
            peak = std::max(peak, layer.response(x, y));
        }
    }
    // The corner peaks where the disc meets 9 pixels of each edge and 1 of both, 40000 x 8 / 74,
    // one pixel inside the bright quadrant.
    EXPECT_DOUBLE_EQ(peak, 160000.0 / 37.0);
    EXPECT_DOUBLE_EQ(layer.response(21, 21), 160000.0 / 37.0);
    EXPECT_LT(layer.response(20, 20), peak);
    EXPECT_LT(layer.response(22, 22), peak);

    // A noise image, against the disc summed pixel by pixel, for other radii.
    std::mt19937 random(4);
    std::uniform_int_distribution<int> value(0, 255);
    const Image<unsigned char> noise = imageOf(31, 23, [&](int, int) { return value(random); });
    for (int radius : {0, 1, 2, 5}) {
        layer.calcKeypointDetectorResponses(noise, radius);
        for (int y = radius + 1; y < 23 - radius - 1; ++y) {
            for (int x = radius + 1; x < 31 - radius - 1; ++x) {
                ASSERT_NEAR(layer.response(x, y), referenceResponse(noise, x, y, radius), 1e-9)
                    << radius << ": " << x << " " << y;
            }
        }
    }
    // Too small an image, or a negative radius: all zero.
    for (const auto& [image, radius] : {std::pair<Image<unsigned char>, int>{quadrant(8, 40, 4, 20), 3},
                                        {quadrant(40, 8, 20, 4), 3}, {quadrant(40, 40, 20, 20), -2}}) {
        layer.calcKeypointDetectorResponses(image, radius);
        EXPECT_TRUE(std::all_of(layer.data, layer.data + layer.width * layer.height,
                                [](double v) { return v == 0.0; }));
    }
}

TEST(VendelKeypointDetectorLayer, CandidatesOfACorner) {
    VendelKeypointDetectorLayer layer(2);
    std::vector<InterestPoint> candidates = {candidate(1.0f, 1.0f, 5.0)};
    layer.getKeypoints(quadrant(40, 40, 20, 20), candidates);
    // The earlier entry stays in front; the corner gives one candidate at its peak.
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(candidates[0].response, 5.0);
    const InterestPoint& corner = candidates[1];
    EXPECT_EQ(corner.coordsPixel[0], 21.0f);
    EXPECT_EQ(corner.coordsPixel[1], 21.0f);
    EXPECT_DOUBLE_EQ(corner.response, 160000.0 / 37.0);
    EXPECT_EQ(corner.level, 2);
    EXPECT_EQ(corner.size, 7.0);
    EXPECT_EQ(corner.angle, 0.0);
    EXPECT_EQ(corner.classId, -1);
    EXPECT_EQ(layer.getImage().width, 40);

    // A uniform image or an edge gives none.
    candidates.clear();
    layer.getKeypoints(imageOf(40, 40, [](int, int) { return 99; }), candidates);
    EXPECT_TRUE(candidates.empty());
    layer.getKeypoints(imageOf(40, 40, [](int x, int) { return x >= 20 ? 200 : 0; }), candidates);
    EXPECT_TRUE(candidates.empty());

    // Below a raised refineThreshold the corner passes the structure test with its response
    // kept, unless the minimum response asks for more.
    const Image<unsigned char> faint = quadrant(40, 40, 20, 20);
    VendelKeypointDetectorLayerConfig config;
    config.refineThreshold = 5000.0;
    layer.getKeypoints(faint, candidates, &config);
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_DOUBLE_EQ(candidates[0].response, 160000.0 / 37.0);
    EXPECT_EQ(layer.getActiveConfig().refineThreshold, 5000.0);
    candidates.clear();
    config.minResponse = 5000.0;
    layer.getKeypoints(faint, candidates, &config);
    EXPECT_TRUE(candidates.empty());
}

TEST(VendelKeypointDetectorLayer, ThinningKeepsTheStrongerOfCloseCandidates) {
    VendelKeypointDetectorLayer layer(0);
    layer.calcKeypointDetectorResponses(quadrant(60, 60, 30, 30), 3);
    struct Case {
        const char* name;
        double minDistance;
        std::vector<InterestPoint> candidates;
        std::vector<double> kept;
    };
    const std::vector<Case> cases = {
        // 3 and 2 apart: squared distance 13 <= trunc(3.8^2) = 14.
        {"3 and 2 apart", 3.8, {candidate(10, 10, 9), candidate(13, 12, 8)}, {9}},
        {"3 and 3 apart", 3.8, {candidate(10, 10, 9), candidate(13, 13, 8)}, {9, 8}},
        {"off", 0.0, {candidate(10, 10, 9), candidate(10, 10, 8)}, {9, 8}},
        // The middle one goes, and still removes the third: each is decided against all stronger.
        {"chain", 3.8, {candidate(10, 10, 9), candidate(13, 10, 8), candidate(16, 10, 7), candidate(30, 30, 6)},
         {9, 6}},
        // Differences are truncated before squaring: 3.9 counts as 3.
        {"fractions", 3.8, {candidate(10.0f, 10.0f, 9), candidate(13.9f, 12.5f, 8)}, {9}},
        {"everything close", 1e30, {candidate(1, 1, 9), candidate(59, 59, 8), candidate(30, 2, 7)}, {9}},
    };
    for (const Case& c : cases) {
        std::vector<InterestPoint> candidates = c.candidates;
        layer.thinKeypoints(candidates, c.minDistance);
        std::vector<double> kept;
        for (const InterestPoint& keypoint : candidates) {
            kept.push_back(keypoint.response);
        }
        EXPECT_EQ(kept, c.kept) << c.name;
    }

    // Many candidates on pixels (searched on a map) and the same shifted off the pixels by a
    // hair (searched pair by pair) thin alike.
    std::mt19937 random(9);
    std::uniform_int_distribution<int> position(0, 59);
    std::vector<InterestPoint> onPixels;
    std::vector<InterestPoint> offPixels;
    for (int i = 0; i < 400; ++i) {
        const int x = position(random);
        const int y = position(random);
        onPixels.push_back(candidate(static_cast<float>(x), static_cast<float>(y), 1000 - i));
        offPixels.push_back(candidate(x + 0.25f, y + 0.25f, 1000 - i));
    }
    layer.thinKeypoints(onPixels, 3.8);
    layer.thinKeypoints(offPixels, 3.8);
    ASSERT_EQ(onPixels.size(), offPixels.size());
    ASSERT_LT(onPixels.size(), 300u);
    for (std::size_t i = 0; i < onPixels.size(); ++i) {
        EXPECT_EQ(onPixels[i].response, offPixels[i].response);
    }
}

TEST(VendelKeypointDetectorLayer, SelectionOfHandMadeCandidates) {
    VendelKeypointDetectorLayer layer(0);
    layer.calcKeypointDetectorResponses(quadrant(80, 80, 40, 40), 3);  // the layer is 80 x 80
    // Grid 2: cells of 40 x 40, cell index x-cell x 2 + y-cell.
    // Candidates, strongest first: four in cell (0, 0), two in (1, 0), one in (0, 1).
    const std::vector<InterestPoint> candidates = {
        candidate(5, 5, 10), candidate(6, 6, 9), candidate(50, 5, 8), candidate(7, 7, 7),
        candidate(8, 8, 6),  candidate(5, 50, 5), candidate(51, 6, 4),
    };
    struct Case {
        const char* name;
        std::int32_t quota, limit, budget;
        std::vector<double> selected;
        std::vector<unsigned char> taken;
        std::vector<unsigned char> full;
    };
    const Case cases[] = {
        // First pass one per cell (10, 8, 5), then up to 3 per cell from the strongest.
        {"quota 1, limit 3", 1, 3, 100, {10, 8, 5, 9, 7, 4}, {1, 1, 1, 1, 0, 1, 1}, {1, 0, 0, 0}},
        {"budget 4", 1, 3, 4, {10, 8, 5, 9}, {1, 1, 1, 0, 0, 1, 0}, {0, 0, 0, 0}},
        // The first pass stops at the budget.
        {"budget 2", 1, 3, 2, {10, 8}, {1, 0, 1, 0, 0, 0, 0}, {0, 0, 0, 0}},
        // No quota: the second pass alone.
        {"quota 0, limit 2", 0, 2, 100, {10, 9, 8, 5, 4}, {1, 1, 1, 0, 0, 1, 1}, {1, 0, 1, 0}},
        // Quota 2 x 4 cells = 8 is never reached; the limit 1 lets nothing more through.
        {"quota 2, limit 1", 2, 1, 100, {10, 9, 8, 5, 4}, {1, 1, 1, 0, 0, 1, 1}, {1, 1, 1, 0}},
    };
    for (const Case& c : cases) {
        VendelKeypointDetectorLayerConfig config;
        config.gridSize = 2;
        config.cellQuota = c.quota;
        config.cellLimit = c.limit;
        config.maxKeypoints = c.budget;
        std::vector<InterestPoint> selected = {candidate(0, 0, 99)};
        std::vector<unsigned char> taken;
        std::vector<unsigned char> full;
        layer.selectBestKeypoints(candidates, selected, &config, &taken, &full);
        std::vector<double> responses;
        for (std::size_t i = 1; i < selected.size(); ++i) {
            responses.push_back(selected[i].response);
        }
        EXPECT_EQ(selected[0].response, 99.0) << c.name;
        EXPECT_EQ(responses, c.selected) << c.name;
        EXPECT_EQ(taken, c.taken) << c.name;
        EXPECT_EQ(full, c.full) << c.name;
    }

    // All in one cell: at most the larger of quota and limit.
    std::vector<InterestPoint> crowded;
    for (int i = 0; i < 30; ++i) {
        crowded.push_back(candidate(static_cast<float>(i % 10), static_cast<float>(i / 10), 100 - i));
    }
    for (const auto& [quota, limit] : {std::pair<int, int>{3, 10}, {12, 4}}) {
        VendelKeypointDetectorLayerConfig config;
        config.gridSize = 8;
        config.cellQuota = quota;
        config.cellLimit = limit;
        std::vector<InterestPoint> selected;
        layer.selectBestKeypoints(crowded, selected, &config);
        EXPECT_EQ(selected.size(), static_cast<std::size_t>(std::max(quota, limit)));
    }

    // Positions outside the layer count in the nearest cell; the built-in configuration takes
    // everything (quota 0, no limit).
    std::vector<InterestPoint> outside = {candidate(-5, -5, 3), candidate(500, 90, 2),
                                          candidate(std::nanf(""), 10, 1)};
    std::vector<InterestPoint> selected;
    std::vector<unsigned char> taken;
    layer.selectBestKeypoints(outside, selected, nullptr, &taken);
    EXPECT_EQ(selected.size(), 3u);
    VendelKeypointDetectorLayerConfig config;
    config.gridSize = 2;
    config.cellLimit = 1;
    std::vector<unsigned char> full;
    selected.clear();
    layer.selectBestKeypoints(outside, selected, &config, &taken, &full);
    EXPECT_EQ(full, (std::vector<unsigned char>{1, 0, 0, 1}));
    EXPECT_EQ(selected.size(), 2u);
}

TEST(VendelKeypointDetectorLayer, LookupAcrossLevels) {
    // Layer 1 over a half-size corner image: positions of level 0 are halved, of level 2 doubled.
    VendelKeypointDetectorLayer layer(1);
    std::vector<InterestPoint> candidates;
    const Image<unsigned char> image = quadrant(40, 40, 20, 20);
    layer.getKeypoints(image, candidates);
    const double peak = 160000.0 / 37.0;
    EXPECT_DOUBLE_EQ(layer.lookupResponseAndRefine(21, 21, 1), peak);
    EXPECT_DOUBLE_EQ(layer.lookupResponseAndRefine(42, 42, 0), peak);
    EXPECT_DOUBLE_EQ(layer.lookupResponseAndRefine(43, 43, 0), peak);  // 21.5 truncates to 21
    EXPECT_DOUBLE_EQ(layer.lookupResponseAndRefine(10, 10, 2), layer.response(20, 20));
    EXPECT_DOUBLE_EQ(layer.lookupResponseAndRefine(11, 11, 2), layer.response(22, 22));
    ASSERT_GT(layer.response(22, 20), 100.0);
    EXPECT_DOUBLE_EQ(layer.lookupResponseAndRefine(22, 20, 1), layer.response(22, 20));
    // Border and outside.
    for (const auto& [x, y] : {std::pair<int, int>{0, 20}, {20, 0}, {39, 20}, {20, 39}, {-4, 20}, {400, 20}}) {
        EXPECT_EQ(layer.lookupResponseAndRefine(x, y, 1), 0.0) << x << " " << y;
    }
    // At or below refineThreshold the structure test decides: the flat inside of the bright
    // quadrant (response 0) is not a corner, an edge is refused.
    EXPECT_EQ(layer.lookupResponseAndRefine(30, 30, 1), 0.0);
    EXPECT_EQ(layer.lookupResponseAndRefine(30, 20, 1), -1.0);
    EXPECT_EQ(layer.response(30, 20), 0.0);
}

}  // namespace
}  // namespace keldra
