// The vectorised corner and descriptor kernels against their scalar references, for each
// instruction set this machine runs, and the pipelines' radix-ordered selection against orb_nonmax.
#include "bench/support/SyntheticImage.h"
#include "engine/compute/orb/OrbCorners.h"
#include "engine/compute/orb/OrbDescriptors.h"
#include "tests/engine/compute/support/VectorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace cmp {
namespace {

using test::ImageSize;

// Odd sizes, so that the corner scan's rows end in every kind of tail.
const ImageSize kSizes[] = {{47, 45}, {61, 50}, {97, 71}, {133, 64}, {211, 97}, {640, 120}};

// Odd seeds give a textured image and even seeds a scene image, so the per-size seed counter
// alternates the two kinds: seed 1 is textured, seed 2 is a scene.
std::vector<unsigned char> imageFor(const ImageSize& size, uint32_t seed) {
    return seed % 2 ? ovrix::bench::texturedImage(size.width, size.height, seed)
                    : ovrix::bench::sceneImage(size.width, size.height, seed);
}

// One scan's result: the count the kernel returned, and its list holding two unsigned shorts per
// corner, trimmed to exactly 2 * count entries.
struct Corners {
    int count;
    std::vector<unsigned short> list;
};

template <typename Fast>
Corners findCorners(Fast fast, const std::vector<unsigned char>& image, const ImageSize& size, int threshold,
                    int left, int right, int top, int bottom, std::size_t capacity) {
    // Two entries per pixel, so even a scan that reported every pixel would fit; the zero fill
    // gives both kernels identical untouched entries.
    std::vector<unsigned short> list(2 * static_cast<std::size_t>(size.width) * size.height, 0);
    const int count = fast(image.data(), list.data(), threshold, size.width, size.height, left, right, top, bottom,
                           nullptr, false, capacity);
    // Dropping the unwritten tail makes the list comparisons cover only what the kernel reported.
    list.resize(2 * static_cast<std::size_t>(count));
    return {count, list};
}

// Parameterised by vector target; the instantiation below runs each test once for every target
// VectorTargets::available() lists.
class VectorOrb : public test::PerVectorTarget {};

TEST_P(VectorOrb, FastMatchesTheReference) {
    struct Margins {
        int left, right, top, bottom;
    };
    // Zero, asymmetric and negative margins; the vector kernel must treat each exactly as the
    // reference does.
    const Margins margins[] = {{0, 0, 0, 0}, {10, 3, 2, 5}, {17, 9, 0, 0}, {-4, -1, -2, 0}};
    // Thresholds include zero, values at and past 255, and a negative one, so out-of-range
    // thresholds are compared too.
    const int thresholds[] = {0, 1, 6, 20, 255, 300, -3};
    uint32_t seed = 1;
    for (const ImageSize& size : kSizes) {
        const auto image = imageFor(size, seed++);
        for (const Margins& m : margins) {
            for (int threshold : thresholds) {
                SCOPED_TRACE(testing::Message() << size.width << " x " << size.height << ", margins " << m.left
                                                << " " << m.right << " " << m.top << " " << m.bottom
                                                << ", threshold " << threshold);
                // The capacity equals the pixel count, the most corners the list buffer can hold,
                // so neither scan is cut short.
                const std::size_t unlimited = static_cast<std::size_t>(size.width) * size.height;
                const Corners vector =
                    findCorners(orb_fast, image, size, threshold, m.left, m.right, m.top, m.bottom, unlimited);
                const Corners scalar = findCorners(reference::orb_fast, image, size, threshold, m.left, m.right,
                                                   m.top, m.bottom, unlimited);
                // Count first, then the whole list, so corners must come out in the same order,
                // not just as the same set.
                ASSERT_EQ(vector.count, scalar.count);
                ASSERT_EQ(vector.list, scalar.list);
                // A full list stops both at the same corner.
                const std::size_t capacity = static_cast<std::size_t>(scalar.count / 2);
                EXPECT_EQ(findCorners(orb_fast, image, size, threshold, m.left, m.right, m.top, m.bottom, capacity).list,
                          findCorners(reference::orb_fast, image, size, threshold, m.left, m.right, m.top, m.bottom,
                                      capacity)
                              .list);
            }
        }
    }
}

TEST_P(VectorOrb, ResponsesAndDescriptorsMatchTheReference) {
    uint32_t seed = 3;
    // Corners described across all sizes; the final check requires more than 1000 so the
    // comparison is not vacuous.
    int described = 0;
    for (const ImageSize& size : kSizes) {
        SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
        const auto image = imageFor(size, seed++);
        const std::size_t pixels = static_cast<std::size_t>(size.width) * size.height;
        // The reference scan at threshold 4 supplies one corner list that both response kernels
        // and both descriptor kernels read, so any difference comes from those kernels alone.
        Corners found = findCorners(reference::orb_fast, image, size, 4, 0, 0, 0, 0, pixels);
        if (found.count == 0) {
            continue;  // too small for the scan's border
        }
        described += found.count;

        // Distinct markers outside the corners: only the corners' entries may be written.
        std::vector<float> vectorMap(pixels, -7.0f);
        std::vector<float> scalarMap(pixels, -7.0f);
        // memcmp over the whole map compares bit patterns, not float values, so it also catches a
        // write outside the corners' entries or a differing sign of zero.
        orb_response(image.data(), found.list.data(), vectorMap.data(), found.count, size.width);
        reference::orb_response(image.data(), found.list.data(), scalarMap.data(), found.count, size.width);
        ASSERT_EQ(std::memcmp(vectorMap.data(), scalarMap.data(), pixels * sizeof(float)), 0);

        using Kernel = void (*)(unsigned char const*, float*, float*, unsigned short*, unsigned short*, unsigned int*,
                                float, float, float*, int, int);
        // Each row pairs a vector descriptor kernel with its reference for one rounding mode, both
        // called with the same Kernel signature.
        const struct {
            const char* name;
            Kernel vector;
            Kernel scalar;
        } variants[] = {{"nearest", orb_descriptors, reference::orb_descriptors},
                        {"wrong rounding", orb_descriptors_wrong_rounding, reference::orb_descriptors_wrong_rounding}};
        for (const auto& variant : variants) {
            SCOPED_TRACE(variant.name);
            const std::size_t n = static_cast<std::size_t>(found.count);
            struct Out {
                std::vector<float> responses, angles;
                std::vector<unsigned short> scaled;
                std::vector<unsigned int> words;
            };
            // Fresh outputs for each call: n responses and angles, two scaled entries and eight
            // 32-bit words per corner. Both kernels read the reference response map, so their
            // inputs are identical.
            const auto run = [&](Kernel kernel) {
                Out out{std::vector<float>(n), std::vector<float>(n), std::vector<unsigned short>(2 * n),
                        std::vector<unsigned int>(8 * n)};
                kernel(image.data(), scalarMap.data(), out.responses.data(), found.list.data(), out.scaled.data(),
                       out.words.data(), 1.5f, 2.25f, out.angles.data(), found.count, size.width);
                return out;
            };
            const Out vector = run(variant.vector);
            const Out scalar = run(variant.scalar);
            // Angles and responses are compared bitwise, words and scaled coordinates element by
            // element.
            EXPECT_EQ(std::memcmp(vector.angles.data(), scalar.angles.data(), n * sizeof(float)), 0);
            EXPECT_EQ(vector.words, scalar.words);
            EXPECT_EQ(vector.scaled, scalar.scaled);
            EXPECT_EQ(std::memcmp(vector.responses.data(), scalar.responses.data(), n * sizeof(float)), 0);
        }
    }
    EXPECT_GT(described, 1000);
}

INSTANTIATE_TEST_SUITE_P(Targets, VectorOrb, testing::ValuesIn(VectorTargets::available()), test::targetName);

// The pipelines order the list by buckets of the responses' leading bits; what they keep must be
// what orb_nonmax keeps, in the same order.
TEST(OrbNonmaxRadix, KeepsWhatTheFullOrderingKeeps) {
    // Textured image 21 at threshold 5; the count check below guarantees the suppression has over
    // 200 corners to choose among.
    const ImageSize size{211, 97};
    const auto image = ovrix::bench::texturedImage(size.width, size.height, 21);
    const std::size_t pixels = static_cast<std::size_t>(size.width) * size.height;
    Corners found = findCorners(reference::orb_fast, image, size, 5, 0, 0, 0, 0, pixels);
    ASSERT_GT(found.count, 200);
    // Pixels that are not corners keep response 0.
    std::vector<float> responses(pixels, 0.0f);
    reference::orb_response(image.data(), found.list.data(), responses.data(), found.count, size.width);

    struct Case {
        int radius;
        int maxKept;
    };
    // Radii below, at and well above zero; kept limits of zero, small values, and one far past the
    // corner count.
    const Case cases[] = {{-1, 0}, {-1, 10}, {0, 5}, {2, 0}, {2, 40}, {4, 1}, {4, 37}, {20, 3}, {3, 100000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "radius " << c.radius << ", max " << c.maxKept);
        // orb_nonmax works on its own copy, so orb_nonmax_radix still receives the list in scan
        // order.
        std::vector<unsigned short> sorted = found.list;
        std::vector<unsigned short> fullKept(2 * found.list.size());
        const int full = orb_nonmax(sorted.data(), responses.data(), fullKept.data(), found.count, c.radius,
                                    size.width, size.height, c.maxKept);
        std::vector<unsigned short> radixKept(2 * found.list.size());
        const int radix = orb_nonmax_radix(found.list.data(), responses.data(), radixKept.data(), found.count,
                                               c.radius, size.width, size.height, c.maxKept);
        // Counts must agree before the kept lists are trimmed to them and compared entry by entry,
        // order included.
        ASSERT_EQ(radix, full);
        fullKept.resize(2 * static_cast<std::size_t>(full));
        radixKept.resize(2 * static_cast<std::size_t>(radix));
        EXPECT_EQ(radixKept, fullKept);
    }
}

// The selection buckets the list by the leading bits in which its responses differ: responses
// over many binades, of both signs, zeros and ties, with limits that stop in every part of the
// order and past the list's end, keep what the full ordering keeps, whether the list is in scan
// order or shuffled.
TEST(OrbNonmaxRadix, KeepsWhatTheFullOrderingKeepsAcrossEveryResponseRange) {
    const ImageSize size{300, 200};
    std::mt19937 random(5);
    // Exponents from -60 to 60 with mantissas in [1, 2) give magnitudes from 2^-60 to just under
    // 2^61.
    std::uniform_int_distribution<int> binade(-60, 60);
    std::uniform_real_distribution<float> mantissa(1.0f, 2.0f);
    // A pixel becomes a corner when the draw is 0, so about one pixel in four.
    std::uniform_int_distribution<int> chosen(0, 3);
    std::vector<unsigned short> scanOrder;
    std::vector<float> responses(static_cast<std::size_t>(size.width) * size.height, 0.0f);
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            if (chosen(random) != 0) {
                continue;
            }
            scanOrder.push_back(static_cast<unsigned short>(x));
            scanOrder.push_back(static_cast<unsigned short>(y));
            // The corner's position in the list, modulo 10, picks its response: 0 gives zero, 1
            // gives the shared 0.125, 2 gives a negative value, 3 to 9 a positive one. For
            // example, the 12th corner has kind 2 and gets a negative response.
            const int kind = static_cast<int>(scanOrder.size() / 2) % 10;
            float drawn = 0.0f;
            if (kind >= 2) {
                const float m = mantissa(random);
                const int e = binade(random);
                drawn = (kind == 2 ? -1.0f : 1.0f) * std::ldexp(m, e);
            }
            responses[static_cast<std::size_t>(y) * size.width + x] = kind == 0   ? 0.0f
                                                                      : kind == 1 ? 0.125f  // ties
                                                                                  : drawn;
        }
    }
    const int count = static_cast<int>(scanOrder.size() / 2);
    std::vector<unsigned short> shuffled = scanOrder;
    // A Fisher–Yates shuffle over whole corners: x and y swap together, so every pair stays
    // intact.
    for (int i = count - 1; i > 0; --i) {
        const int j = std::uniform_int_distribution<int>(0, i)(random);
        std::swap(shuffled[2 * i], shuffled[2 * j]);
        std::swap(shuffled[2 * i + 1], shuffled[2 * j + 1]);
    }
    // Limits from a single corner to ten times the list, so selection stops early, midway, exactly
    // at the end and past it.
    const int limits[] = {1, 50, 700, count / 2, count, 10 * count};
    for (const auto* list : {&scanOrder, &shuffled}) {
        for (int radius : {-1, 0, 1, 3}) {
            for (int limit : limits) {
                SCOPED_TRACE(testing::Message() << (list == &scanOrder ? "scan order" : "shuffled") << ", radius "
                                                << radius << ", limit " << limit);
                std::vector<unsigned short> sorted = *list;
                std::vector<unsigned short> fullKept(list->size());
                const int full = orb_nonmax(sorted.data(), responses.data(), fullKept.data(), count, radius,
                                            size.width, size.height, limit);
                std::vector<unsigned short> radixKept(list->size());
                // Snapshot to show afterwards that orb_nonmax_radix leaves its input list
                // unmodified.
                const std::vector<unsigned short> before = *list;
                const int radix = orb_nonmax_radix(list->data(), responses.data(), radixKept.data(), count, radius,
                                                   size.width, size.height, limit);
                ASSERT_EQ(radix, full);
                fullKept.resize(2 * static_cast<std::size_t>(full));
                radixKept.resize(2 * static_cast<std::size_t>(radix));
                ASSERT_EQ(radixKept, fullKept);
                ASSERT_EQ(*list, before) << "the list is only read";
            }
        }
    }
}

