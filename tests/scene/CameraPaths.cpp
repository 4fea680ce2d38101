/*
 * Builds the test scenes and, frame by frame, the camera poses that move through them.
 * pictureSurface and floorWithBox lay out textured surfaces in world space; these keep a pointer
 * to the GreyImage passed in, so each texture must outlive its surfaces. The picture sequences
 * place the picture's centre at a chosen pixel and depth through pictureShot, with ease and ramp
 * shaping each quantity over a span of frames. floorSequence instead aims each camera through
 * Pose::lookingAt.
 */
#include "tests/scene/CameraPaths.h"

#include <algorithm>
#include <cmath>

namespace ovrix::test {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Degrees to radians: 180 gives kPi.
double degrees(double value) { return value * kPi / 180.0; }

// 0 before `from`, 1 after `to`, smooth between.
double ease(double i, double from, double to) {
    // `to` must differ from `from`. For example, ease(57, 40, 74) gives s = 0.5, and the
    // smoothstep 0.25 · 2 is 0.5; its slope is zero at both ends, so speeds start and stop gently.
    const double s = std::clamp((i - from) / (to - from), 0.0, 1.0);
    return s * s * (3.0 - 2.0 * s);
}

// Linear from 0 at `from` to 1 at `to`, clamped.
double ramp(double i, double from, double to) { return std::clamp((i - from) / (to - from), 0.0, 1.0); }

}  // namespace

Surface pictureSurface(const GreyImage& target) {
    // For a 640 x 480 target, w = 1 and h = 0.75, so the origin is (-0.5, -0.375, 0) and the
    // picture spans one unit across.
    const double longer = std::max(target.width, target.height);
    const double w = target.width / longer;
    const double h = target.height / longer;
    Surface surface;
    surface.origin = {-0.5 * w, -0.5 * h, 0.0};
    surface.right = {w, 0.0, 0.0};
    surface.down = {0.0, h, 0.0};
    // The surface borrows the image; nothing is copied.
    surface.texture = &target;
    return surface;
}

Pose pictureShot(const PinholeCamera& camera, double u, double v, double depth, double tilt, double direction,
                 double roll) {
    // Back-projects pixel (u, v) through the pinhole to the given depth. With u = cx and v = cy
    // the centre lies on the optical axis at (0, 0, depth).
    const Vec3 centre{(u - camera.cx) / camera.fx * depth, (v - camera.cy) / camera.fy * depth, depth};
    Pose pose;
    // The tilt axis (cos direction, sin direction, 0) lies in the picture's plane, and the roll is
    // about z, the optical axis. The roll factor sits to the left of the tilt factor.
    pose.rotation = Rotation::about({0.0, 0.0, 1.0}, roll) *
                    Rotation::about({std::cos(direction), std::sin(direction), 0.0}, tilt);
    // Placing the picture's centre at `centre` is what puts it at (u, v) in the image.
    pose.translation = centre;
    return pose;
}

std::vector<Shot> pictureSequence(const PinholeCamera& camera) {
    constexpr int kFrames = 300;
    std::vector<Shot> shots;
    shots.reserve(kFrames);
    for (int k = 0; k < kFrames; ++k) {
        const double i = k;
        // Frames 0–40 carry u from -140 to 320, which is 460 / 40 = 11.5 pixels a frame.
        double u = -140.0 + 460.0 * ramp(i, 0.0, 40.0);
        // A ±15 pixel vertical sway with a period of 2π·30, about 188 frames.
        const double v = 240.0 + 15.0 * std::sin(i / 30.0);
        // Approaches from 2.5 to 1.8 units over frames 40–74.
        const double depth = 2.5 - 0.7 * ease(i, 40.0, 74.0);
        // Tilt reaches 35 degrees by frame 99, then the second term takes 20 off it during frames
        // 130–144, leaving 15. Roll likewise ends at 30 − 20 = 10.
        const double tilt = degrees(35.0 * ease(i, 75.0, 99.0) - 20.0 * ease(i, 130.0, 144.0));
        const double roll = degrees(30.0 * ease(i, 100.0, 129.0) - 20.0 * ease(i, 130.0, 144.0));
        // Exactly one sine period over the 40 frames with amplitude 70, so the fastest step is 70
        // · 2π / 40 ≈ 11 pixels a frame.
        if (k >= 145 && k < 185) {
            u += 70.0 * std::sin(2.0 * kPi * (i - 145.0) / 40.0);
        }
        // Out to the right at 12 pixels a frame, 20 frames away, back at the same speed.
        u += 492.0 * ramp(i, 185.0, 226.0) - 492.0 * ramp(i, 246.0, 287.0);
        Shot shot;
        // The tilt axis direction is fixed at 0.3 radians for the whole run.
        shot.pose = pictureShot(camera, u, v, depth, tilt, 0.3, roll);
        // Gain swings between 0.85 and 1.15 and the offset between -5 and 5, on different periods
        // so the two drift apart.
        shot.look.gain = static_cast<float>(1.0 + 0.15 * std::sin(i / 25.0));
        shot.look.offset = static_cast<float>(5.0 * std::sin(i / 40.0));
        shot.look.noise = 2.0f;
        shots.push_back(shot);
    }
    return shots;
}

