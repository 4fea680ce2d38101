#pragma once

// The floor-and-box walk of the instant-tracking end-to-end tests, as an app makes it: opencv-doc's
// graf1.png tiling the floor and box.png on a box, the tracker asked to track on frame 5 with
// plane detection on, the touch grid turned into points of the map on the last frame, the map
// saved. A walk is the same path over more or fewer frames (a slower or faster walk), with the
// engine's random draws from a seed.

#include "common/math/Matrix4.h"
#include "sdk/tracking/InstantTracker.h"
#include "tests/scene/CameraPaths.h"
#include "tests/scene/GreyImage.h"
#include "tests/scene/InstantTrackingRun.h"
#include "tests/scene/SceneRenderer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <Eigen/Core>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ovrix::test {

inline const std::string kFloorPictures = "/usr/share/doc/opencv-doc/examples/data/";
constexpr int kRequestAt = 5;

inline bool floorPicturesInstalled() {
    return std::filesystem::exists(kFloorPictures + "graf1.png") && std::filesystem::exists(kFloorPictures + "box.png");
}

// Where the camera stands in the target's model coordinates, from the target's model-view
// matrix (OpenGL camera from model).
inline Eigen::Vector3d cameraCentre(const sdk::Matrix4& modelView) {
    Eigen::Matrix3d r;
    Eigen::Vector3d t;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            r(i, j) = modelView(i, j);
        }
        t(i) = modelView(i, 3);
    }
    return -r.transpose() * t;
}

// The camera centre reported per frame of a path of `frames` frames (tracked frames only).
inline std::map<int, Eigen::Vector3d> trackedCentres(const std::vector<InstantEventRecorder::Event>& events,
                                                     int frames) {
    std::map<int, Eigen::Vector3d> centres;
    for (const auto& e : events) {
        if ((e.kind == InstantEventRecorder::Kind::Started || e.kind == InstantEventRecorder::Kind::Tracked) &&
            e.tick >= 0 && e.tick < frames) {
            centres[e.tick] = cameraCentre(e.modelView);
        }
    }
    return centres;
}

// A screen point the app asked to convert, and the answer.
struct Touch {
    int u = 0;
    int v = 0;
    bool answered = false;
    bool found = false;
    Eigen::Vector3d model = Eigen::Vector3d::Zero();
};

// The box's top in the scene (CameraPaths.h: 0.5 units wide, 0.35 high, at (0, 2)).
constexpr std::size_t kBoxTop = 5;

// Where a point of the target's model lies in the world, through the model-view matrix of a
// frame (OpenGL camera from model) and that frame's true pose.
inline Eigen::Vector3d worldPoint(const Pose& truth, const sdk::Matrix4& modelView, const Eigen::Vector3d& model) {
    Eigen::Vector4d camera = Eigen::Vector4d::Zero();
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            camera(i) += modelView(i, j) * (j < 3 ? model(j) : 1.0);
        }
    }
    // OpenGL's camera looks along -z with y up; the scene's along z with y down.
    const Vec3 seen{camera(0), -camera(1), -camera(2)};
    const Vec3 world = truth.rotation.transposed() * (seen - truth.translation);
    return {world.x, world.y, world.z};
}

// Asks the tracker to convert every touch and ticks on `shot` until all are answered (at most
// five ticks); the model-view matrix of the last tick in `modelView`.
inline void convertTouches(InstantTrackingRun& run, std::vector<Touch>& touches, int& tick, const Shot& shot,
                           sdk::Matrix4& modelView) {
    for (Touch& touch : touches) {
        run.tracker().convertScreenCoordinate(
            {static_cast<float>(touch.u), static_cast<float>(touch.v)},
            [&touch](bool found, sdk::Point3D<float> point) {
                touch.answered = true;
                touch.found = found;
                touch.model = Eigen::Vector3d(point.x, point.y, point.z);
            });
    }
    const auto answered = [&touches] {
        return std::all_of(touches.begin(), touches.end(), [](const Touch& t) { return t.answered; });
    };
    for (int k = 0; k < 5 && !answered(); ++k) {
        run.step(tick++, shot);
    }
    const std::vector<InstantEventRecorder::Event> events = run.recorder().events();
    for (auto e = events.rbegin(); e != events.rend(); ++e) {
        if (e->kind == InstantEventRecorder::Kind::Tracked) {
            modelView = e->modelView;
            break;
        }
    }
}

