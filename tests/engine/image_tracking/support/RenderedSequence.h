#pragma once

#include "engine/camera/CameraModel.h"
#include "engine/foundation/Image.h"
#include "engine/foundation/InterestPoint.h"
#include "engine/foundation/PlanarGeometry.h"
#include "engine/image_tracking/ImageTrackerConfiguration.h"
#include "engine/image_tracking/MultiFrame.h"
#include "engine/image_tracking/PatchTracker.h"
#include "engine/map/KeyFrame.h"
#include "engine/recognition/Model2d.h"
#include "tests/engine/image_tracking/support/PatchTrackerScene.h"

#include <TooN/se3.h>
#include <TooN/so3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace keldra::test {

// Image-target sequences rendered for the patch tracker: a planar target over a background, seen
// by the 640 x 480 camera of focal length 500 along a scripted path, with what a phone camera adds
// to its frames (exposure changes, sensor noise, motion blur, a hand over the target).

// Keypoints of `image` as a corner detector finds them: on levels 0 to 2 of its halving pyramid,
// the strongest corner (smaller eigenvalue of the 5 x 5 gradient matrix) of each 16 x 16 cell of
// the level, where it reaches `minimumScore`; positions in level-0 pixels.
inline std::vector<InterestPoint> cornerKeypoints(const Image<unsigned char>& image, float minimumScore = 2000.0f) {
    std::vector<InterestPoint> keypoints;
    Image<unsigned char> level(image.width, image.height, image.data, FrameColorSpace::Grey);
    for (int l = 0; l <= 2; ++l) {
        const int w = level.width;
        const int h = level.height;
        std::vector<float> gx(static_cast<std::size_t>(w) * h, 0.0f);
        std::vector<float> gy(gx.size(), 0.0f);
        for (int y = 1; y + 1 < h; ++y) {
            for (int x = 1; x + 1 < w; ++x) {
                const auto p = [&](int u, int v) { return static_cast<float>(*level.ptr(u, v)); };
                gx[static_cast<std::size_t>(y) * w + x] = 0.5f * (p(x + 1, y) - p(x - 1, y));
                gy[static_cast<std::size_t>(y) * w + x] = 0.5f * (p(x, y + 1) - p(x, y - 1));
            }
        }
        constexpr int kCell = 16;
        constexpr int kBorder = 6;
        for (int cy = 0; cy + kCell <= h; cy += kCell) {
            for (int cx = 0; cx + kCell <= w; cx += kCell) {
                float best = minimumScore;
                int bx = -1;
                int by = -1;
                for (int y = std::max(cy, kBorder); y < std::min(cy + kCell, h - kBorder); ++y) {
                    for (int x = std::max(cx, kBorder); x < std::min(cx + kCell, w - kBorder); ++x) {
                        float a = 0.0f;
                        float b = 0.0f;
                        float c = 0.0f;
                        for (int v = -2; v <= 2; ++v) {
                            for (int u = -2; u <= 2; ++u) {
                                const std::size_t k = static_cast<std::size_t>(y + v) * w + (x + u);
                                a += gx[k] * gx[k];
                                b += gx[k] * gy[k];
                                c += gy[k] * gy[k];
                            }
                        }
                        const float score = 0.5f * (a + c) - std::sqrt(0.25f * (a - c) * (a - c) + b * b);
                        if (score > best) {
                            best = score;
                            bx = x;
                            by = y;
                        }
                    }
                }
                if (bx >= 0) {
                    const float scale = static_cast<float>(1 << l);
                    keypoints.push_back(keypointAt(static_cast<float>(bx) * scale, static_cast<float>(by) * scale,
                                                   image.width, image.height, l, best));
                }
            }
        }
        Image<unsigned char> half;
        Image<unsigned char>::scaleImage(level, half, w / 2, h / 2);
        level = half;
    }
    return keypoints;
}

// A planar model of the picture `image` with the keypoints cornerKeypoints finds on it.
inline Model2d pictureModel(const Image<unsigned char>& image, float minimumScore = 2000.0f) {
    return planarModel(image.width, image.height, cornerKeypoints(image, minimumScore), image);
}

// A low-texture target: a dark 256 x 192 board with eight bright dots and two bright lines, the
// edges smoothed over a pixel, and its model: 12 keypoints, one at each dot and at each line's
// ends, as few as a detector finds on such a board.
struct DottedBoard {
    static constexpr int kWidth = 256;
    static constexpr int kHeight = 192;

