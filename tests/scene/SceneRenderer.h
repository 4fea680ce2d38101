#pragma once

// A small renderer of camera frames for end-to-end runs: textured planar surfaces seen through a
// pinhole camera over a backdrop, as a phone camera would see a picture held up or a floor with
// a box on it. Textures are read bilinearly; pixels on a surface's edge are averaged over 2 x 2
// samples; then the frame's exposure (gain and offset) and sensor noise are applied. Grey frames
// are written as they are, NV21 frames get a neutral chroma plane. No vision library is used.

#include "tests/scene/GreyImage.h"
#include "tests/scene/SceneGeometry.h"

#include <array>
#include <cstdint>
#include <vector>

namespace ovrix::test {

// A textured parallelogram: texture pixel (u, v) of a W x H texture lies at
// origin + right * u / W + down * v / H; with repeats above 1 the texture repeats that many
// times across (or down) the surface, mirrored so that the repeats meet without a seam, or as it
// is, like wallpaper (a photograph whose mirror image must not show).
struct Surface {
    Vec3 origin;
    Vec3 right;
    Vec3 down;
    const GreyImage* texture = nullptr;
    double repeatsAcross = 1.0;
    double repeatsDown = 1.0;
    bool mirroredRepeats = true;
    // Seen only from the side right x down points away from (a box's faces).
    bool oneSided = false;

    // Corners in texture order: (0, 0), (W, 0), (W, H), (0, H).
    std::array<Vec3, 4> corners() const { return {origin, origin + right, origin + right + down, origin + down}; }
};

// What the camera adds to a frame.
struct FrameLook {
    float gain = 1.0f;
    float offset = 0.0f;
    // Deviation of the sensor noise, in grey levels.
    float noise = 0.0f;
};

// What the camera at `pose` sees at image position (x, y), along the position's viewing ray: the
// index of the nearest surface there, with the world point in `point`, or -1 where no surface is.
// One-sided surfaces are seen from their front only, as the renderer draws them.
int seenSurface(const std::vector<Surface>& surfaces, const PinholeCamera& camera, const Pose& pose, double x, double y,
                Vec3& point);

class SceneRenderer {
public:
    // `backdrop` shows where no surface is, stretched to the camera's size; an empty one is a
    // flat grey. The surfaces are drawn in order, later ones over earlier ones; their textures
    // must outlive the renderer.
    SceneRenderer(const PinholeCamera& camera, const GreyImage& backdrop, std::vector<Surface> surfaces);

    const PinholeCamera& camera() const { return _camera; }
    const std::vector<Surface>& surfaces() const { return _surfaces; }

    // The frame seen from `pose` into `luma` (rows `stride` bytes apart). The noise is drawn
    // from `seed`: the same pose, look and seed give the same bytes. Allocates nothing once
    // the renderer has drawn a frame.
    void render(const Pose& pose, const FrameLook& look, std::uint32_t seed, std::uint8_t* luma, int stride);

    // Surface `index`'s corners in the image at `pose`; not finite where a corner lies behind
    // the camera.
    std::array<Point2, 4> projectedCorners(const Pose& pose, std::size_t index) const;
    // The share of surface `index`'s area that lies in the image at `pose`, from a grid of 40 x 40
    // points on it (0 to 1).
    double visibleShare(const Pose& pose, std::size_t index) const;
    // Whether all four corners of surface `index` lie in the image at `pose`.
    bool wholeInView(const Pose& pose, std::size_t index) const;

private:
    struct Mapping {
        // Image pixel (x, y, 1) to (s, t, w): texture position (s / w, t / w) in 0 to 1 across
        // the surface, w > 0 in front of the camera.
        std::array<double, 9> toSurface{};
        bool visible = false;
        int x0 = 0, x1 = 0, y0 = 0, y1 = 0;  // the pixels it may cover, x1 and y1 past the end
    };

    void map(const Pose& pose);
    // The surface under image position (x, y), last drawn first, and the position across it (s, t,
    // 0 to 1); -1 for the backdrop.
    int surfaceAt(double x, double y, double& s, double& t) const;
    // The surface's texture at (s, t) across it, bilinear.
    float surfaceValue(int index, double s, double t) const;

    PinholeCamera _camera;
    GreyImage _backdrop;
    std::vector<Surface> _surfaces;
    std::vector<Mapping> _mappings;
    std::vector<std::int16_t> _ids;
    // Where each pixel's centre lies across its surface: sampled again for the pixels inside one.
    std::vector<double> _across;
    std::vector<double> _down;
    std::vector<float> _values;
};

}  // namespace ovrix::test
