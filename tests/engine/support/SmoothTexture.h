#pragma once

#include "engine/foundation/Image.h"

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace keldra::test {

// A smooth grey texture defined everywhere on the plane, so that it can be rendered moved by a
// fraction of a pixel: a sum of seeded plane waves of periods `shortestPeriod` to 3 times that,
// in directions spread evenly over the half circle (so that it has no preferred direction), values
// within 20 ... 235. No two nearby windows look alike, as on a photographed surface.
class SmoothTexture {
public:
    explicit SmoothTexture(std::uint32_t seed = 1, float shortestPeriod = 5.0f) {
        std::mt19937 random(seed);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        for (int i = 0; i < kWaves; ++i) {
            const float angle = 3.14159265f * (static_cast<float>(i) + 0.5f * unit(random)) / kWaves;
            const float frequency = 6.2831853f / (shortestPeriod * (1.0f + 2.0f * unit(random)));
            _waves[i] = {frequency * std::cos(angle), frequency * std::sin(angle), 6.2831853f * unit(random)};
        }
    }

    float operator()(float x, float y) const {
        float value = 0.0f;
        for (const Wave& wave : _waves) {
            value += std::sin(wave.kx * x + wave.ky * y + wave.phase);
        }
        return 127.5f + 107.5f * value / static_cast<float>(kWaves);
    }

    // The texture moved by (dx, dy): pixel (x, y) shows the texture at (x - dx, y - dy).
    Image<unsigned char> image(int width, int height, float dx = 0.0f, float dy = 0.0f) const {
        std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const float value = (*this)(static_cast<float>(x) - dx, static_cast<float>(y) - dy);
                pixels[static_cast<std::size_t>(y) * width + x] = static_cast<unsigned char>(std::lround(value));
            }
        }
        return Image<unsigned char>(width, height, pixels.data(), FrameColorSpace::Grey);
    }

private:
    static constexpr int kWaves = 6;
    struct Wave {
        float kx;
        float ky;
        float phase;
    };
    Wave _waves[kWaves];
};

}  // namespace keldra::test