    DottedBoard() : image(kWidth, kHeight, nullptr, FrameColorSpace::Grey) {
        // Centre and radius of each dot; each line from (x0, y0) to (x1, y1), half as wide as
        // its last value.
        const std::array<std::array<float, 3>, 8> dots = {{{40, 36, 7},
                                                            {118, 30, 5},
                                                            {206, 44, 8},
                                                            {30, 150, 6},
                                                            {96, 118, 5},
                                                            {172, 96, 6},
                                                            {222, 158, 7},
                                                            {140, 162, 5}}};
        const std::array<std::array<float, 5>, 2> lines = {{{24, 84, 150, 66, 2.0f}, {190, 120, 236, 20, 1.5f}}};
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const float px = static_cast<float>(x);
                const float py = static_cast<float>(y);
                float cover = 0.0f;
                for (const auto& d : dots) {
                    const float r = std::hypot(px - d[0], py - d[1]);
                    cover = std::max(cover, std::clamp(d[2] + 0.5f - r, 0.0f, 1.0f));
                }
                for (const auto& l : lines) {
                    const float dx = l[2] - l[0];
                    const float dy = l[3] - l[1];
                    const float s =
                        std::clamp(((px - l[0]) * dx + (py - l[1]) * dy) / (dx * dx + dy * dy), 0.0f, 1.0f);
                    const float r = std::hypot(px - (l[0] + s * dx), py - (l[1] + s * dy));
                    cover = std::max(cover, std::clamp(l[4] + 0.5f - r, 0.0f, 1.0f));
                }
                *image.ptr(x, y) = static_cast<unsigned char>(std::lround(36.0f + 180.0f * cover));
            }
        }
        std::vector<InterestPoint> keypoints;
        for (const auto& d : dots) {
            keypoints.push_back(keypointAt(d[0], d[1], kWidth, kHeight, 0, d[2]));
        }
        for (const auto& l : lines) {
            keypoints.push_back(keypointAt(l[0], l[1], kWidth, kHeight, 0, 2.0));
            keypoints.push_back(keypointAt(l[2], l[3], kWidth, kHeight, 0, 2.0));
        }
        model = planarModel(kWidth, kHeight, keypoints, image);
    }

    Image<unsigned char> image;
    Model2d model;
};

// What the camera adds to one frame: its exposure (grey values times `gain` plus `offset`),
// Gaussian sensor noise of deviation `noise`, a horizontal motion blur over `blur` pixels (1:
// none), and over the left `occluded` share of the target's extent a hand of noise blocks or,
// when `cover` is given, that picture (its pixels at the frame's, repeated).
struct FrameLook {
    float gain = 1.0f;
    float offset = 0.0f;
    float noise = 0.0f;
    int blur = 1;
    float occluded = 0.0f;
    const Image<unsigned char>* cover = nullptr;
};

struct ShotFrame {
    TooN::SE3<float> truth;
    FrameLook look;
};

// The target at the plane point (0, 0, 1), its centre `depth` in front of the camera at image
// position (u, v) (pixels), turned by `tilt` radians about the axis at `tiltDirection` radians
// in the target plane, then by `roll` radians about the optical axis.
inline TooN::SE3<float> shotPose(float u, float v, float depth, float tilt, float tiltDirection, float roll) {
    const CameraModel_<float> camera = trackerCamera();
    const TooN::Vector<3, float> centre =
        TooN::makeVector((u - camera.projCenter[0]) / camera.focalLength[0] * depth,
                         (v - camera.projCenter[1]) / camera.focalLength[1] * depth, depth);
    const TooN::SO3<float> rotation =
        TooN::SO3<float>(TooN::makeVector(0.0f, 0.0f, roll)) *
        TooN::SO3<float>(TooN::makeVector(std::cos(tiltDirection), std::sin(tiltDirection), 0.0f) * tilt);
    return TooN::SE3<float>(rotation, centre - rotation * TooN::makeVector(0.0f, 0.0f, 1.0f));
}

namespace sequence_detail {

// 0 before `from`, 1 after `to`, smooth between.
inline float ease(float i, float from, float to) {
    const float s = std::clamp((i - from) / (to - from), 0.0f, 1.0f);
    return s * s * (3.0f - 2.0f * s);
}

}  // namespace sequence_detail

