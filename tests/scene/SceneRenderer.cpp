/*
 * Renders textured flat parallelograms into a grey frame, with tools that give the truth of where
 * a surface lies. For each pose, map inverts every surface's surface-to-image homography and
 * bounds the pixels it can cover. render then labels each pixel centre with the topmost surface,
 * the last one listed that covers it, samples its texture bilinearly with repeats, samples pixels
 * on a label border at 2 x 2 points, and applies gain, offset and noise. render must precede
 * surfaceAt since both read the mappings map leaves. seenSurface instead casts a ray and keeps the
 * nearest hit, whatever the list order.
 */
#include "tests/scene/SceneRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>

namespace ovrix::test {

namespace {

// Closer to the camera than this (world units), a corner counts as behind it.
constexpr double kNear = 1e-3;

// Indices `i` and `i + 1` of a row of `n` pixels repeated beyond its ends: mirrored, each repeat
// the mirror image of the one before, or as it is.
std::pair<int, int> repeatedIndices(long i, int n, bool mirrored) {
    // Unmirrored, n = 4 and i = 3 give (3, 0), wrapping; mirrored, the period is 8 and i = 3 gives
    // (3, 3), since the next repeat starts with the same edge pixel.
    const long period = mirrored ? 2L * n : n;
    long c = i % period;
    // C++'s % keeps the sign of the dividend, so a negative i lands in 0 to period - 1 only after
    // adding period.
    if (c < 0) {
        c += period;
    }
    const long next = c + 1 == period ? 0 : c + 1;
    const auto fold = [&](long k) { return static_cast<int>(mirrored && k >= n ? period - 1 - k : k); };
    return {fold(c), fold(next)};
}

// Noise of deviation 1: the sum of two uniform values from a hash of the pixel and the seed,
// a triangle close enough to a bell.
float unitNoise(int x, int y, std::uint32_t seed) {
    std::uint32_t h = static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u ^
                      seed * 83492791u;
    h ^= h >> 15;
    h *= 2246822519u;
    h ^= h >> 13;
    h *= 3266489917u;
    h ^= h >> 16;
    // Two 16-bit halves give two uniform values in 0 to 1; their sum minus 1 is triangular with
    // variance 1/6, and the factor sqrt(6) scales it to deviation 1.
    const float a = static_cast<float>(h & 0xffffu) / 65536.0f;
    const float b = static_cast<float>(h >> 16) / 65536.0f;
    return (a + b - 1.0f) * 2.4494897f;
}

// The inverse of a 3 x 3 row-major matrix; false when it is singular.
bool invert(const std::array<double, 9>& m, std::array<double, 9>& out) {
    // Cofactors of the first row; their dot with it is the determinant, and the other six entries
    // complete the adjugate, divided by it below.
    const double c0 = m[4] * m[8] - m[5] * m[7];
    const double c1 = m[5] * m[6] - m[3] * m[8];
    const double c2 = m[3] * m[7] - m[4] * m[6];
    const double det = m[0] * c0 + m[1] * c1 + m[2] * c2;
    // Infinite, NaN or vanishing determinants fail, so a surface seen edge-on gets no mapping.
    if (!std::isfinite(det) || std::fabs(det) < 1e-300) {
        return false;
    }
    const double k = 1.0 / det;
    out = {c0 * k,
           (m[2] * m[7] - m[1] * m[8]) * k,
           (m[1] * m[5] - m[2] * m[4]) * k,
           c1 * k,
           (m[0] * m[8] - m[2] * m[6]) * k,
           (m[2] * m[3] - m[0] * m[5]) * k,
           c2 * k,
           (m[1] * m[6] - m[0] * m[7]) * k,
           (m[0] * m[4] - m[1] * m[3]) * k};
    return true;
}

}  // namespace

int seenSurface(const std::vector<Surface>& surfaces, const PinholeCamera& camera, const Pose& pose, double x, double y,
                Vec3& point) {
    // The pixel is lifted to a ray in world coordinates from the camera centre through the pixel
    // at depth 1 in the camera frame.
    const Vec3 centre = pose.centre();
    const Vec3 direction =
        pose.rotation.transposed() * Vec3{(x - camera.cx) / camera.fx, (y - camera.cy) / camera.fy, 1.0};
    int seen = -1;
    double nearest = std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < surfaces.size(); ++k) {
        const Surface& surface = surfaces[k];
        const Vec3 normal = surface.right.cross(surface.down);
        const double facing = normal.dot(direction);
        // Seen from the side right x down points away from: the ray runs along the normal.
        if (facing == 0.0 || (surface.oneSided && facing < 0.0)) {
            continue;
        }
        // The ray parameter where it meets the surface's plane; only hits in front of the camera
        // and nearer than the best so far go on.
        const double t = normal.dot(surface.origin - centre) / facing;
        if (!(t > 0.0 && t < nearest)) {
            continue;
        }
        const Vec3 offset = centre + direction * t - surface.origin;
        // The position across and down the parallelogram, from its two edges.
        const double rr = surface.right.dot(surface.right);
        const double rd = surface.right.dot(surface.down);
        const double dd = surface.down.dot(surface.down);
        // s and u solve the 2 x 2 normal equations of offset = s * right + u * down, so the edges
        // need not be square to each other.
        const double determinant = rr * dd - rd * rd;
        const double s = (dd * offset.dot(surface.right) - rd * offset.dot(surface.down)) / determinant;
        const double u = (rr * offset.dot(surface.down) - rd * offset.dot(surface.right)) / determinant;
        // Closed bounds here, while surfaceAt's are half-open, so a ray on the far edge counts
        // here and not there.
        if (s >= 0.0 && s <= 1.0 && u >= 0.0 && u <= 1.0) {
            nearest = t;
            seen = static_cast<int>(k);
            // point is written only on a hit; with a return of -1 the caller's value is left as it
            // was.
            point = centre + direction * t;
        }
    }
    return seen;
}

