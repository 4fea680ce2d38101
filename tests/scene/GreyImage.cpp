/*
 * Grey images for the scenes: bilinear sampling, resizing, mirroring and loading through
 * FreeImage. AnnotatedImage keeps packed RGB copies so that coloured lines can be drawn and the
 * result written as PNG. Each file operation holds a FreeImageReference for its whole duration,
 * and bitmaps are released by the unique_ptr deleter on every return path. FreeImage stores rows
 * bottom first, so both load and write flip row order.
 */
#include "tests/scene/GreyImage.h"

#include "common/core/FreeImageLifetime.h"

#include <FreeImage.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace ovrix::test {

namespace {

struct BitmapDeleter {
    void operator()(FIBITMAP* bitmap) const { FreeImage_Unload(bitmap); }
};
using Bitmap = std::unique_ptr<FIBITMAP, BitmapDeleter>;

// Holds the image library for the scope of one file operation.
struct FreeImageReference {
    // Pairs library setup with teardown around one operation. Copying is deleted so that one setup
    // is never torn down twice.
    FreeImageReference() { ovrix::common_code::InitializeFreeImageIfNeeded(); }
    ~FreeImageReference() { ovrix::common_code::DeInitialiseFreeImageIfNeeded(); }
    FreeImageReference(const FreeImageReference&) = delete;
    FreeImageReference& operator=(const FreeImageReference&) = delete;
};

}  // namespace

float GreyImage::sample(double x, double y) const {
    const double cx = std::clamp(x, 0.0, static_cast<double>(width - 1));
    const double cy = std::clamp(y, 0.0, static_cast<double>(height - 1));
    // i is capped at width − 2 so that i + 1 stays inside the image. At x = width − 1, i = width −
    // 2 and a = 1, which gives the last pixel exactly. For a one-pixel-wide image, i and i1 are
    // both 0.
    const int i = std::min(static_cast<int>(cx), std::max(width - 2, 0));
    const int j = std::min(static_cast<int>(cy), std::max(height - 2, 0));
    const int i1 = std::min(i + 1, width - 1);
    const int j1 = std::min(j + 1, height - 1);
    const float a = static_cast<float>(cx - i);
    const float b = static_cast<float>(cy - j);
    // At x = 2.25, y = 0: i = 2, a = 0.25, so the result is 0.75·p(2, 0) + 0.25·p(3, 0).
    return (at(i, j) * (1.0f - a) + at(i1, j) * a) * (1.0f - b) + (at(i, j1) * (1.0f - a) + at(i1, j1) * a) * b;
}

GreyImage GreyImage::resized(int w, int h) const {
    GreyImage out(w, h);
    // When halving 640 → 320, sx = 2, and new pixel 0 samples at x = 0.5, the average of old
    // pixels 0 and 1.
    const double sx = static_cast<double>(width) / w;
    const double sy = static_cast<double>(height) / h;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // A blend of byte values stays within 0–255, so rounding to the nearest integer cannot
            // overflow the cast.
            out.at(x, y) = static_cast<std::uint8_t>(std::lround(sample((x + 0.5) * sx - 0.5, (y + 0.5) * sy - 0.5)));
        }
    }
    return out;
}

GreyImage GreyImage::mirrored() const {
    GreyImage out(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Column x takes column width − 1 − x; rows are unchanged.
            out.at(x, y) = at(width - 1 - x, y);
        }
    }
    return out;
}

GreyImage loadGreyImage(const std::string& path) {
    const FreeImageReference reference;
    const FREE_IMAGE_FORMAT format = FreeImage_GetFileType(path.c_str(), 0);
    if (format == FIF_UNKNOWN || !FreeImage_FIFSupportsReading(format)) {
        // An empty image signals every failure here; there is no error message.
        return {};
    }
    const Bitmap loaded(FreeImage_Load(format, path.c_str(), 0));
    if (!loaded) {
        return {};
    }
    // FreeImage's greyscale conversion yields one byte per pixel, which the row copy below relies
    // on.
    const Bitmap grey(FreeImage_ConvertToGreyscale(loaded.get()));
    if (!grey) {
        return {};
    }
    const int w = static_cast<int>(FreeImage_GetWidth(grey.get()));
    const int h = static_cast<int>(FreeImage_GetHeight(grey.get()));
    // Images only one pixel wide or high are rejected as well.
    if (w <= 1 || h <= 1) {
        return {};
    }
    GreyImage image(w, h);
    for (int y = 0; y < h; ++y) {
        // FreeImage keeps the bottom row first.
        const BYTE* row = FreeImage_GetScanLine(grey.get(), h - 1 - y);
        std::copy(row, row + w, &image.at(0, y));
    }
    return image;
}

