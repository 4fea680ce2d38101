#include "engine/image_tracking/TemplateOptimizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace keldra::test {
namespace {

using Image8 = Image<unsigned char>;
using Matrix3 = TemplateOptimizer::Matrix3;

// The float whose four bytes are each 1: what the scale maps read where no cell sets them.
float bytesOfOne() {
    float value = 0.0f;
    const std::uint32_t bits = 0x01010101u;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

Image8 imageOf(int width, int height, const std::function<int(int, int)>& value) {
    Image8 image(width, height, nullptr, FrameColorSpace::Grey);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            *image.ptr(x, y) = static_cast<unsigned char>(std::clamp(value(x, y), 0, 255));
        }
    }
    return image;
}

// A texture without a constant run: every 8 x 8 cell has spread.
int texture(int x, int y) {
    return 60 + (x * 37 + y * 23) % 50 + (x * y) % 17;
}

// The verification of a template against a frame that shows frame(x, y) = shown(x - 4, y - 4):
// the homography moves template pixels by (4, 4), so a warped value is exactly a frame pixel.
class Verification : public ::testing::Test {
protected:
    bool verify(const Image8& templ, const Image8& mask, const std::function<int(int, int)>& shown) {
        frame = imageOf(templ.width + 8, templ.height + 8, [&](int x, int y) { return shown(x - 4, y - 4); });
        const Matrix3 shift = TooN::Data(1.0f, 0.0f, 4.0f, 0.0f, 1.0f, 4.0f, 0.0f, 0.0f, 1.0f);
        return optimizer.verifyWithNCC(frame, templ, mask, shift);
    }

    TemplateOptimizer optimizer;
    Image8 frame;
};

// Under 8 pixels on the longer side there is no grid: false, the maps cleared to the level's
// size, the occluded fraction of before kept. At 8 x 8 the level is one cell.
TEST_F(Verification, EightPixelsMakeTheFirstCell) {
    for (const int size : {7, 8}) {
        SCOPED_TRACE(size);
        optimizer.occludedFraction = 0.3f;
        optimizer.imageMeanMap = Image<float>(3, 3, nullptr, FrameColorSpace::Grey);
        const Image8 templ = imageOf(size, size, texture);
        const bool accepted = verify(templ, Image8(), texture);
        EXPECT_EQ(accepted, size == 8);
        EXPECT_EQ(optimizer.occludedFraction, size == 8 ? 0.0f : 0.3f);
        ASSERT_EQ(optimizer.imageMeanMap.width, size);
        ASSERT_EQ(optimizer.imageScaleMap.height, size);
        ASSERT_EQ(optimizer.occlusionMap.width, size);
        double sum = 0.0;
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                sum += texture(x, y);
                EXPECT_EQ(*optimizer.occlusionMap.ptr(x, y), 0);
            }
        }
        if (size == 7) {
            EXPECT_EQ(*optimizer.imageMeanMap.ptr(6, 6), 0.0f);
            EXPECT_EQ(*optimizer.imageScaleMap.ptr(6, 6), bytesOfOne());
            EXPECT_EQ(*optimizer.templateScaleMap.ptr(0, 0), bytesOfOne());
        } else {
            EXPECT_NEAR(*optimizer.imageMeanMap.ptr(7, 7), sum / 64.0, 1e-4);
            EXPECT_NEAR(*optimizer.templateMeanMap.ptr(0, 3), sum / 64.0, 1e-4);
        }
    }
}

// At least 50 valid pixels must lie in unoccluded cells.
TEST_F(Verification, FiftyValidPixelsAreTheLeast) {
    for (const int valid : {49, 50}) {
        SCOPED_TRACE(valid);
        const Image8 mask = imageOf(8, 8, [&](int x, int y) { return y * 8 + x < valid ? 255 : 0; });
        EXPECT_EQ(verify(imageOf(8, 8, texture), mask, texture), valid == 50);
        EXPECT_EQ(optimizer.occludedFraction, 0.0f);
    }
}

