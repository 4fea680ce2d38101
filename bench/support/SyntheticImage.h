#pragma once

#include <algorithm>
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

// A grey test image with the statistics of a photograph rather than of noise: a shaded
// background with a few dozen overlapping rectangles and ellipses of smooth shading, edges and
// corners between them, fine texture on some, and a little sensor noise. Corner detectors find
// corners along the shapes' outlines and in the textured ones, and little elsewhere.
inline std::vector<unsigned char> sceneImage(int width, int height, uint32_t seed = 5) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<float> image(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image[static_cast<std::size_t>(y) * width + x] = 90.0f + 60.0f * x / width + 30.0f * y / height;
        }
    }
    for (int shape = 0; shape < 60; ++shape) {
        const float cx = unit(random) * width;
        const float cy = unit(random) * height;
        const float rx = 10.0f + unit(random) * width / 6.0f;
        const float ry = 10.0f + unit(random) * height / 6.0f;
        const bool ellipse = unit(random) < 0.4f;
        const float base = 20.0f + unit(random) * 215.0f;
        const float slopeX = (unit(random) - 0.5f) * 60.0f / rx;
        const float slopeY = (unit(random) - 0.5f) * 60.0f / ry;
        const float texture = unit(random) < 0.3f ? 25.0f * unit(random) : 0.0f;
        const float period = 3.0f + unit(random) * 6.0f;
        for (int y = std::max(0, static_cast<int>(cy - ry)); y < std::min(height, static_cast<int>(cy + ry)); ++y) {
            for (int x = std::max(0, static_cast<int>(cx - rx)); x < std::min(width, static_cast<int>(cx + rx)); ++x) {
                const float dx = (x - cx) / rx;
                const float dy = (y - cy) / ry;
                if (ellipse && dx * dx + dy * dy > 1.0f) {
                    continue;
                }
                float value = base + slopeX * (x - cx) + slopeY * (y - cy);
                if (texture > 0.0f) {
                    value += texture * static_cast<float>((static_cast<int>(x / period) + static_cast<int>(y / period)) % 2);
                }
                image[static_cast<std::size_t>(y) * width + x] = value;
            }
        }
    }
    std::normal_distribution<float> noise(0.0f, 2.0f);
    std::vector<unsigned char> pixels(image.size());
    for (std::size_t i = 0; i < image.size(); ++i) {
        const float value = image[i] + noise(random);
        pixels[i] = static_cast<unsigned char>(value < 0.0f ? 0.0f : (value > 255.0f ? 255.0f : value));
    }
    return pixels;
}

}  // namespace ovrix::bench
