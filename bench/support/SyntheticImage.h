#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace ovrix::bench {

constexpr int kFrameWidth = 640;
constexpr int kFrameHeight = 480;

// A textured 8-bit test image: smooth gradients with seeded noise, so that kernels see varied
// values rather than a constant frame.
inline std::vector<unsigned char> syntheticImage(int width, int height, int channels = 1, uint32_t seed = 7) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> noise(-20, 20);
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * channels);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < channels; ++c) {
                const int value = (x * 255 / width + y * 128 / height + 40 * c) % 256 + noise(random);
                pixels[(static_cast<std::size_t>(y) * width + x) * channels + c] =
                    static_cast<unsigned char>(value < 0 ? 0 : (value > 255 ? 255 : value));
            }
        }
    }
    return pixels;
}

// A grey test image with structure at several scales (random blocks of 16 and 4 pixels plus
// per-pixel noise), so that corner detectors find corners on every pyramid octave, as they do on
// a photograph.
inline std::vector<unsigned char> texturedImage(int width, int height, uint32_t seed = 11) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> value(0, 255);
    const auto blocks = [&](int size) {
        const int columns = width / size + 1;
        std::vector<int> grid(static_cast<std::size_t>(columns) * (height / size + 1));
        for (int& v : grid) {
            v = value(random);
        }
        return [grid, columns, size](int x, int y) { return grid[(y / size) * columns + x / size]; };
    };
    const auto coarse = blocks(16);
    const auto fine = blocks(4);
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            pixels[static_cast<std::size_t>(y) * width + x] =
                static_cast<unsigned char>((2 * coarse(x, y) + fine(x, y) + value(random)) / 4);
        }
    }
    return pixels;
}

}  // namespace ovrix::bench