// A textured target shown the way a user shows one, 135 frames: an approach from 2.6 to 1.6
// units (frames 0-19), a tilt up to 40 degrees about an axis that turns half around (20-44), a
// roll to 45 degrees while the tilt eases to 15 (45-59), a pan of up to 15 pixels a frame with
// motion blur (60-84), a hand over 30 % of the target while it drifts right (85-104), and the
// target leaving the view to the right at 15 pixels a frame (105-134; the last frames show none
// of it). The exposure falls to 0.6 and rises to 1.2 over the first 105 frames; every frame has
// noise of 2.5 grey levels.
inline std::vector<ShotFrame> texturedPath() {
    using sequence_detail::ease;
    constexpr float kPi = 3.14159265f;
    constexpr int kFrames = 135;
    constexpr int kLeaving = 105;
    std::vector<ShotFrame> shots;
    for (int k = 0; k < kFrames; ++k) {
        const float i = static_cast<float>(k);
        const float depth = 2.6f - 1.0f * ease(i, 0.0f, 19.0f);
        const float tilt =
            (10.0f + 30.0f * ease(i, 20.0f, 32.0f) - 25.0f * ease(i, 45.0f, 59.0f)) * kPi / 180.0f;
        const float direction = kPi * ease(i, 20.0f, 44.0f) + 0.3f;
        const float roll = 45.0f * kPi / 180.0f * ease(i, 45.0f, 59.0f);
        float u = 320.0f + 80.0f * ease(i, 85.0f, 104.0f);
        const float v = 240.0f + 25.0f * std::sin(i / 20.0f);
        ShotFrame shot;
        if (k >= 60 && k < 85) {
            // 60 px amplitude over 25 frames: up to 15 px a frame.
            const float phase = 2.0f * kPi * (i - 60.0f) / 25.0f;
            u += 60.0f * std::sin(phase);
            shot.look.blur = std::fabs(std::cos(phase)) > 0.7f ? 5 : 3;
        }
        if (k >= 85 && k < kLeaving) {
            shot.look.occluded = 0.3f;
        }
        if (k >= kLeaving) {
            u += 15.0f * static_cast<float>(k - kLeaving + 1);
        }
        shot.truth = shotPose(u, v, depth, tilt, direction, roll);
        shot.look.gain = 1.0f - 0.4f * ease(i, 0.0f, 52.0f) + 0.6f * ease(i, 52.0f, 105.0f);
        shot.look.noise = 2.5f;
        shots.push_back(shot);
    }
    return shots;
}

// `frames` frames of the dotted board held in front of the camera: at 1.8 to 2.2 units, tilting
// up to 40 degrees about an axis that turns half around, rolling up to 25 degrees and panning,
// with noise of 2 grey levels; in the last 30 frames it leaves the view to the right at 15
// pixels a frame.
inline std::vector<ShotFrame> boardPath(int frames) {
    constexpr float kPi = 3.14159265f;
    std::vector<ShotFrame> shots;
    for (int k = 0; k < frames; ++k) {
        const float t = static_cast<float>(k) / static_cast<float>(frames);
        const float depth = 2.0f + 0.2f * std::sin(2.0f * kPi * t);
        const float tilt = 40.0f * kPi / 180.0f * std::pow(std::sin(kPi * t), 2.0f);
        const float direction = kPi * t;
        const float roll = 25.0f * kPi / 180.0f * std::sin(kPi * t);
        float u = 320.0f + 30.0f * std::sin(2.0f * kPi * t);
        const float v = 240.0f + 20.0f * std::sin(2.0f * kPi * t + 0.5f);
        if (k >= frames - 30) {
            u += 15.0f * static_cast<float>(k - (frames - 30));
        }
        ShotFrame shot;
        shot.truth = shotPose(u, v, depth, tilt, direction, roll);
        shot.look.noise = 2.0f;
        shots.push_back(shot);
    }
    return shots;
}

// Renders a target over a background and measures poses against the truth.
class SequenceRenderer {
public:
    // `background` is scaled to the camera's size; an empty one is a flat grey.
    SequenceRenderer(const Image<unsigned char>& target, const Image<unsigned char>& background)
        : _target(target), _camera(trackerCamera()) {
        _background = Image<unsigned char>(_camera.cameraWidth, _camera.cameraHeight, nullptr, FrameColorSpace::Grey);
        if (background.width > 0) {
            Image<unsigned char>::scaleImage(background, _background, _camera.cameraWidth, _camera.cameraHeight);
        } else {
            std::fill(_background.data, _background.data + _background.stride * _background.height,
                      static_cast<unsigned char>(96));
        }
    }

