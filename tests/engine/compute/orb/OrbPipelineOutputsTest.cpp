// The three ORB pipelines' outputs on fixed frames, held to stored checksums: every keypoint
// (position, level, angle, response), every descriptor byte, the adapted thresholds and the
// hybrid pipeline's gradients. The kernels under them are tuned for speed again and again; these
// sums say that no tuning changed a single output, on every instruction set this machine runs.
//
// Frames: a generated 640 x 480 scene and three photographs of opencv-doc (graf1, box,
// box_in_scene), which are skipped with a message where the package is missing.
#include "bench/support/SyntheticImage.h"
#include "common/core/FreeImageLifetime.h"
#include "engine/compute/orb/Hybrid.h"
#include "engine/compute/orb/OrbRecognition.h"
#include "engine/compute/orb/OrbRecognitionHE.h"
#include "engine/foundation/Image.h"
#include "engine/foundation/InterestPoint.h"
#include "engine/foundation/Layer.h"
#include "engine/foundation/Level.h"
#include "engine/foundation/ScaledSubImage.h"
#include "tests/engine/compute/support/VectorTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

// A namespace of its own: the folder's test files are compiled together.
namespace cmp::stored_outputs {
namespace {

using keldra::FrameColorSpace;
using keldra::Image;
using keldra::InterestPoint;
using keldra::Layer;
using keldra::Level;
using keldra::SubSampling;

// FNV-1a over everything a pipeline hands back.
class Checksum {
public:
    void add(const void* bytes, std::size_t count) {
        const auto* p = static_cast<const unsigned char*>(bytes);
        for (std::size_t i = 0; i < count; ++i) {
            _value = (_value ^ p[i]) * 0x100000001b3ULL;
        }
    }
    template <typename T>
    void addValue(T value) {
        add(&value, sizeof value);
    }

    void addOutputs(const std::vector<InterestPoint>& points, const Layer<unsigned char>& descriptors) {
        addValue(points.size());
        for (const InterestPoint& p : points) {
            addValue(p.coordsPixel[0]);
            addValue(p.coordsPixel[1]);
            addValue(p.level);
            addValue(p.angle);
            addValue(p.response);
        }
        addValue(descriptors.width);
        addValue(descriptors.height);
        for (int row = 0; row < descriptors.height; ++row) {
            add(descriptors.data + static_cast<std::size_t>(row) * descriptors.stride, 32);
        }
    }

