/*
 * Draws the test pictures: a ramp under two layers of random shapes for the target and a flat grey
 * with low-contrast shapes for the backdrop, or opencv-doc's box pictures when both files exist
 * and load. Shapes come from a Mersenne Twister with a fixed seed, so each picture is the same on
 * every run. Each shape is blended in by how much of a pixel its signed distance covers.
 */
#include "tests/scene/SyntheticPictures.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <random>

namespace ovrix::test {

namespace {

// Paints `shapes` random discs, rings and bars with values in [low, high] over `image`, edges
// smoothed over a pixel.
void paintShapes(GreyImage& image, std::uint32_t seed, int shapes, double minSize, double maxSize, int low,
                 int high) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int s = 0; s < shapes; ++s) {
        const double cx = unit(random) * image.width;
        const double cy = unit(random) * image.height;
        const double size = minSize + unit(random) * (maxSize - minSize);
        const double angle = unit(random) * 3.14159265358979323846;
        // unit gives values in [0, 1), so kind is 0 (disc), 1 (ring) or 2 (bar).
        const int kind = static_cast<int>(unit(random) * 3.0);
        const double value = low + unit(random) * (high - low);
        const double c = std::cos(angle);
        const double sn = std::sin(angle);
        // The box around the centre, widened by 2 pixels for the smoothed edge and clipped to the
        // image; `size` bounds every kind in any direction.
        const int x0 = std::max(0, static_cast<int>(cx - size) - 2);
        const int x1 = std::min(image.width, static_cast<int>(cx + size) + 2);
        const int y0 = std::max(0, static_cast<int>(cy - size) - 2);
        const int y1 = std::min(image.height, static_cast<int>(cy + size) + 2);
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                const double dx = x - cx;
                const double dy = y - cy;
                double inside = 0.0;  // signed distance inside the shape, pixels
                if (kind == 0) {
                    inside = size - std::hypot(dx, dy);
                } else if (kind == 1) {
                    // A ring of radius 0.7 size and half width 0.25 size: size 20 gives a band 9
                    // to 19 pixels from the centre.
                    inside = 0.25 * size - std::fabs(std::hypot(dx, dy) - 0.7 * size);
                } else {
                    // The offset turned into the bar's own axes; the bar is 2 size long and 0.6
                    // size wide.
                    const double u = c * dx + sn * dy;
                    const double v = -sn * dx + c * dy;
                    inside = std::min(size - std::fabs(u), 0.3 * size - std::fabs(v));
                }
                // Coverage ramps across one pixel at the edge: inside 0.5 or more covers fully,
                // -0.5 or less not at all, and 0 gives half, so a value of 200 over a pixel of 100
                // gives 150.
                const double cover = std::clamp(inside + 0.5, 0.0, 1.0);
                std::uint8_t& pixel = image.at(x, y);
                pixel = static_cast<std::uint8_t>(std::lround(pixel * (1.0 - cover) + value * cover));
            }
        }
    }
}

}  // namespace

GreyImage syntheticTarget() {
    GreyImage image(400, 300);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            // A ramp from 60 at the top left up to 60 + 79 + 39 = 178 at pixel (399, 299).
            image.at(x, y) = static_cast<std::uint8_t>(60 + (x * 80) / image.width + (y * 40) / image.height);
        }
    }
    // Large shapes first, then many small ones over them, each layer with its own seed.
    paintShapes(image, 11u, 90, 12.0, 45.0, 0, 255);
    paintShapes(image, 12u, 160, 3.0, 10.0, 0, 255);
    return image;
}

RunPictures boxOrSyntheticPictures(const std::string& directory) {
    const std::string pictures = "/usr/share/doc/opencv-doc/examples/data/";
    RunPictures run;
    // Both files must exist; an image that loads empty also falls back to the synthetic pictures
    // below.
    if (std::filesystem::exists(pictures + "box.png") && std::filesystem::exists(pictures + "box_in_scene.png")) {
        run.targetFile = pictures + "box.png";
        run.target = loadGreyImage(run.targetFile);
        run.backdrop = loadGreyImage(pictures + "box_in_scene.png").mirrored();
    }
    if (run.target.empty() || run.backdrop.empty()) {
        run.target = syntheticTarget();
        run.backdrop = syntheticBackdrop();
        // The synthetic target is written as a PNG so that a target collection can be made from a
        // file, as with the photograph.
        run.targetFile = directory + "/target.png";
        AnnotatedImage(run.target).writePng(run.targetFile);
    }
    return run;
}

GreyImage syntheticBackdrop() {
    // 640 x 480 at grey 110, with shapes between 70 and 160 keeping its contrast low.
    GreyImage image(640, 480, 110);
    paintShapes(image, 21u, 70, 20.0, 90.0, 70, 160);
    return image;
}

}  // namespace ovrix::test