// The correlations by their definitions, in two passes: over the whole template with the
// template's means and sample deviations, and per cell with the cell's, divided by the cell's
// count (not count - 1).
struct Correlations {
    double global = 0.0;
    double meanCell = 0.0;
};

Correlations correlationsOf(const std::vector<std::vector<std::pair<double, double>>>& cells) {
    const auto moments = [](const std::vector<std::pair<double, double>>& pairs) {
        double meanW = 0.0;
        double meanT = 0.0;
        for (const auto& [w, t] : pairs) {
            meanW += w;
            meanT += t;
        }
        meanW /= pairs.size();
        meanT /= pairs.size();
        double squaresW = 0.0;
        double squaresT = 0.0;
        double products = 0.0;
        for (const auto& [w, t] : pairs) {
            squaresW += (w - meanW) * (w - meanW);
            squaresT += (t - meanT) * (t - meanT);
            products += (w - meanW) * (t - meanT);
        }
        const double n = static_cast<double>(pairs.size());
        return products / (std::sqrt(squaresW / (n - 1)) * std::sqrt(squaresT / (n - 1)) * n);
    };
    Correlations result;
    std::vector<std::pair<double, double>> all;
    for (const auto& cell : cells) {
        result.meanCell += moments(cell) / static_cast<double>(cells.size());
        all.insert(all.end(), cell.begin(), cell.end());
    }
    result.global = moments(all);
    return result;
}

// One of the two correlations reaching its threshold accepts; both below refuse.
TEST_F(Verification, EitherCorrelationReachingItsThresholdAccepts) {
    // Four cells; the frame is the template with a disturbance that costs more correlation in
    // some cells than in others.
    const auto shown = [](int x, int y) { return texture(x, y) + ((x * 7 + y * 3) % 11) * (x < 8 ? 1 : 3); };
    const Image8 templ = imageOf(16, 16, texture);
    std::vector<std::vector<std::pair<double, double>>> cells(4);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            cells[static_cast<std::size_t>((y / 8) * 2 + x / 8)].emplace_back(shown(x, y), texture(x, y));
        }
    }
    const Correlations expected = correlationsOf(cells);
    ASSERT_GT(std::abs(expected.global - expected.meanCell), 0.01);
    ASSERT_LT(std::max(expected.global, expected.meanCell), 0.99);

    constexpr double kMargin = 1e-4;
    struct Case {
        double minGlobal;
        double minCell;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {expected.global - kMargin, 2.0, true},
        {2.0, expected.meanCell - kMargin, true},
        {expected.global + kMargin, expected.meanCell - kMargin, true},
        {expected.global + kMargin, expected.meanCell + kMargin, false},
        {expected.global + kMargin, 2.0, false},
        {2.0, expected.meanCell + kMargin, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.minGlobal << ", " << c.minCell);
        optimizer.config.minGlobalNcc = c.minGlobal;
        optimizer.config.minCellNcc = c.minCell;
        optimizer.config.occlusionThreshold = 100.0f;
        EXPECT_EQ(verify(templ, Image8(), shown), c.accepted);
    }
}

