#include "engine/image_tracking/CrossCorrelation.h"

#include "tests/engine/support/SmoothTexture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace keldra {
namespace {

using Bytes = std::vector<unsigned char>;
using Vector2 = TooN::Vector<2, float>;

// The score output before a search: a search that runs overwrites it.
constexpr double kUntouched = -7.0;

Bytes randomBytes(std::size_t count, std::uint32_t seed) {
    std::mt19937 random(seed);
    Bytes bytes(count);
    for (unsigned char& byte : bytes) {
        byte = static_cast<unsigned char>(random() % 256);
    }
    return bytes;
}

// A grey area, rows `width` bytes apart.
struct Area {
    int width = 0;
    int height = 0;
    Bytes pixels;

    unsigned char& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
    unsigned char at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }

    // The size x size block at (x, y), packed.
    Bytes block(int x, int y, int size) const {
        Bytes bytes;
        for (int j = 0; j < size; ++j) {
            for (int i = 0; i < size; ++i) {
                bytes.push_back(at(x + i, y + j));
            }
        }
        return bytes;
    }

    void paste(const Bytes& block, int size, int x, int y) {
        for (int j = 0; j < size; ++j) {
            for (int i = 0; i < size; ++i) {
                at(x + i, y + j) = block[static_cast<std::size_t>(j) * size + i];
            }
        }
    }
};

Area randomArea(int width, int height, std::uint32_t seed) {
    return {width, height, randomBytes(static_cast<std::size_t>(width) * height, seed)};
}

Area flatArea(int width, int height, unsigned char value) {
    return {width, height, Bytes(static_cast<std::size_t>(width) * height, value)};
}

Area textureArea(int width, int height, std::uint32_t seed = 4) {
    const Image<unsigned char> image = test::SmoothTexture(seed).image(width, height);
    return {width, height, Bytes(image.data, image.data + static_cast<std::size_t>(width) * height)};
}

// A bright round blob of standard deviation 2 px at (x, y) on a dark background: a correlation
// peak with no preferred direction, whose Gaussian fit the refinement recovers.
float blob(float x, float y) {
    return 30.0f + 200.0f * std::exp(-(x * x + y * y) / 8.0f);
}

Area blobArea(int width, int height, float cx, float cy) {
    Area area = flatArea(width, height, 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            area.at(x, y) = static_cast<unsigned char>(std::lround(blob(static_cast<float>(x) - cx, static_cast<float>(y) - cy)));
        }
    }
    return area;
}

struct Found {
    Vector2 position;
    double score = kUntouched;
};

struct Search {
    double minScore = 0.0;
    bool useMask = false;
    const unsigned char* mask = nullptr;
    bool scoreOnly = false;
};

Found searchArea(const Bytes& templ, int size, const Area& area, const Search& search = {}) {
    Found found;
    found.position = xcorr_cn(templ.data(), area.pixels.data(), area.width, area.width, area.height, &found.score,
                              search.minScore, size, search.useMask, search.mask, search.scoreOnly);
    return found;
}

bool isNotFound(const Vector2& v) {
    return std::isnan(v[0]) && std::isnan(v[1]);
}

// ----------------------------------------------------------------------------------------------
// xcssn