    const CameraModel_<float>& camera() const { return _camera; }

    // Target pixels to frame pixels at `pose`.
    PatchTracker::Matrix3 toFrame(const TooN::SE3<float>& pose) const {
        return PatchTracker::targetToFrameHomography(_camera, pose, _target.width, _target.height);
    }

    std::array<PlanarPoint, 4> corners(const TooN::SE3<float>& pose) const {
        const PatchTracker::Matrix3 H = toFrame(pose);
        const float w = static_cast<float>(_target.width);
        const float h = static_cast<float>(_target.height);
        std::array<PlanarPoint, 4> out;
        const std::array<PlanarPoint, 4> in = {TooN::makeVector(0.0f, 0.0f), TooN::makeVector(w, 0.0f),
                                               TooN::makeVector(w, h), TooN::makeVector(0.0f, h)};
        for (std::size_t k = 0; k < 4; ++k) {
            transformPoint(H, in[k], out[k]);
        }
        return out;
    }

    // The farthest a target corner at `estimate` lies from its place at `truth`, in pixels.
    float cornerError(const TooN::SE3<float>& estimate, const TooN::SE3<float>& truth) const {
        const std::array<PlanarPoint, 4> a = corners(estimate);
        const std::array<PlanarPoint, 4> b = corners(truth);
        float worst = 0.0f;
        for (std::size_t k = 0; k < 4; ++k) {
            const PlanarPoint d = a[k] - b[k];
            worst = std::max(worst, std::sqrt(d * d));
        }
        return std::isfinite(worst) ? worst : 1e9f;
    }

    // The farthest that a target corner lying in the image at `truth` lies at `estimate`, in
    // pixels: what a user sees of the overlay. Not a number when no corner lies in the image.
    float visibleCornerError(const TooN::SE3<float>& estimate, const TooN::SE3<float>& truth) const {
        const std::array<PlanarPoint, 4> a = corners(estimate);
        const std::array<PlanarPoint, 4> b = corners(truth);
        float worst = std::numeric_limits<float>::quiet_NaN();
        for (std::size_t k = 0; k < 4; ++k) {
            if (!inView(b[k])) {
                continue;
            }
            const PlanarPoint d = a[k] - b[k];
            const float distance = std::sqrt(d * d);
            worst = std::isnan(worst) ? distance : std::max(worst, distance);
        }
        return std::isfinite(worst) || std::isnan(worst) ? worst : 1e9f;
    }

    // Whether all four corners, or any of them, lie in the image.
    bool wholeInView(const TooN::SE3<float>& pose) const { return cornersInView(pose) == 4; }
    bool partlyInView(const TooN::SE3<float>& pose) const { return cornersInView(pose) > 0; }

    // The frame of the shot, prepared as the engine prepares frames.
    KeyFrame frame(const ShotFrame& shot, std::uint32_t seed) const { return preparedFrame(image(shot, seed)); }