// The maps of the next run: per unoccluded cell the means and the inverse sample deviations of
// its warped and template values; a cell of equal warped values divides by 1; an occluded cell
// and the pixels beyond the grid keep mean 0 and the tiny scale.
TEST_F(Verification, PhotometricMapsComeFromTheUnoccludedCells) {
    // 26 x 25: a 3 x 3 grid of 8 x 8 cells and pixels beyond it. Cell (0, 0) is masked out;
    // cell (2, 2) shows one grey value; the rest shows the texture dimmed.
    const auto inCell = [](int x, int y, int i, int j) { return y / 8 == i && x / 8 == j; };
    const auto shown = [&](int x, int y) { return inCell(x, y, 2, 2) ? 77 : texture(x, y) / 2 + 30; };
    const Image8 templ = imageOf(26, 25, texture);
    const Image8 mask = imageOf(26, 25, [&](int x, int y) { return inCell(x, y, 0, 0) ? 0 : 255; });
    optimizer.config.occlusionThreshold = 10.0f;
    EXPECT_TRUE(verify(templ, mask, shown));
    EXPECT_FLOAT_EQ(optimizer.occludedFraction, 1.0f / 9.0f);

    const auto meanAndInverseDeviation = [](const std::vector<double>& values) {
        double mean = 0.0;
        for (const double v : values) {
            mean += v / values.size();
        }
        double squares = 0.0;
        for (const double v : values) {
            squares += (v - mean) * (v - mean);
        }
        return std::make_pair(mean, 1.0 / std::sqrt(squares / (values.size() - 1)));
    };
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            SCOPED_TRACE(testing::Message() << "cell " << i << ", " << j);
            std::vector<double> warped;
            std::vector<double> values;
            for (int y = i * 8; y < i * 8 + 8; ++y) {
                for (int x = j * 8; x < j * 8 + 8; ++x) {
                    warped.push_back(shown(x, y));
                    values.push_back(texture(x, y));
                }
            }
            const int x = j * 8 + 5;
            const int y = i * 8 + 3;
            if (i == 0 && j == 0) {
                EXPECT_EQ(*optimizer.imageMeanMap.ptr(x, y), 0.0f);
                EXPECT_EQ(*optimizer.templateMeanMap.ptr(x, y), 0.0f);
                EXPECT_EQ(*optimizer.imageScaleMap.ptr(x, y), bytesOfOne());
                EXPECT_EQ(*optimizer.templateScaleMap.ptr(x, y), bytesOfOne());
                EXPECT_EQ(*optimizer.occlusionMap.ptr(x, y), 1);
                continue;
            }
            const auto [meanW, inverseW] = meanAndInverseDeviation(warped);
            const auto [meanT, inverseT] = meanAndInverseDeviation(values);
            EXPECT_NEAR(*optimizer.imageMeanMap.ptr(x, y), meanW, 1e-4);
            EXPECT_NEAR(*optimizer.templateMeanMap.ptr(x, y), meanT, 1e-4);
            const double scaleW = i == 2 && j == 2 ? 1.0 : inverseW;
            EXPECT_NEAR(*optimizer.imageScaleMap.ptr(x, y), scaleW, 1e-5 * scaleW);
            EXPECT_NEAR(*optimizer.templateScaleMap.ptr(x, y), inverseT, 1e-5 * inverseT);
            EXPECT_EQ(*optimizer.occlusionMap.ptr(x, y), 0);
        }
    }
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{25, 3}, {24, 24}, {3, 24}}) {
        EXPECT_EQ(*optimizer.imageMeanMap.ptr(x, y), 0.0f) << x << ", " << y;
        EXPECT_EQ(*optimizer.imageScaleMap.ptr(x, y), bytesOfOne()) << x << ", " << y;
    }
}

// calculateOcclusionMap on a template of identical warped and template values (every score 0),
// with cells flagged by their counts: a cell of no valid pixels is flagged.
class OcclusionMap : public ::testing::Test {
protected:
    struct Result {
        bool accepted;
        std::set<std::pair<int, int>> flagged;
        int occludedPixels;
    };

    Result run(int size, int g, const std::set<std::pair<int, int>>& empty) {
        const int cell = size / g;
        const Image8 templ = imageOf(size, size, texture);
        Image<float> warped(size, size, nullptr, FrameColorSpace::Grey);
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                *warped.ptr(x, y) = static_cast<float>(texture(x, y));
            }
        }
        const std::size_t cells = static_cast<std::size_t>(g) * g;
        std::vector<int> counts(cells, cell * cell);
        for (const auto& [i, j] : empty) {
            counts[static_cast<std::size_t>(i * g + j)] = 0;
        }
        const std::vector<float> means(cells, 0.0f);
        const std::vector<float> deviations(cells, 1.0f);
        std::vector<unsigned char> flags(cells, 0);
        Result result{};
        result.accepted = optimizer.calculateOcclusionMap(cell, cell, warped, means, means, g, counts, deviations,
                                                          deviations, templ, Image8(), flags);
        for (int i = 0; i < g; ++i) {
            for (int j = 0; j < g; ++j) {
                if (flags[static_cast<std::size_t>(i * g + j)] != 0) {
                    result.flagged.insert({i, j});
                }
            }
        }
        EXPECT_EQ(optimizer.occlusionMap.width, size);
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                result.occludedPixels += *optimizer.occlusionMap.ptr(x, y);
            }
        }
        EXPECT_FLOAT_EQ(optimizer.occludedFraction, static_cast<float>(result.flagged.size()) / cells);
        return result;
    }

    TemplateOptimizer optimizer;
};