TEST(PatchCorrelation, Table) {
    // 2 x 2 patches at (1, 2) of a 5 x 4 image whose other pixels are 99.
    struct Case {
        std::string name;
        Bytes templ;
        Bytes patch;
        int size;
        int templateMean;
        bool useMask;
        Bytes mask;  // empty: none
        float expected;
    };
    const float root3 = std::sqrt(3.0f);
    const float root2 = std::sqrt(2.0f);
    const std::vector<Case> cases = {
        // Patch mean 3 / 4 truncates to 0.
        {"template's own mean, integer patch mean", {0, 10, 20, 30}, {0, 1, 1, 1}, 2, 15, false, {}, 15.0f / root3},
        {"given template mean", {0, 10, 20, 30}, {0, 1, 1, 1}, 2, 10, false, {}, 30.0f / root3},
        {"mask byte 2 is invalid", {0, 10, 30, 99}, {0, 1, 1, 200}, 2, 10, true, {1, 1, 1, 2}, 20.0f / root2},
        {"mask byte 255 is invalid", {99, 0, 10, 30}, {200, 0, 1, 1}, 2, 10, true, {255, 1, 1, 1}, 20.0f / root2},
        {"mask off: every pixel counts", {0, 10, 20, 30}, {0, 1, 1, 1}, 2, 15, false, {0, 0, 0, 0}, 15.0f / root3},
        {"mask on without a mask: every pixel counts", {0, 10, 20, 30}, {0, 1, 1, 1}, 2, 15, true, {}, 15.0f / root3},
        {"no valid pixel", {0, 10, 20, 30}, {0, 1, 1, 1}, 2, 15, true, {0, 0, 0, 0}, 0.0f},
        {"flat patch", {0, 10, 20, 30}, {7, 7, 7, 7}, 2, 15, false, {}, 0.0f},
        {"size 0", {0, 10, 20, 30}, {0, 1, 1, 1}, 0, 15, false, {}, 0.0f},
        {"negative size", {0, 10, 20, 30}, {0, 1, 1, 1}, -3, 15, false, {}, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Area image = flatArea(5, 4, 99);
        image.at(1, 2) = c.patch[0];
        image.at(2, 2) = c.patch[1];
        image.at(1, 3) = c.patch[2];
        image.at(2, 3) = c.patch[3];
        const float correlation = xcssn(1, 2, c.templ.data(), image.pixels.data(), image.width, c.size,
                                        c.templateMean, c.useMask, c.mask.empty() ? nullptr : c.mask.data());
        EXPECT_FLOAT_EQ(correlation, c.expected);
    }
}

// A patch correlates with itself to the template's norm: the 8 x 8 vector path, and a size
// beyond it, give sqrt(sum (T - mean)^2).
TEST(PatchCorrelation, APatchAgainstItselfGivesTheTemplateNorm) {
    for (const int size : {8, 9}) {
        SCOPED_TRACE(size);
        const Area image = randomArea(20, 20, 5);
        const Bytes templ = image.block(3, 7, size);
        long long sum = 0;
        for (const unsigned char t : templ) {
            sum += t;
        }
        const long long mean = sum / static_cast<long long>(templ.size());
        long long squares = 0;
        for (const unsigned char t : templ) {
            squares += (t - mean) * (t - mean);
        }
        EXPECT_FLOAT_EQ(xcssn(3, 7, templ.data(), image.pixels.data(), image.width, size, static_cast<int>(mean), false,
                              nullptr),
                        std::sqrt(static_cast<float>(squares)));
    }
}

// ----------------------------------------------------------------------------------------------
// xcorr_cn

TEST(TemplateSearch, TemplatesWithoutStructureAreNotFoundAndLeaveTheScore) {
    const Area area = randomArea(20, 20, 1);
    Bytes threeValid(64, 0);
    threeValid[3] = threeValid[20] = threeValid[50] = 1;
    struct Case {
        std::string name;
        Bytes templ;
        int size;
        Search search;
    };
    const std::vector<Case> cases = {
        {"constant", Bytes(64, 100), 8, {}},
        {"all zero", Bytes(64, 0), 8, {}},
        {"three valid pixels", randomBytes(64, 2), 8, {0.0, true, threeValid.data(), false}},
        {"size 0", randomBytes(64, 2), 0, {}},
        {"negative size", randomBytes(64, 2), -8, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Found found = searchArea(c.templ, c.size, area, c.search);
        EXPECT_TRUE(isNotFound(found.position));
        EXPECT_EQ(found.score, kUntouched);
    }
}

TEST(TemplateSearch, AFlatAreaScoresOneHalfAtTheFirstPlacement) {
    const Area area = flatArea(20, 20, 90);
    const Bytes templ = randomBytes(64, 3);

    const Found accepted = searchArea(templ, 8, area, {0.5});
    EXPECT_EQ(accepted.score, 0.5);
    EXPECT_EQ(accepted.position[0], 0.0f);
    EXPECT_EQ(accepted.position[1], 0.0f);

    const Found refused = searchArea(templ, 8, area, {0.51});
    EXPECT_EQ(refused.score, 0.5);
    EXPECT_TRUE(isNotFound(refused.position));
}

// An area symmetric about the middle of the template placed at (3, 4): the neighbours on each
// axis score alike, so the peak fit moves nothing.
TEST(TemplateSearch, APerfectMatchWithSymmetricNeighboursIsExact) {
    Area area = flatArea(20, 20, 0);
    const Bytes values = randomBytes(64, 8);
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 20; ++x) {
            const int i = std::abs(2 * x - 13);  // mirror about x = 6.5
            const int j = std::abs(2 * y - 15);  // mirror about y = 7.5
            area.at(x, y) = values[static_cast<std::size_t>((i * 7 + j * 3) % 64)];
        }
    }
    const Found found = searchArea(area.block(3, 4, 8), 8, area);
    EXPECT_EQ(found.position[0], 3.0f);
    EXPECT_EQ(found.position[1], 4.0f);
    EXPECT_NEAR(found.score, 1.0, 1e-7);
}