// The touches of the tests: every 20 pixels across the image, and every 10 pixels over the box's
// top seen from `pose`.
inline std::vector<Touch> touchGrid(const std::vector<Surface>& surfaces, const PinholeCamera& camera,
                                    const Pose& pose) {
    std::vector<Touch> touches;
    for (int v = 20; v < camera.height; v += 20) {
        for (int u = 20; u < camera.width; u += 20) {
            touches.push_back(Touch{u, v});
        }
    }
    for (int v = 5; v < camera.height; v += 10) {
        for (int u = 5; u < camera.width; u += 10) {
            Vec3 seen;
            if (seenSurface(surfaces, camera, pose, u, v, seen) == static_cast<int>(kBoxTop)) {
                touches.push_back(Touch{u, v});
            }
        }
    }
    return touches;
}

// Whether every pixel within `margin` of (u, v) shows surface `index` from `pose`: a touch
// inside the surface's outline, not on its edge.
inline bool wellInside(const std::vector<Surface>& surfaces, const PinholeCamera& camera, const Pose& pose, int u,
                       int v, int index, int margin) {
    for (int dv = -margin; dv <= margin; dv += margin) {
        for (int du = -margin; du <= margin; du += margin) {
            Vec3 seen;
            if (seenSurface(surfaces, camera, pose, u + du, v + dv, seen) != index) {
                return false;
            }
        }
    }
    return true;
}

// How far `p` lies from a rectangular surface (its right and down edges at right angles).
inline double distanceToSurface(const Surface& surface, const Eigen::Vector3d& p) {
    const Vec3 offset = Vec3{p.x(), p.y(), p.z()} - surface.origin;
    const double across = std::clamp(offset.dot(surface.right) / surface.right.dot(surface.right), 0.0, 1.0);
    const double down = std::clamp(offset.dot(surface.down) / surface.down.dot(surface.down), 0.0, 1.0);
    return (surface.origin + surface.right * across + surface.down * down - Vec3{p.x(), p.y(), p.z()}).norm();
}

// A walk of the floor-and-box path and what an app got from it.
struct FloorWalk {
    std::vector<Shot> shots;
    std::vector<InstantEventRecorder::Event> events;
    std::vector<Surface> surfaces;
    PinholeCamera camera;
    // Screen points converted on the last frame, and the model-view matrix of the tick that
    // answered them.
    std::vector<Touch> touches;
    sdk::Matrix4 touchModelView;
    std::string savedMap;
    std::string failure;
};

// What the converted touches on one kind of surface came to: how many were asked and answered,
// the largest distance of an answer from the rendered point under its touch and from the
// touched surface.
struct TouchOutcome {
    int asked = 0;
    int answered = 0;
    double worst = 0.0;
    double offSurface = 0.0;
    // Answers at the floor's height, for touches that are not on the floor.
    int onTheFloor = 0;
};

// Floor touches from this image row down (the floor nearer the camera than the box), and this
// many pixels in from the image's left and right edges: where the map's floor lies about the
// camera (its points there seen most often and from the widest angles).
constexpr int kNearFloorRow = 260;
constexpr int kNearFloorSides = 64;

// The touches of `walk` that show `surface` (an index into its surfaces) on its last frame, from
// image row `fromRow` down, `sides` pixels in from the image's left and right edges and at least
// `margin` pixels inside the surface's outline, and what they came to.
inline TouchOutcome touchOutcome(const std::vector<Touch>& touches, const sdk::Matrix4& modelView,
                                 const FloorWalk& walk, int surface, int fromRow, int sides, int margin) {
    const Pose& pose = walk.shots.back().pose;
    TouchOutcome outcome;
    for (const Touch& touch : touches) {
        Vec3 seen;
        if (touch.v < fromRow || touch.u < sides || touch.u >= walk.camera.width - sides ||
            seenSurface(walk.surfaces, walk.camera, pose, touch.u, touch.v, seen) != surface ||
            !wellInside(walk.surfaces, walk.camera, pose, touch.u, touch.v, surface, margin)) {
            continue;
        }
        ++outcome.asked;
        if (!touch.found) {
            continue;
        }
        ++outcome.answered;
        const Eigen::Vector3d world = worldPoint(pose, modelView, touch.model);
        outcome.worst = std::max(outcome.worst, (world - Eigen::Vector3d(seen.x, seen.y, seen.z)).norm());
        outcome.offSurface = std::max(
            outcome.offSurface, distanceToSurface(walk.surfaces[static_cast<std::size_t>(surface)], world));
        if (surface != 0 && world.z() < 0.1) {
            ++outcome.onTheFloor;
        }
    }
    return outcome;
}