// An empty backdrop becomes flat grey 96; the per-pixel buffers and the one-row value buffer are
// sized once for the camera.
SceneRenderer::SceneRenderer(const PinholeCamera& camera, const GreyImage& backdrop, std::vector<Surface> surfaces)
    : _camera(camera),
      _backdrop(backdrop.empty() ? GreyImage(camera.width, camera.height, 96)
                                 : backdrop.resized(camera.width, camera.height)),
      _surfaces(std::move(surfaces)),
      _mappings(_surfaces.size()),
      _ids(static_cast<std::size_t>(camera.width) * static_cast<std::size_t>(camera.height)),
      _across(_ids.size()),
      _down(_ids.size()),
      _values(static_cast<std::size_t>(camera.width)) {}

void SceneRenderer::map(const Pose& pose) {
    const Vec3 eye = pose.centre();
    for (std::size_t k = 0; k < _surfaces.size(); ++k) {
        const Surface& surface = _surfaces[k];
        Mapping& mapping = _mappings[k];
        // Reset first, so a surface skipped below is never used by surfaceAt or render for this
        // pose.
        mapping.visible = false;
        if (surface.texture == nullptr || surface.texture->empty()) {
            continue;
        }
        // A one-sided surface viewed from the side its normal points to is skipped, the same rule
        // seenSurface applies to its rays.
        if (surface.oneSided && surface.right.cross(surface.down).dot(eye - surface.origin) >= 0.0) {
            continue;
        }
        // Surface (s, t, 1) to image (x, y, 1): K [R right, R down, R origin + t].
        const Vec3 a = pose.rotation * surface.right;
        const Vec3 b = pose.rotation * surface.down;
        const Vec3 c = pose * surface.origin;
        // Multiplies by the camera matrix, so the three columns below are K R right, K R down and
        // K (R origin + t).
        const auto row = [this](const Vec3& v) {
            return Vec3{_camera.fx * v.x + _camera.cx * v.z, _camera.fy * v.y + _camera.cy * v.z, v.z};
        };
        const Vec3 ka = row(a);
        const Vec3 kb = row(b);
        const Vec3 kc = row(c);
        const std::array<double, 9> toImage = {ka.x, kb.x, kc.x, ka.y, kb.y, kc.y, ka.z, kb.z, kc.z};
        if (!invert(toImage, mapping.toSurface)) {
            continue;
        }
        // Where all corners are in front, only their bounding box can be covered.
        mapping.x0 = 0;
        mapping.y0 = 0;
        mapping.x1 = _camera.width;
        mapping.y1 = _camera.height;
        bool allInFront = true;
        double left = std::numeric_limits<double>::max();
        double right = std::numeric_limits<double>::lowest();
        double top = left;
        double bottom = right;
        for (const Vec3& corner : surface.corners()) {
            const Vec3 p = pose * corner;
            if (p.z <= kNear) {
                allInFront = false;
                break;
            }
            const Point2 q = _camera.project(p);
            left = std::min(left, q.x);
            right = std::max(right, q.x);
            top = std::min(top, q.y);
            bottom = std::max(bottom, q.y);
        }
        if (allInFront) {
            const auto clampTo = [](double v, int limit) {
                return static_cast<int>(std::clamp(v, 0.0, static_cast<double>(limit)));
            };
            // Padded one pixel low and two high, then clamped: corners from x 100.3 to 200.7 give
            // columns 99 up to 203.
            mapping.x0 = clampTo(std::floor(left) - 1.0, _camera.width);
            mapping.x1 = clampTo(std::ceil(right) + 2.0, _camera.width);
            mapping.y0 = clampTo(std::floor(top) - 1.0, _camera.height);
            mapping.y1 = clampTo(std::ceil(bottom) + 2.0, _camera.height);
        }
        // A surface wholly off screen gets an empty box and counts as not visible.
        mapping.visible = mapping.x0 < mapping.x1 && mapping.y0 < mapping.y1;
    }
}