std::vector<Shot> pictureLeavingAndReturning(const PinholeCamera& camera, double speed) {
    constexpr double kDepth = 2.5;
    constexpr int kStill = 8;
    constexpr int kAway = 4;
    constexpr int kHold = 12;
    // The picture's half width in the image, as its longer side is one unit.
    const double half = 0.5 * camera.fx / kDepth;
    // Whole in view with a 16 pixel margin. For fx = 500 and width 640, half = 100, so near = 524
    // and gone = 640 + 125 = 765.
    const double near = camera.width - half - 16.0;
    const double gone = camera.width + 1.25 * half;
    // Rounded up so the last step reaches or passes `gone`. At speed 12: ceil(241 / 12) = 21
    // steps.
    const int moving = static_cast<int>(std::ceil((gone - near) / speed));
    std::vector<Shot> shots;
    // Every frame shares v = cy + 10, a 20 degree tilt about direction 0.4 and a 5 degree roll;
    // only u changes.
    const auto add = [&](double u) {
        Shot shot;
        shot.pose = pictureShot(camera, u, camera.cy + 10.0, kDepth, degrees(20.0), 0.4, degrees(5.0));
        shot.look.noise = 2.0f;
        shots.push_back(shot);
    };
    // Frame count is 8 + moving + 4 + moving + 12, which is 66 in the example above.
    for (int k = 0; k < kStill; ++k) {
        add(near);
    }
    for (int k = 1; k <= moving; ++k) {
        add(near + speed * k);
    }
    for (int k = 0; k < kAway; ++k) {
        add(gone);
    }
    for (int k = 1; k <= moving; ++k) {
        add(gone - speed * k);
    }
    for (int k = 0; k < kHold; ++k) {
        add(near);
    }
    return shots;
}

std::vector<Shot> pictureShownAndLookedAwayFrom(const PinholeCamera& camera, double speed) {
    constexpr double kStart = 300.0;
    constexpr double kFar = 2.2;
    constexpr double kNear = 1.8;
    std::vector<Shot> shots;
    const auto add = [&](double u, double depth, double tilt, double roll) {
        Shot shot;
        shot.pose = pictureShot(camera, u, camera.cy, depth, degrees(tilt), 0.3, degrees(roll));
        shot.look.noise = 2.0f;
        shots.push_back(shot);
    };
    // Over these 42 frames, depth eases from 2.2 to 1.8, tilt to 25 then 15, and roll to 20 then
    // 10. The last frame thus matches the pose used by the sideways moves below.
    for (int k = 0; k < 42; ++k) {
        const double i = k;
        add(kStart, kFar - (kFar - kNear) * ease(i, 4.0, 15.0), 25.0 * ease(i, 16.0, 25.0) - 10.0 * ease(i, 36.0, 41.0),
            20.0 * ease(i, 26.0, 35.0) - 10.0 * ease(i, 36.0, 41.0));
    }
    // Gone once its nearest corner is past the right edge: its diagonal is at most 1.3 of its
    // longer side, which is one unit.
    const double gone = camera.width + 0.65 * camera.fx / kNear + speed;
    // For width 640, fx = 500 and speed 12: gone = 640 + 180.6 + 12 ≈ 832.6, and ceil(532.6 / 12)
    // = 45 steps.
    const int moving = static_cast<int>(std::ceil((gone - kStart) / speed));
    for (int k = 1; k <= moving; ++k) {
        add(kStart + speed * k, kNear, 15.0, 10.0);
    }
    for (int k = 0; k < 4; ++k) {
        // Holds at the last position reached, not at `gone`, so there is no jump.
        add(kStart + speed * moving, kNear, 15.0, 10.0);
    }
    // Retraces the outbound positions in reverse and ends at k = 0, exactly kStart, so the final
    // hold continues without a jump.
    for (int k = moving - 1; k >= 0; --k) {
        add(kStart + speed * k, kNear, 15.0, 10.0);
    }
    for (int k = 0; k < 5; ++k) {
        add(kStart, kNear, 15.0, 10.0);
    }
    return shots;
}