// Touches on the floor nearer than the box land on the rendered floor: nine in ten answered,
// every answer within `within` (2 cm unless a walk's tracking is known to drift further) of the
// point under its touch.
inline void expectFloorTouchesOnTheFloor(const FloorWalk& walk, double within = 0.02) {
    const TouchOutcome floor =
        touchOutcome(walk.touches, walk.touchModelView, walk, 0, kNearFloorRow, kNearFloorSides, 30);
    ASSERT_GE(floor.asked, 200);
    EXPECT_GE(floor.answered, floor.asked * 9 / 10) << "of " << floor.asked;
    EXPECT_LE(floor.worst, within);
}

// A touch on the box's top meets the box or is refused; the floor plane behind the box, which
// runs on under it, is never the answer. An answer lies on the top within 5 cm; along the ray
// from the camera, which meets the top at a grazing angle, it may lie farther from the point
// under the touch. A third of the touches are answered.
inline void expectBoxTopTouchesOnTheBox(const FloorWalk& walk) {
    const TouchOutcome top =
        touchOutcome(walk.touches, walk.touchModelView, walk, static_cast<int>(kBoxTop), 0, 0, 10);
    ASSERT_GE(top.asked, 15);
    EXPECT_EQ(top.onTheFloor, 0);
    EXPECT_LE(top.offSurface, 0.05);
    EXPECT_LE(top.worst, 0.2);
    EXPECT_GE(top.answered, top.asked / 3) << "of " << top.asked;
}

// The walk of `frames` frames with engine seed `seed`, made once per process by whichever test
// asks first: its outcome depends on its frames and seed only, and a walk of a few hundred frames
// is worth sharing. Needs floorPicturesInstalled(); a walk that could not start or save says why
// in `failure`.
inline const FloorWalk& floorWalk(int frames, std::uint32_t seed) {
    struct Walks {
        TempDir directory;
        GreyImage floor = loadGreyImage(kFloorPictures + "graf1.png");
        GreyImage box = loadGreyImage(kFloorPictures + "box.png");
        std::map<std::pair<int, std::uint32_t>, std::unique_ptr<FloorWalk>> made;
    };
    static Walks walks;
    std::unique_ptr<FloorWalk>& walk = walks.made[{frames, seed}];
    if (walk) {
        return *walk;
    }
    walk = std::make_unique<FloorWalk>();
    const std::string name = "walk-" + std::to_string(frames) + "-" + std::to_string(seed);
    walk->shots = floorSequence(frames);
    InstantTrackingRun::Setup setup;
    setup.workDirectory = walks.directory.file(name);
    setup.floor = walks.floor;
    setup.box = walks.box;
    setup.planeDetection = true;
    setup.seed = seed;
    InstantTrackingRun run(setup);
    if (!run.start(walk->failure)) {
        return *walk;
    }
    for (int k = 0; k < frames; ++k) {
        if (k == kRequestAt) {
            run.requestTracking();
        }
        run.step(k, walk->shots[static_cast<std::size_t>(k)]);
    }
    walk->surfaces = run.surfaces();
    walk->camera = run.camera();
    int tick = frames;
    walk->touches = touchGrid(walk->surfaces, walk->camera, walk->shots.back().pose);
    convertTouches(run, walk->touches, tick, walk->shots.back(), walk->touchModelView);
    const std::string path = walks.directory.file(name + ".oxo");
    if (run.save(path, tick, walk->shots.back(), walk->failure)) {
        walk->savedMap = path;
    }
    walk->events = run.recorder().events();
    return *walk;
}

}  // namespace ovrix::test