TEST(TemplateSearch, OfEqualMatchesTheFirstInColumnOrderWins) {
    Area area = randomArea(20, 20, 11);
    const Bytes templ = randomBytes(64, 12);
    area.paste(templ, 8, 3, 12);
    area.paste(templ, 8, 12, 2);
    const Found found = searchArea(templ, 8, area);
    EXPECT_EQ(found.position[0], 3.0f);
    EXPECT_EQ(found.position[1], 12.0f);
    EXPECT_NEAR(found.score, 1.0, 1e-7);
}

// A match on the edge of the searched range has a neighbour outside it and is returned as it
// is; inside, the peak fit moves it by less than half a pixel.
TEST(TemplateSearch, MatchesOnTheEdgeAreNotRefined) {
    struct Case {
        int x;
        int y;
        bool refined;
    };
    const std::vector<Case> cases = {{0, 5, false}, {12, 7, false}, {6, 0, false}, {4, 12, false}, {6, 7, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "(" << c.x << ", " << c.y << ")");
        Area area = randomArea(20, 20, 21);
        const Bytes templ = randomBytes(64, 22);
        area.paste(templ, 8, c.x, c.y);
        const Found found = searchArea(templ, 8, area);
        EXPECT_NEAR(found.position[0], c.x, 0.5);
        EXPECT_NEAR(found.position[1], c.y, 0.5);
        const bool moved = found.position[0] != static_cast<float>(c.x) || found.position[1] != static_cast<float>(c.y);
        EXPECT_EQ(moved, c.refined);
    }
}