std::vector<Surface> floorWithBox(const GreyImage& floorTexture, const GreyImage& boxTexture) {
    std::vector<Surface> surfaces;
    // The floor: 40 x 40 units around the origin, a tile 2.4 x 1.92 units.
    Surface floor;
    // Texture x runs along world +x and texture y along world -y.
    floor.origin = {-20.0, 20.0, 0.0};
    floor.right = {40.0, 0.0, 0.0};
    floor.down = {0.0, -40.0, 0.0};
    floor.texture = &floorTexture;
    // About 16.7 tiles across and 20.8 down.
    floor.repeatsAcross = 40.0 / 2.4;
    floor.repeatsDown = 40.0 / 1.92;
    surfaces.push_back(floor);
    // The box's sides, seen from outside only, and its top; texture y down the sides.
    constexpr double kHalf = 0.25;
    constexpr double kHeight = 0.35;
    const Vec3 centre{0.0, 2.0, 0.0};
    const Vec3 up{0.0, 0.0, kHeight};
    // The corners go anticlockwise when seen from above (+z).
    const Vec3 corners[4] = {centre + Vec3{-kHalf, -kHalf, 0.0}, centre + Vec3{kHalf, -kHalf, 0.0},
                             centre + Vec3{kHalf, kHalf, 0.0}, centre + Vec3{-kHalf, kHalf, 0.0}};
    for (int k = 0; k < 4; ++k) {
        const Vec3& a = corners[k];
        const Vec3& b = corners[(k + 1) % 4];
        Surface side;
        // Each side starts at the top of corner `a` and runs along the edge to the next corner.
        // Because all four follow the corner order, they wind the same way around the box, which
        // matters for oneSided.
        side.origin = a + up;
        side.right = b - a;
        side.down = up * -1.0;
        side.texture = &boxTexture;
        side.oneSided = true;
        surfaces.push_back(side);
    }
    Surface top;
    // The top takes the floor's texture layout: x along +x from corner 3, y along -y towards
    // corner 0.
    top.origin = corners[3] + up;
    top.right = corners[2] - corners[3];
    top.down = corners[0] - corners[3];
    top.texture = &boxTexture;
    top.oneSided = true;
    surfaces.push_back(top);
    return surfaces;
}

std::vector<Shot> floorSequence(int frames, double startOffset) {
    std::vector<Shot> shots;
    shots.reserve(static_cast<std::size_t>(frames));
    for (int k = 0; k < frames; ++k) {
        // s runs from 0 to 1. The max keeps a single frame at s = 0 instead of dividing by zero.
        const double s = static_cast<double>(k) / std::max(frames - 1, 1);
        // x sweeps from startOffset − 0.3 to startOffset + 0.3. y goes from -0.2 to 0.2, starting
        // only after a tenth of the run. Height stays at 1.1.
        const Vec3 eye{startOffset - 0.3 + 0.6 * ease(s, 0.0, 1.0), -0.2 + 0.4 * ease(s, 0.1, 1.0), 1.1};
        // 40 degrees down, looking along +y, with a slight turn towards the box.
        const Vec3 ahead = eye + Vec3{-0.15 * eye.x, std::cos(degrees(40.0)), -std::sin(degrees(40.0))};
        Shot shot;
        // World +z serves as the up direction.
        shot.pose = Pose::lookingAt(eye, ahead, {0.0, 0.0, 1.0});
        shot.look.noise = 2.0f;
        shots.push_back(shot);
    }
    return shots;
}

}  // namespace ovrix::test