std::set<std::pair<int, int>> rows(int first, int last, int g) {
    std::set<std::pair<int, int>> cells;
    for (int i = first; i <= last; ++i) {
        for (int j = 0; j < g; ++j) {
            cells.insert({i, j});
        }
    }
    return cells;
}

std::set<std::pair<int, int>> with(std::set<std::pair<int, int>> cells, const std::set<std::pair<int, int>>& more) {
    cells.insert(more.begin(), more.end());
    return cells;
}

TEST_F(OcclusionMap, FlagsSpreadFromTheEdgesAndFillHoles) {
    struct Case {
        std::string name;
        int size;
        int g;
        std::set<std::pair<int, int>> empty;
        std::set<std::pair<int, int>> flagged;
        bool accepted;
        int occludedPixels;
    };
    std::set<std::pair<int, int>> ring;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            if (i != 1 || j != 1) {
                ring.insert({i, j});
            }
        }
    }
    const std::set<std::pair<int, int>> seventy = rows(0, 6, 10);
    const std::set<std::pair<int, int>> block = {{2, 2}, {2, 3}, {2, 4}, {2, 5}, {3, 2}, {3, 3}, {3, 4}, {3, 5}};
    std::set<std::pair<int, int>> blockLessOne = block;
    blockLessOne.erase({3, 5});
    const std::vector<Case> cases = {
        {"isolated flag cleared", 24, 3, {{1, 1}}, {}, true, 0},
        {"hole filled, all nine", 24, 3, ring, with(ring, {{1, 1}}), false, 24 * 24},
        // Row 0 is done before (1, 0) takes the flag of (1, 1); the last row takes row 2's flags
        // after (2, 0) took that of (2, 1).
        {"raster order",
         32,
         4,
         {{1, 1}, {1, 2}, {2, 1}},
         {{0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}, {1, 3}, {2, 0}, {2, 1}, {3, 0}, {3, 1}},
         true,
         10 * 64},
        {"75 of 100", 80, 10, with(seventy, {{7, 0}, {7, 1}, {7, 2}, {7, 3}, {7, 4}}),
         with(seventy, {{7, 0}, {7, 1}, {7, 2}, {7, 3}, {7, 4}}), false, 75 * 64},
        {"74 of 100", 80, 10, with(seventy, {{7, 0}, {7, 1}, {7, 2}, {7, 3}}),
         with(seventy, {{7, 0}, {7, 1}, {7, 2}, {7, 3}}), true, 74 * 64},
        {"7 of 100", 80, 10, blockLessOne, blockLessOne, true, 0},
        {"8 of 100", 80, 10, block, block, true, 8 * 64},
        // The last row's cells reach the bottom edge (12 rows); the last of them also the right
        // edge, over its own 8 rows.
        {"last row of 84 x 84", 84, 10, rows(9, 9, 10), rows(9, 9, 10), true, 10 * 8 * 12 + 8 * 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result result = run(c.size, c.g, c.empty);
        EXPECT_EQ(result.accepted, c.accepted);
        EXPECT_EQ(result.flagged, c.flagged);
        EXPECT_EQ(result.occludedPixels, c.occludedPixels);
    }
}