AnnotatedImage::AnnotatedImage(const GreyImage& image)
    : _width(image.width), _height(image.height), _rgb(image.pixels.size() * 3) {
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
        std::fill_n(_rgb.begin() + static_cast<std::ptrdiff_t>(3 * i), 3, image.pixels[i]);
    }
}

AnnotatedImage::AnnotatedImage(int width, int height, const std::vector<std::uint8_t>& rgba)
    : _width(width), _height(height) {
    // Pixels that do not fill the size make an empty picture, which is never written.
    if (width <= 0 || height <= 0 ||
        rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {
        _width = 0;
        _height = 0;
        return;
    }
    // Four bytes per pixel become three, and alpha is skipped.
    _rgb.resize(rgba.size() / 4 * 3);
    for (std::size_t i = 0; i < _rgb.size() / 3; ++i) {
        std::copy_n(rgba.begin() + static_cast<std::ptrdiff_t>(4 * i), 3,
                    _rgb.begin() + static_cast<std::ptrdiff_t>(3 * i));
    }
}

void AnnotatedImage::drawLine(Point2 a, Point2 b, std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                              int thickness) {
    if (!std::isfinite(a.x) || !std::isfinite(a.y) || !std::isfinite(b.x) || !std::isfinite(b.y)) {
        return;
    }
    // Twice the length plus one samples keeps consecutive points at most half a pixel apart. A
    // length of 10 gives 21 steps.
    const double length = std::hypot(b.x - a.x, b.y - a.y);
    // A line reaching far outside is drawn over its visible part only.
    const int steps = static_cast<int>(std::min(length, 4.0 * (_width + _height))) * 2 + 1;
    // Thickness 2 gives offsets -1 to 0; thickness 3 gives -1 to 1, a square centred on the point.
    const int half = thickness / 2;
    for (int s = 0; s <= steps; ++s) {
        const double t = static_cast<double>(s) / steps;
        const int x = static_cast<int>(std::lround(a.x + t * (b.x - a.x)));
        const int y = static_cast<int>(std::lround(a.y + t * (b.y - a.y)));
        for (int dy = -half; dy < thickness - half; ++dy) {
            for (int dx = -half; dx < thickness - half; ++dx) {
                const int px = x + dx;
                const int py = y + dy;
                // Clipping is done per pixel, so a partly visible line still draws its inside
                // part.
                if (px < 0 || py < 0 || px >= _width || py >= _height) {
                    continue;
                }
                std::uint8_t* pixel = &_rgb[(static_cast<std::size_t>(py) * _width + px) * 3];
                pixel[0] = red;
                pixel[1] = green;
                pixel[2] = blue;
            }
        }
    }
}

bool AnnotatedImage::writePng(const std::string& path) const {
    const FreeImageReference reference;
    const Bitmap bitmap(FreeImage_Allocate(_width, _height, 24));
    if (!bitmap) {
        return false;
    }
    for (int y = 0; y < _height; ++y) {
        // Top row y goes to FreeImage scan line height − 1 − y.
        BYTE* row = FreeImage_GetScanLine(bitmap.get(), _height - 1 - y);
        for (int x = 0; x < _width; ++x) {
            const std::uint8_t* pixel = &_rgb[(static_cast<std::size_t>(y) * _width + x) * 3];
            // The FI_RGBA offsets place each channel in the platform's byte order.
            row[3 * x + FI_RGBA_RED] = pixel[0];
            row[3 * x + FI_RGBA_GREEN] = pixel[1];
            row[3 * x + FI_RGBA_BLUE] = pixel[2];
        }
    }
    return FreeImage_Save(FIF_PNG, bitmap.get(), path.c_str(), PNG_DEFAULT) != 0;
}

}  // namespace ovrix::test