    uint64_t value() const { return _value; }

private:
    uint64_t _value = 0xcbf29ce484222325ULL;
};

struct Frame {
    std::string name;
    Image<unsigned char> grey;
};

Frame photograph(const std::string& name) {
    ovrix::common_code::InitializeFreeImageIfNeeded();
    Image<unsigned char> loaded;
    Image<unsigned char>::loadFromFile("/usr/share/doc/opencv-doc/examples/data/" + name + ".png", loaded);
    ovrix::common_code::DeInitialiseFreeImageIfNeeded();
    Frame frame{name, {}};
    if (loaded.data != nullptr) {
        Image<unsigned char>::convertToGreyscale(loaded, frame.grey);
    }
    return frame;
}

Frame generated() {
    const std::vector<unsigned char> pixels = ovrix::bench::sceneImage(640, 480);
    Frame frame{"generated", Image<unsigned char>(640, 480, nullptr, FrameColorSpace::Grey)};
    std::memcpy(frame.grey.data, pixels.data(), pixels.size());
    return frame;
}

std::vector<Level> octaves(int count) {
    std::vector<Level> levels(count);
    for (int i = 1; i < count; ++i) {
        levels[i].subSampling = SubSampling::Half;
    }
    return levels;
}

// The recogniser's calls: four octaves, radii 4, 4, 2, 2, three frames in a row with the
// thresholds each leaves for the next (so adapted thresholds are part of what is summed), then
// the wrong-rounding descriptors; `wide` picks the threshold range.
uint64_t recognitionSum(Image<unsigned char>& image, int budget, bool wide) {
    Checksum sum;
    std::vector<int> thresholds = {6, 6, 6, 6};
    const std::vector<int> radii = {4, 4, 2, 2};
    for (int call = 0; call < 4; ++call) {
        std::vector<Level> levels = octaves(4);
        std::vector<InterestPoint> points;
        Layer<unsigned char> descriptors;
        EXPECT_TRUE(orb_recognition_CPU(wide, image, levels, points, descriptors, radii, thresholds, budget, nullptr,
                                        nullptr, false, call == 3));
        sum.addOutputs(points, descriptors);
        for (int t : thresholds) {
            sum.addValue(t);
        }
    }
    return sum.value();
}

// A region and a mask (stored at half resolution: the left half passes, the right half does
// not, a band in the middle is read as not zero) on the recogniser's call.
uint64_t regionAndMaskSum(Image<unsigned char>& image) {
    Checksum sum;
    const int maskWidth = image.width / 2;
    const int maskHeight = image.height / 2;
    Layer<unsigned char> maskPixels(maskWidth, maskHeight, nullptr, FrameColorSpace::Grey);
    for (int y = 0; y < maskHeight; ++y) {
        for (int x = 0; x < maskWidth; ++x) {
            *maskPixels.ptr(x, y) = static_cast<unsigned char>(x < maskWidth / 2 ? 0 : (y % 64 < 32 ? 128 : 250));
        }
    }
    keldra::ScaledSubImage<unsigned char> mask(maskPixels, 0.5f, 0, 0, image.width, image.height);
    const ovrix::sdk::Rectangle<int> roi{37, 21, image.width - 90, image.height - 60};
    for (bool nonZero : {false, true}) {
        std::vector<int> thresholds = {8, 8, 8, 8};
        std::vector<Level> levels = octaves(4);
        std::vector<InterestPoint> points;
        Layer<unsigned char> descriptors;
        EXPECT_TRUE(orb_recognition_CPU(false, image, levels, points, descriptors, {3, 3, 2, 2}, thresholds, 700, &roi,
                                        &mask, nonZero, false));
        sum.addOutputs(points, descriptors);
    }
    return sum.value();
}

// The dataset builder's calls: seven three-quarter levels, radius 4, budget 1024, without and
// with the vertical strips.
uint64_t highEndSum(Image<unsigned char>& image) {
    Checksum sum;
    for (bool strips : {false, true}) {
        std::vector<Level> levels(7);
        std::vector<InterestPoint> points;
        Layer<unsigned char> descriptors;
        EXPECT_TRUE(orb_recognition_HE_CPU(strips, image, levels, points, descriptors, std::vector<int>(7, 4), 1024,
                                           nullptr, nullptr));
        sum.addOutputs(points, descriptors);
    }
    return sum.value();
}

// A keyframe's call: four octaves, radii 4, 4, 2, 2, budget 1024, and its gradients.
uint64_t hybridSum(Image<unsigned char>& image) {
    Checksum sum;
    std::vector<Level> levels = octaves(4);
    std::vector<InterestPoint> points;
    Layer<unsigned char> descriptors;
    std::vector<std::pair<Layer<short>, Layer<short>>> gradients;
    EXPECT_TRUE(hybrid_CPU(image, levels, points, descriptors, {4, 4, 2, 2}, 1024, gradients, nullptr, nullptr, true,
                           true));
    sum.addOutputs(points, descriptors);
    for (const auto& [dx, dy] : gradients) {
        for (const Layer<short>* g : {&dx, &dy}) {
            for (int row = 0; row < g->height; ++row) {
                sum.add(g->data + static_cast<std::size_t>(row) * g->stride, g->width * sizeof(short));
            }
        }
    }
    return sum.value();
}

struct Expected {
    const char* frame;
    uint64_t recognition512;
    uint64_t recognition1024Wide;
    uint64_t regionAndMask;
    uint64_t highEnd;
    uint64_t hybrid;
};

// Summed from the pipelines as they stood before their kernels were last tuned; the same on
// every instruction set.
const Expected kExpected[] = {
    {"generated", 0x83b3de1f9a52ccacULL, 0xdaba49aa682a800eULL, 0x33ea10f95145a195ULL, 0x8720268848eb7b9cULL,
     0xc6e8c8714815415cULL},
    {"graf1", 0x4368bf5455c823c2ULL, 0x29349f11ee84c92fULL, 0x66274debd62a9b4bULL, 0xbc9ea56e5f3c3aa2ULL,
     0xdd0aff57058faffeULL},
    {"box", 0x4c7a9e1dfc0784f0ULL, 0xe9b9b84101e829b9ULL, 0xb42be2547bf62308ULL, 0xc2cb3bd004224661ULL,
     0x8f00092f39f53a9fULL},
    {"box_in_scene", 0x29396736f778ddc7ULL, 0x04c80ae1e9f75de9ULL, 0x0afcc0f1d24643aeULL, 0xe6dcde8119190ac7ULL,
     0x2a603b2e21932487ULL},
};

class OrbPipelineOutputs : public test::PerVectorTarget {};

TEST_P(OrbPipelineOutputs, MatchTheStoredChecksumsOnEveryFrame) {
    int missing = 0;
    for (const Expected& expected : kExpected) {
        Frame frame = std::string(expected.frame) == "generated" ? generated() : photograph(expected.frame);
        if (frame.grey.data == nullptr) {
            ++missing;
            continue;
        }
        SCOPED_TRACE(frame.name);
        const uint64_t sums[] = {recognitionSum(frame.grey, 512, false), recognitionSum(frame.grey, 1024, true),
                                 regionAndMaskSum(frame.grey), highEndSum(frame.grey), hybridSum(frame.grey)};
        const uint64_t stored[] = {expected.recognition512, expected.recognition1024Wide, expected.regionAndMask,
                                   expected.highEnd, expected.hybrid};
        const char* names[] = {"recognition 512", "recognition 1024 wide", "region and mask", "HE", "hybrid"};
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(sums[i], stored[i]) << names[i] << ": 0x" << std::hex << sums[i];
        }
    }
    if (missing > 0) {
        GTEST_SKIP() << missing << " photographs not found: install opencv-doc to check them too";
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, OrbPipelineOutputs, testing::ValuesIn(VectorTargets::available()),
                         test::targetName);

}  // namespace
}  // namespace cmp::stored_outputs