// The template is a noisy copy of rows that stay the same over columns 4 ... 13 of the area;
// columns 4 and 13 differ by one grey level in one pixel. The placements x = 4, 5, 6 (y = 4)
// then score within the same 0.00001: no peak on x, whatever the peak on y.
TEST(TemplateSearch, EqualQuantisedScoresAlongOneAxisAreNotFound) {
    Area area = randomArea(20, 20, 31);
    const Bytes rows = randomBytes(8, 32);
    for (int y = 4; y < 12; ++y) {
        for (int x = 4; x <= 13; ++x) {
            area.at(x, y) = rows[static_cast<std::size_t>(y - 4)];
        }
    }
    area.at(4, 6) = static_cast<unsigned char>(area.at(4, 6) + 1);
    area.at(13, 9) = static_cast<unsigned char>(area.at(13, 9) + 1);
    Bytes templ = area.block(5, 4, 8);
    std::mt19937 random(38);
    for (unsigned char& t : templ) {
        t = static_cast<unsigned char>(t + static_cast<int>(random() % 7) - 3);
    }
    // The premise: x = 5 is the best placement, and its neighbours quantise alike.
    long long sum = 0;
    for (const unsigned char t : templ) {
        sum += t;
    }
    const long long mean = sum / 64;
    long long squares = 0;
    for (const unsigned char t : templ) {
        squares += (t - mean) * (t - mean);
    }
    const double norm = std::sqrt(static_cast<double>(squares));
    const auto correlation = [&](int x) {
        return xcssn(x, 4, templ.data(), area.pixels.data(), area.width, 8, static_cast<int>(mean), false, nullptr);
    };
    const auto quantised = [&](int x) {
        return static_cast<long long>((correlation(x) / norm + 1.0) * 0.5 * 100000.0);
    };
    ASSERT_LT(correlation(4), correlation(5));
    ASSERT_LE(correlation(6), correlation(5));
    ASSERT_EQ(quantised(4), quantised(5));
    ASSERT_EQ(quantised(6), quantised(5));
    const Found best = searchArea(templ, 8, area, {0.0, false, nullptr, true});
    ASSERT_EQ(best.score, (correlation(5) / norm + 1.0) * 0.5);

    const Found found = searchArea(templ, 8, area);
    EXPECT_TRUE(isNotFound(found.position));
    EXPECT_EQ(found.score, best.score);
}

TEST(TemplateSearch, ScoreOnlyReturnsTheOriginOnceTheScorePasses) {
    Area area = randomArea(20, 20, 41);
    const Bytes templ = randomBytes(64, 42);
    area.paste(templ, 8, 6, 7);

    const Found passed = searchArea(templ, 8, area, {0.9, false, nullptr, true});
    EXPECT_EQ(passed.position[0], 0.0f);
    EXPECT_EQ(passed.position[1], 0.0f);
    EXPECT_NEAR(passed.score, 1.0, 1e-7);

    Area unrelated = randomArea(20, 20, 43);
    const Found refused = searchArea(templ, 8, unrelated, {0.9, false, nullptr, true});
    EXPECT_TRUE(isNotFound(refused.position));
    EXPECT_LT(refused.score, 0.9);
}

// Invalid template pixels (mask byte 0, 2 or 255) hold values the area does not have: with the
// mask the match is perfect, without it not.
TEST(TemplateSearch, TheMaskLeavesInvalidPixelsOut) {
    Area area = randomArea(20, 20, 51);
    Bytes templ = area.block(5, 6, 8);
    Bytes mask(64, 1);
    const unsigned char invalid[] = {0, 2, 255};
    for (std::size_t i = 0; i < 64; i += 5) {
        mask[i] = invalid[i % 3];
        templ[i] = static_cast<unsigned char>(255 - templ[i]);
    }
    const Found masked = searchArea(templ, 8, area, {0.0, true, mask.data(), false});
    EXPECT_NEAR(masked.position[0], 5.0f, 0.5);
    EXPECT_NEAR(masked.position[1], 6.0f, 0.5);
    EXPECT_NEAR(masked.score, 1.0, 1e-7);

    const Found unmasked = searchArea(templ, 8, area, {0.0, false, mask.data(), false});
    EXPECT_LT(unmasked.score, 0.95);

    // The mask switch without a mask uses every pixel.
    const Found switchedOnWithoutMask = searchArea(templ, 8, area, {0.0, true, nullptr, false});
    EXPECT_EQ(switchedOnWithoutMask.score, unmasked.score);
}

TEST(TemplateSearch, AnAreaSmallerThanTheTemplateScoresZero) {
    const Area area = randomArea(7, 12, 61);
    const Found found = searchArea(randomBytes(64, 62), 8, area);
    EXPECT_EQ(found.score, 0.0);
    EXPECT_TRUE(isNotFound(found.position));
}