    // The camera image of the shot: the target sampled over 2 x 2 points of each pixel it
    // covers, then the look.
    Image<unsigned char> image(const ShotFrame& shot, std::uint32_t seed) const {
        Image<unsigned char> frame(_background.width, _background.height, _background.data, FrameColorSpace::Grey);
        const PatchTracker::Matrix3 toTarget = invertMatrix(toFrame(shot.truth));
        const std::array<PlanarPoint, 4> quad = corners(shot.truth);
        float left = 1e9f;
        float right = -1e9f;
        float top = 1e9f;
        float bottom = -1e9f;
        for (const PlanarPoint& c : quad) {
            left = std::min(left, c[0]);
            right = std::max(right, c[0]);
            top = std::min(top, c[1]);
            bottom = std::max(bottom, c[1]);
        }
        const int x0 = std::clamp(static_cast<int>(std::floor(left)) - 1, 0, frame.width);
        const int x1 = std::clamp(static_cast<int>(std::ceil(right)) + 1, 0, frame.width);
        const int y0 = std::clamp(static_cast<int>(std::floor(top)) - 1, 0, frame.height);
        const int y1 = std::clamp(static_cast<int>(std::ceil(bottom)) + 1, 0, frame.height);
        // Homogeneous target positions, stepped along the row; sub-sample s at (x - 0.25 + 0.5 (s & 1),
        // y - 0.25 + 0.5 (s >> 1)). Plain floats: the vector class's operators stay calls into their
        // unoptimised copies in a sanitizer build (the linker keeps one copy of each), which made
        // this loop most of the sequence tests' run.
        const float dx[3] = {toTarget(0, 0), toTarget(1, 0), toTarget(2, 0)};
        const float dy[3] = {toTarget(0, 1), toTarget(1, 1), toTarget(2, 1)};
        const float origin[3] = {toTarget(0, 2), toTarget(1, 2), toTarget(2, 2)};
        for (int y = y0; y < y1; ++y) {
            float q[4][3];
            for (int s = 0; s < 4; ++s) {
                const float px = static_cast<float>(x0) - 0.25f + 0.5f * static_cast<float>(s & 1);
                const float py = static_cast<float>(y) - 0.25f + 0.5f * static_cast<float>(s >> 1);
                for (int k = 0; k < 3; ++k) {
                    q[s][k] = dx[k] * px + dy[k] * py + origin[k];
                }
            }
            unsigned char* out = frame.ptr(0, y);
            for (int x = x0; x < x1; ++x) {
                float sum = 0.0f;
                const float behind = static_cast<float>(out[x]);
                for (float* h : q) {
                    const float value = h[2] > 0.0f ? targetValue(h[0] / h[2], h[1] / h[2]) : -1.0f;
                    sum += value >= 0.0f ? value : behind;
                    for (int k = 0; k < 3; ++k) {
                        h[k] += dx[k];
                    }
                }
                out[x] = static_cast<unsigned char>(std::lround(sum * 0.25f));
            }
        }
        applyLook(frame, shot.look, left, right, top, bottom, seed);
        return frame;
    }

private:
    bool inView(const PlanarPoint& c) const {
        return c[0] >= 0.0f && c[1] >= 0.0f && c[0] <= static_cast<float>(_camera.cameraWidth) &&
               c[1] <= static_cast<float>(_camera.cameraHeight);
    }

    int cornersInView(const TooN::SE3<float>& pose) const {
        int inside = 0;
        for (const PlanarPoint& c : corners(pose)) {
            inside += inView(c) ? 1 : 0;
        }
        return inside;
    }

    // The target bilinearly at target position (x, y), whose pixel centres lie at whole
    // positions (pixel i covers i - 0.5 to i + 0.5); -1 off the target.
    float targetValue(float x, float y) const {
        const float w = static_cast<float>(_target.width);
        const float h = static_cast<float>(_target.height);
        if (!(x >= -0.5f && y >= -0.5f && x < w - 0.5f && y < h - 0.5f)) {
            return -1.0f;
        }
        const float cu = std::clamp(x, 0.0f, w - 1.0f);
        const float cv = std::clamp(y, 0.0f, h - 1.0f);
        const int i = std::min(static_cast<int>(cu), _target.width - 2);
        const int j = std::min(static_cast<int>(cv), _target.height - 2);
        const float a = cu - static_cast<float>(i);
        const float b = cv - static_cast<float>(j);
        // The layer's pixel addressing, here without its virtual call per sample.
        const std::ptrdiff_t next = _target.channels;
        const unsigned char* upper =
            _target.data + next * (static_cast<std::ptrdiff_t>(i) + static_cast<std::ptrdiff_t>(j) * _target.stride);
        const unsigned char* lower = upper + next * _target.stride;
        const auto p = [](const unsigned char* at) { return static_cast<float>(*at); };
        return (p(upper) * (1.0f - a) + p(upper + next) * a) * (1.0f - b) +
               (p(lower) * (1.0f - a) + p(lower + next) * a) * b;
    }

