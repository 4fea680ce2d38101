#pragma once

// Grey pictures for the rendered scenes: loaded from image files, resized, mirrored, written as
// PNG with lines drawn over them (the host's output frames).

#include "tests/scene/SceneGeometry.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ovrix::test {

struct GreyImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // row by row, no padding

    GreyImage() = default;
    GreyImage(int w, int h, std::uint8_t value = 0)
        : width(w), height(h), pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), value) {}

    bool empty() const { return pixels.empty(); }
    std::uint8_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
    std::uint8_t& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }

    // Bilinearly at (x, y), pixel centres on whole positions, clamped to the edge pixels.
    float sample(double x, double y) const;
    // The picture at `w` x `h`, bilinearly; each new pixel's centre maps to its place in this one.
    GreyImage resized(int w, int h) const;
    // Left to right.
    GreyImage mirrored() const;
};

// The picture at `path` in grey; empty when it is missing or is no picture FreeImage reads.
GreyImage loadGreyImage(const std::string& path);

// A grey picture with coloured lines over it, for writing out.
class AnnotatedImage {
public:
    explicit AnnotatedImage(const GreyImage& image);
    // From `width` x `height` RGBA pixels, rows top down (a presented image); alpha is dropped.
    AnnotatedImage(int width, int height, const std::vector<std::uint8_t>& rgba);

    // A line `thickness` pixels wide from `a` to `b`, clipped to the picture.
    void drawLine(Point2 a, Point2 b, std::uint8_t red, std::uint8_t green, std::uint8_t blue, int thickness = 2);
    // False when the file could not be written.
    bool writePng(const std::string& path) const;

private:
    int _width;
    int _height;
    std::vector<std::uint8_t> _rgb;
};

}  // namespace ovrix::test