// A blob moved by a fraction of a pixel: the template holds it at its middle, the 26 x 26 area
// at (6, 5) + motion from that.
TEST(TemplateSearch, SubPixelMotionIsRecovered) {
    for (const Vector2& motion : {TooN::makeVector(0.3f, -0.2f), TooN::makeVector(-0.4f, 0.35f)}) {
        for (const int size : {8, 12}) {
            SCOPED_TRACE(testing::Message() << "motion " << motion << ", size " << size);
            const float middle = static_cast<float>(size - 1) * 0.5f;
            const Area before = blobArea(size, size, middle, middle);
            const Area after = blobArea(26, 26, 6.0f + middle + motion[0], 5.0f + middle + motion[1]);
            const Found found = searchArea(before.pixels, size, after, {0.9});
            EXPECT_NEAR(found.position[0], 6.0f + motion[0], 0.05);
            EXPECT_NEAR(found.position[1], 5.0f + motion[1], 0.05);
        }
    }
}

// 160,000 products of +-127.5: beyond a 32-bit sum.
TEST(TemplateSearch, ALargeTemplateOfExtremesScoresOne) {
    Area area = randomArea(400, 400, 71);
    for (unsigned char& pixel : area.pixels) {
        pixel = pixel < 128 ? 0 : 255;
    }
    const Found found = searchArea(area.pixels, 400, area);
    EXPECT_NEAR(found.score, 1.0, 1e-7);
    EXPECT_EQ(found.position[0], 0.0f);
    EXPECT_EQ(found.position[1], 0.0f);
}

// ----------------------------------------------------------------------------------------------
// xcorr_cnp

struct SparseFound {
    Vector2 shift;
    double score = kUntouched;
};

SparseFound searchSamples(const std::vector<CorrelationSample>& samples, const Area& image, double minScore,
                          int searchSize) {
    SparseFound found;
    found.shift = xcorr_cnp(samples, image.pixels.data(), image.width, image.width, image.height, &found.score,
                            minScore, searchSize);
    return found;
}

// Samples at scattered pixels of `image` moved by -(sx, sy), with the image's values there: at
// shift (sx, sy) they match the image exactly.
std::vector<CorrelationSample> samplesOf(const Area& image, int count, int sx, int sy, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<CorrelationSample> samples;
    for (int i = 0; i < count; ++i) {
        const int x = 20 + static_cast<int>(random() % 24);
        const int y = 20 + static_cast<int>(random() % 24);
        samples.push_back({image.at(x, y), x - sx, y - sy});
    }
    return samples;
}

TEST(SparseSearch, TooFewOrEqualSamplesAreNotFoundAndLeaveTheScore) {
    const Area image = randomArea(64, 64, 81);
    const std::vector<std::vector<CorrelationSample>> cases = {
        {},
        {{10, 1, 1}, {20, 2, 2}, {30, 3, 3}},
        {{50, 1, 1}, {50, 2, 2}, {50, 3, 3}, {50, 4, 4}},
    };
    for (const auto& samples : cases) {
        SCOPED_TRACE(samples.size());
        const SparseFound found = searchSamples(samples, image, 0.0, 20);
        EXPECT_TRUE(isNotFound(found.shift));
        EXPECT_EQ(found.score, kUntouched);
    }
}

// At shift (-1, 0) the sample of intensity 0 leaves the image and the other four meet their own
// values: a correlation of 8000 / sqrt(8000) over the norm sqrt(16000) of all five.
TEST(SparseSearch, SamplesOutsideTheImageLeaveTheirShiftsSums) {
    Area image = flatArea(10, 10, 100);
    const std::vector<CorrelationSample> samples = {
        {0, 0, 5}, {40, 3, 1}, {80, 6, 7}, {120, 8, 3}, {160, 5, 8},
    };
    for (std::size_t i = 1; i < samples.size(); ++i) {
        image.at(samples[i].x - 1, samples[i].y) = samples[i].intensity;
    }
    const SparseFound found = searchSamples(samples, image, 0.0, 2);
    EXPECT_EQ(found.shift[0], -1.0f);
    EXPECT_EQ(found.shift[1], 0.0f);
    EXPECT_NEAR(found.score, (1.0 + 1.0 / std::sqrt(2.0)) / 2.0, 1e-7);
}