    static void applyLook(Image<unsigned char>& frame, const FrameLook& look, float left, float right, float top,
                          float bottom, std::uint32_t seed) {
        // Noise of the given deviation, the sum of two uniform values (a triangle close enough
        // to a bell) from a hash of the pixel and the seed.
        const auto noise = [seed](int x, int y) {
            std::uint32_t h = static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u ^
                              seed * 83492791u;
            h ^= h >> 15;
            h *= 2246822519u;
            h ^= h >> 13;
            const float a = static_cast<float>(h & 0xffffu) / 65536.0f;
            const float b = static_cast<float>(h >> 16) / 65536.0f;
            return (a + b - 1.0f) * 2.4494897f;
        };
        if (look.occluded > 0.0f) {
            // A hand of coarse blocks over the left of the target's extent.
            const int x0 = std::max(static_cast<int>(left), 0);
            const int x1 = std::min(static_cast<int>(left + look.occluded * (right - left)), frame.width);
            const int y0 = std::max(static_cast<int>(top) - 10, 0);
            const int y1 = std::min(static_cast<int>(bottom) + 10, frame.height);
            for (int y = y0; y < y1; ++y) {
                for (int x = x0; x < x1; ++x) {
                    if (look.cover != nullptr) {
                        *frame.ptr(x, y) = *look.cover->ptr(x % look.cover->width, y % look.cover->height);
                        continue;
                    }
                    const std::uint32_t block = static_cast<std::uint32_t>((x / 6) * 7919 + (y / 6) * 104729) ^ seed;
                    *frame.ptr(x, y) = static_cast<unsigned char>(150 + (block * 2654435761u >> 26));
                }
            }
        }
        std::vector<float> row(static_cast<std::size_t>(frame.width));
        for (int y = 0; y < frame.height; ++y) {
            unsigned char* pixels = frame.ptr(0, y);
            for (int x = 0; x < frame.width; ++x) {
                float sum = 0.0f;
                for (int k = 0; k < look.blur; ++k) {
                    sum += static_cast<float>(pixels[std::clamp(x + k - look.blur / 2, 0, frame.width - 1)]);
                }
                row[static_cast<std::size_t>(x)] = sum / static_cast<float>(look.blur);
            }
            for (int x = 0; x < frame.width; ++x) {
                const float value = row[static_cast<std::size_t>(x)] * look.gain + look.offset + look.noise * noise(x, y);
                pixels[x] = static_cast<unsigned char>(std::clamp(static_cast<int>(value + 0.5f), 0, 255));
            }
        }
    }

    Image<unsigned char> _target;
    Image<unsigned char> _background;
    CameraModel_<float> _camera;
};

// The tracker's results over a sequence, per frame: whether it reported the target tracked, the
// error of its reported pose at the corners in view (visibleCornerError), and whether the whole
// target, or any corner of it, was in view.
struct SequenceResult {
    std::vector<bool> tracked;
    std::vector<float> error;
    std::vector<bool> whole;
    std::vector<bool> partly;
};

// Runs a patch tracker started at the first frame's true pose over `shots`. With
// `restartWhenLost`, a tracker that reported the target lost is started again at the true pose
// of the next frame that shows the whole target, as recognition would find it again; without,
// it stays lost.
inline SequenceResult runSequence(const SequenceRenderer& renderer, const Model2d& model,
                                  const std::vector<ShotFrame>& shots, bool restartWhenLost) {
    SequenceResult result;
    const std::unique_ptr<PatchTracker> tracker = makePatchTracker(ImageTrackerConfiguration(false, false));
    startTracking(*tracker, model, shots.front().truth);
    bool active = true;
    MultiFrame frames;
    frames.keyFrames.push_back(KeyFrame());
    for (std::size_t i = 0; i < shots.size(); ++i) {
        const bool whole = renderer.wholeInView(shots[i].truth);
        if (!active && restartWhenLost && whole) {
            startTracking(*tracker, model, shots[i].truth);
            active = true;
        }
        frames.keyFrames.front() = renderer.frame(shots[i], static_cast<std::uint32_t>(i) + 1u);
        active = active && tracker->run(frames);
        result.tracked.push_back(active);
        result.error.push_back(renderer.visibleCornerError(tracker->pose, shots[i].truth));
        result.whole.push_back(whole);
        result.partly.push_back(renderer.partlyInView(shots[i].truth));
    }
    return result;
}

// The value at `share` (0 to 1) of the sorted values; 0 for none.
inline float quantile(std::vector<float> values, float share) {
    if (values.empty()) {
        return 0.0f;
    }
    std::sort(values.begin(), values.end());
    const std::size_t k = std::min(values.size() - 1, static_cast<std::size_t>(share * static_cast<float>(values.size())));
    return values[k];
}

}  // namespace keldra::test