int SceneRenderer::surfaceAt(double x, double y, double& s, double& t) const {
    // From the last surface back, so a later surface covers an earlier one where both map to the
    // pixel.
    for (std::size_t k = _surfaces.size(); k-- > 0;) {
        const Mapping& m = _mappings[k];
        // The low bounds allow one pixel more, for the subsample points a quarter pixel before a
        // pixel centre.
        if (!m.visible || x < m.x0 - 1 || x >= m.x1 || y < m.y0 - 1 || y >= m.y1) {
            continue;
        }
        const std::array<double, 9>& h = m.toSurface;
        const double w = h[6] * x + h[7] * y + h[8];
        // A non-positive w means the image point maps from behind the camera.
        if (w <= 0.0) {
            continue;
        }
        s = (h[0] * x + h[1] * y + h[2]) / w;
        t = (h[3] * x + h[4] * y + h[5]) / w;
        if (s >= 0.0 && s < 1.0 && t >= 0.0 && t < 1.0) {
            return static_cast<int>(k);
        }
    }
    return -1;
}

float SceneRenderer::surfaceValue(int index, double s, double t) const {
    const Surface& surface = _surfaces[static_cast<std::size_t>(index)];
    const GreyImage& texture = *surface.texture;
    // Texture pixel centres lie on whole positions: pixel i covers i - 0.5 to i + 0.5.
    const double u = s * surface.repeatsAcross * texture.width - 0.5;
    const double v = t * surface.repeatsDown * texture.height - 0.5;
    // Bilinear weights: u = 3.7 blends pixels 3 and 4 by 0.3 and 0.7.
    const double u0 = std::floor(u);
    const double v0 = std::floor(v);
    const float a = static_cast<float>(u - u0);
    const float b = static_cast<float>(v - v0);
    // Out-of-range pixel indices wrap or mirror, so any s and t in 0 to 1 reads inside the
    // texture.
    const auto [i0, i1] = repeatedIndices(static_cast<long>(u0), texture.width, surface.mirroredRepeats);
    const auto [j0, j1] = repeatedIndices(static_cast<long>(v0), texture.height, surface.mirroredRepeats);
    // Straight from the rows: every pixel of a frame comes here, and the sanitizer builds call
    // the accessors out of line.
    const std::uint8_t* row0 = texture.pixels.data() + static_cast<std::ptrdiff_t>(j0) * texture.width;
    const std::uint8_t* row1 = texture.pixels.data() + static_cast<std::ptrdiff_t>(j1) * texture.width;
    return (row0[i0] * (1.0f - a) + row0[i1] * a) * (1.0f - b) + (row1[i0] * (1.0f - a) + row1[i1] * a) * b;
}