// Responses that differ in fewer bits than the buckets take (all equal, the lowest bit, the
// lowest seven), so that a few buckets or one hold the whole list: still the full ordering's
// choice, ties ordered by position.
TEST(OrbNonmaxRadix, KeepsWhatTheFullOrderingKeepsWhenResponsesBarelyDiffer) {
    const ImageSize size{64, 48};
    std::vector<unsigned short> list;
    // A checkerboard: with radius 1 each kept corner suppresses its diagonal neighbours, so which
    // of the equal ones come first decides what is kept.
    for (int y = 0; y < size.height; ++y) {
        for (int x = y % 2; x < size.width; x += 2) {
            list.push_back(static_cast<unsigned short>(x));
            list.push_back(static_cast<unsigned short>(y));
        }
    }
    // 48 rows of 32 corners, 1536 in all.
    const int count = static_cast<int>(list.size() / 2);
    for (const uint32_t spread : {0u, 1u, 127u}) {
        std::vector<float> responses(static_cast<std::size_t>(size.width) * size.height, 0.0f);
        std::mt19937 random(spread + 3);
        for (int i = 0; i < count; ++i) {
            // Each response's bit pattern is the same base plus a random offset from 0 to spread.
            // A spread of 0 makes all responses equal, 1 varies only the lowest bit, and 127 the
            // lowest seven bits.
            const uint32_t bits = 0x3A800000u + (spread == 0 ? 0u : static_cast<uint32_t>(random()) % (spread + 1));
            // The bits are stored through memcpy at y * width + x, the layout both selections
            // read.
            std::memcpy(&responses[static_cast<std::size_t>(list[2 * i + 1]) * size.width + list[2 * i]], &bits,
                        sizeof bits);
        }
        // Limit 0 is included, and count / 3 is 512.
        for (const int limit : {1, 9, count / 3, 0}) {
            SCOPED_TRACE(testing::Message() << "spread " << spread << ", limit " << limit);
            std::vector<unsigned short> sorted = list;
            std::vector<unsigned short> fullKept(list.size());
            const int full =
                orb_nonmax(sorted.data(), responses.data(), fullKept.data(), count, 1, size.width, size.height, limit);
            std::vector<unsigned short> radixKept(list.size());
            const int radix = orb_nonmax_radix(list.data(), responses.data(), radixKept.data(), count, 1, size.width,
                                               size.height, limit);
            ASSERT_EQ(radix, full);
            fullKept.resize(2 * static_cast<std::size_t>(full));
            radixKept.resize(2 * static_cast<std::size_t>(radix));
            EXPECT_EQ(radixKept, fullKept);
        }
    }
}

}  // namespace
}  // namespace cmp