// Search size 20 tries the shifts -10 ... 9 on each axis.
TEST(SparseSearch, TheSearchRangeIsMinusHalfToHalfMinusOne) {
    const Area image = randomArea(64, 64, 91);
    struct Case {
        int sx;
        int sy;
        bool inRange;
    };
    const std::vector<Case> cases = {{9, -10, true}, {-10, 5, true}, {10, 0, false}, {0, -11, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "(" << c.sx << ", " << c.sy << ")");
        const SparseFound found = searchSamples(samplesOf(image, 84, c.sx, c.sy, 92), image, 0.85, 20);
        if (c.inRange) {
            EXPECT_EQ(found.shift[0], static_cast<float>(c.sx));
            EXPECT_EQ(found.shift[1], static_cast<float>(c.sy));
            EXPECT_NEAR(found.score, 1.0, 1e-7);
        } else {
            EXPECT_TRUE(isNotFound(found.shift));
            EXPECT_LT(found.score, 0.85);
        }
    }
}

// On a smooth texture the true shift -11 lies just outside size 20's range: the best tried
// shift, -10, has no searched neighbour beyond it and comes back as it is.
TEST(SparseSearch, AShiftOnTheEdgeOfTheRangeIsNotRefined) {
    const Area image = textureArea(64, 64);
    const SparseFound found = searchSamples(samplesOf(image, 84, -11, 0, 93), image, 0.5, 20);
    EXPECT_EQ(found.shift[0], -10.0f);
    EXPECT_NEAR(found.shift[1], 0.0f, 0.5);
}

// Samples of a blob at (32, 32) within 6 px of it, over an image of the blob moved by the shift.
TEST(SparseSearch, SubPixelMotionIsRecovered) {
    for (const Vector2& shift : {TooN::makeVector(3.3f, -2.25f), TooN::makeVector(-5.6f, 0.4f)}) {
        SCOPED_TRACE(testing::Message() << shift);
        const Area image = blobArea(64, 64, 32.0f + shift[0], 32.0f + shift[1]);
        std::vector<CorrelationSample> samples;
        std::mt19937 random(94);
        for (int i = 0; i < 84; ++i) {
            const int x = 26 + static_cast<int>(random() % 13);
            const int y = 26 + static_cast<int>(random() % 13);
            const float value = blob(static_cast<float>(x) - 32.0f, static_cast<float>(y) - 32.0f);
            samples.push_back({static_cast<std::uint8_t>(std::lround(value)), x, y});
        }
        const SparseFound found = searchSamples(samples, image, 0.85, 20);
        EXPECT_NEAR(found.shift[0], shift[0], 0.1);
        EXPECT_NEAR(found.shift[1], shift[1], 0.1);
    }
}

TEST(SparseSearch, SearchSizeOneTriesNothingAndScoresZero) {
    const Area image = randomArea(64, 64, 95);
    const SparseFound found = searchSamples(samplesOf(image, 84, 0, 0, 96), image, 0.0, 1);
    EXPECT_EQ(found.score, 0.0);
    EXPECT_TRUE(isNotFound(found.shift));
}

// 140,000 squares of +-127: beyond a 32-bit sum.
TEST(SparseSearch, ManySamplesOfExtremesScoreOne) {
    Area image = randomArea(400, 400, 97);
    std::vector<CorrelationSample> samples;
    for (int i = 0; i < 140000; ++i) {
        const int x = i % 400;
        const int y = i / 400;
        image.at(x, y) = image.at(x, y) < 128 ? 0 : 255;
        samples.push_back({image.at(x, y), x, y});
    }
    const SparseFound found = searchSamples(samples, image, 0.0, 2);
    EXPECT_NEAR(found.score, 1.0, 1e-7);
    EXPECT_EQ(found.shift[0], 0.0f);
    EXPECT_EQ(found.shift[1], 0.0f);
}

}  // namespace
}  // namespace keldra