void SceneRenderer::render(const Pose& pose, const FrameLook& look, std::uint32_t seed, std::uint8_t* luma,
                           int stride) {
    map(pose);
    const int width = _camera.width;
    const int height = _camera.height;
    // Which surface each pixel's centre shows.
    std::fill(_ids.begin(), _ids.end(), static_cast<std::int16_t>(-1));
    // The union of all visible boxes; with none, x0 = width exceeds x1 = 0 and the labelling loop
    // does nothing.
    int x0 = width;
    int x1 = 0;
    int y0 = height;
    int y1 = 0;
    for (const Mapping& m : _mappings) {
        if (m.visible) {
            x0 = std::min(x0, m.x0);
            x1 = std::max(x1, m.x1);
            y0 = std::min(y0, m.y0);
            y1 = std::max(y1, m.y1);
        }
    }
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * width + x;
            _ids[at] = static_cast<std::int16_t>(surfaceAt(x, y, _across[at], _down[at]));
        }
    }
    // Clamped reads for border pixels, whose missing neighbours stand in as themselves.
    const auto idAt = [this, width, height](int x, int y) {
        return _ids[static_cast<std::size_t>(std::clamp(y, 0, height - 1)) * width + std::clamp(x, 0, width - 1)];
    };
    for (int y = 0; y < height; ++y) {
        const std::int16_t* ids = _ids.data() + static_cast<std::size_t>(y) * width;
        const bool innerRow = y > 0 && y + 1 < height;
        for (int x = 0; x < width; ++x) {
            const int id = ids[x];
            // Off the frame's border the neighbours are read straight: every pixel asks.
            const bool inside = innerRow && x > 0 && x + 1 < width
                                    ? ids[x - 1] == id && ids[x + 1] == id && ids[x - width] == id &&
                                          ids[x + width] == id
                                    : idAt(x - 1, y) == id && idAt(x + 1, y) == id && idAt(x, y - 1) == id &&
                                          idAt(x, y + 1) == id;
            float value = 0.0f;
            if (inside) {
                const std::size_t at = static_cast<std::size_t>(y) * width + x;
                // An inside pixel uses the s and t its centre stored while labelling.
                value = id < 0 ? static_cast<float>(_backdrop.at(x, y)) : surfaceValue(id, _across[at], _down[at]);
            } else {
                // An edge: what each of 2 x 2 points of the pixel shows.
                for (int k = 0; k < 4; ++k) {
                    // Subsample points sit a quarter pixel either side of the centre, and each
                    // miss takes the pixel's own backdrop value.
                    const double sx = x - 0.25 + 0.5 * (k & 1);
                    const double sy = y - 0.25 + 0.5 * (k >> 1);
                    double s = 0.0;
                    double t = 0.0;
                    const int found = surfaceAt(sx, sy, s, t);
                    value += found < 0 ? static_cast<float>(_backdrop.at(x, y)) : surfaceValue(found, s, t);
                }
                value *= 0.25f;
            }
            _values[static_cast<std::size_t>(x)] = value;
        }
        std::uint8_t* out = luma + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            const float v = _values[static_cast<std::size_t>(x)] * look.gain + look.offset +
                            (look.noise > 0.0f ? look.noise * unitNoise(x, y, seed) : 0.0f);
            // Rounded and clamped: a value of 130.6 with gain 2 and offset -10 gives 251, and 140
            // gives 270, stored as 255.
            out[x] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(std::lround(v)), 0, 255));
        }
    }
}

std::array<Point2, 4> SceneRenderer::projectedCorners(const Pose& pose, std::size_t index) const {
    std::array<Point2, 4> out;
    const std::array<Vec3, 4> corners = _surfaces[index].corners();
    for (std::size_t k = 0; k < 4; ++k) {
        const Vec3 p = pose * corners[k];
        // Corners too close to or behind the camera become NaN, which every later comparison
        // fails.
        out[k] = p.z > kNear ? _camera.project(p)
                             : Point2{std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
    }
    return out;
}

double SceneRenderer::visibleShare(const Pose& pose, std::size_t index) const {
    // The share of 40 x 40 cell centres that project inside the image's pixel area, occlusion
    // ignored: 800 of the 1600 inside gives 0.5.
    constexpr int kGrid = 40;
    const Surface& surface = _surfaces[index];
    int inside = 0;
    for (int j = 0; j < kGrid; ++j) {
        for (int i = 0; i < kGrid; ++i) {
            const Vec3 p = pose * (surface.origin + surface.right * ((i + 0.5) / kGrid) +
                                   surface.down * ((j + 0.5) / kGrid));
            if (p.z <= kNear) {
                continue;
            }
            const Point2 q = _camera.project(p);
            inside += q.x >= -0.5 && q.y >= -0.5 && q.x < _camera.width - 0.5 && q.y < _camera.height - 0.5 ? 1 : 0;
        }
    }
    return static_cast<double>(inside) / (kGrid * kGrid);
}

bool SceneRenderer::wholeInView(const Pose& pose, std::size_t index) const {
    for (const Point2& q : projectedCorners(pose, index)) {
        // A NaN corner fails every comparison here, so a corner behind the camera makes the
        // picture not whole in view.
        if (!(q.x >= -0.5 && q.y >= -0.5 && q.x < _camera.width - 0.5 && q.y < _camera.height - 0.5)) {
            return false;
        }
    }
    return true;
}

}  // namespace ovrix::test