// A cell is flagged when its standardised warped values differ from the template's by more
// than the threshold on average, or when it has a single valid pixel.
TEST_F(OcclusionMap, ScoresFlagCellsUnlikeTheTemplate) {
    const Image8 templ = imageOf(24, 24, texture);
    Image<float> warped(24, 24, nullptr, FrameColorSpace::Grey);
    for (int y = 0; y < 24; ++y) {
        for (int x = 0; x < 24; ++x) {
            // Cell (0, 2) shows the template inverted.
            *warped.ptr(x, y) = static_cast<float>(y < 8 && x >= 16 ? 255 - texture(x, y) : texture(x, y));
        }
    }
    // Cell statistics: means and sample deviations of both value sets, per cell.
    std::vector<int> counts(9, 64);
    std::vector<float> meanW(9);
    std::vector<float> meanT(9);
    std::vector<float> deviationW(9);
    std::vector<float> deviationT(9);
    for (int c = 0; c < 9; ++c) {
        double sumW = 0.0;
        double sumT = 0.0;
        double squaresW = 0.0;
        double squaresT = 0.0;
        for (int y = (c / 3) * 8; y < (c / 3) * 8 + 8; ++y) {
            for (int x = (c % 3) * 8; x < (c % 3) * 8 + 8; ++x) {
                sumW += *warped.ptr(x, y);
                sumT += texture(x, y);
                squaresW += double(*warped.ptr(x, y)) * *warped.ptr(x, y);
                squaresT += double(texture(x, y)) * texture(x, y);
            }
        }
        meanW[c] = static_cast<float>(sumW / 64);
        meanT[c] = static_cast<float>(sumT / 64);
        deviationW[c] = static_cast<float>(std::sqrt((squaresW - sumW * sumW / 64) / 63));
        deviationT[c] = static_cast<float>(std::sqrt((squaresT - sumT * sumT / 64) / 63));
    }
    counts[6] = 1;  // cell (2, 0)
    for (const float threshold : {0.8f, 10.0f}) {
        SCOPED_TRACE(threshold);
        optimizer.config.occlusionThreshold = threshold;
        std::vector<unsigned char> flags(9, 0);
        ASSERT_TRUE(optimizer.calculateOcclusionMap(8, 8, warped, meanW, meanT, 3, counts, deviationW, deviationT,
                                                    templ, Image8(), flags));
        // Only the scored cells: the last row takes its flags from the row above, not from
        // its own neighbours.
        const unsigned char inverted = threshold < 1.0f ? 1 : 0;
        const std::vector<unsigned char> expected = {0, 0, inverted, 0, 0, 0, 1, 0, 0};
        EXPECT_EQ(flags, expected);
    }
}

// Lists or images that do not fit the grid: false, nothing written.
TEST_F(OcclusionMap, RefusesAGridItsInputsDoNotFit) {
    const Image8 templ = imageOf(24, 24, texture);
    const Image<float> warped(24, 24, nullptr, FrameColorSpace::Grey);
    const std::vector<int> counts(9, 64);
    const std::vector<float> values(9, 1.0f);
    const std::vector<float> short8(8, 1.0f);
    struct Case {
        std::string name;
        int cell;
        int g;
        const Image<float>* warped;
        const std::vector<float>* means;
    };
    const Image<float> smaller(23, 24, nullptr, FrameColorSpace::Grey);
    const std::vector<Case> cases = {
        {"grid wider than the template", 9, 3, &warped, &values},
        {"no cells", 8, 0, &warped, &values},
        {"warped of another size", 8, 3, &smaller, &values},
        {"short list", 8, 3, &warped, &short8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        optimizer.occludedFraction = 0.5f;
        std::vector<unsigned char> flags;
        EXPECT_FALSE(optimizer.calculateOcclusionMap(c.cell, c.cell, *c.warped, *c.means, values, c.g, counts, values,
                                                     values, templ, Image8(), flags));
        EXPECT_EQ(optimizer.occludedFraction, 0.5f);
        EXPECT_EQ(optimizer.occlusionMap.width, 0);
    }
}

}  // namespace
}  // namespace keldra::test
