#pragma once

// The floor with a box on it of the end-to-end runs (tests/scene: opencv-doc's graf1.png tiled
// over the plane z = 0, box.png on the sides and top of a box 0.5 units wide and 0.35 high at
// (0, 2)), rendered for a 640 x 480 camera of f = 500 and prepared as the engine prepares its
// keyframes, tracked by a SLAM tracker from one of the three starts that grow a map while it
// tracks (instant, two-view, generic), its mapper inline or on the compute engine's pool. A run
// aligns the tracked camera path to the truth by one similarity and measures, through the same
// similarity, how far the map's points lie from the rendered surfaces: from the nearest surface,
// and from the surface point the point's first keyframe saw at its measurement. Shared by the
// map-accuracy tests, the mapper inline and on the pool.

#include "engine/compute/ComputeEngine.h"
#include "engine/compute/pool/ThreadPool.h"
#include "engine/foundation/RandomStream.h"
#include "engine/image_tracking/InitResult.h"
#include "engine/image_tracking/MultiFrame.h"
#include "engine/map/Map.h"
#include "engine/map/MapCollection.h"
#include "engine/map/MapReader.h"
#include "engine/slam_init/GenericInitializer.h"
#include "engine/slam_init/InstantInitializer.h"
#include "engine/slam_init/Localizer.h"
#include "engine/slam_init/SlamDescriptorInitializer.h"
#include "engine/slam_tracking/SlamDescriptorTracker.h"
#include "tests/engine/slam_tracking/support/SlamTrackerScene.h"
#include "tests/scene/CameraPaths.h"
#include "tests/scene/GreyImage.h"
#include "tests/scene/SceneRenderer.h"

#include <Eigen/Dense>
#include <Eigen/Geometry>

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace keldra::test {

namespace scene = ovrix::test;

// Camera from world in the engine's form.
inline TooN::SE3<float> toEngine(const scene::Pose& pose) {
    TooN::Matrix<3, 3, float> r;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            r(i, j) = static_cast<float>(pose.rotation.m[static_cast<std::size_t>(3 * i + j)]);
        }
    }
    const TooN::Vector<3, float> t = TooN::makeVector(static_cast<float>(pose.translation.x),
                                                      static_cast<float>(pose.translation.y),
                                                      static_cast<float>(pose.translation.z));
    return TooN::SE3<float>(TooN::SO3<float>(r), t);
}

inline Eigen::Vector3d toEigen(const scene::Vec3& v) { return {v.x, v.y, v.z}; }
inline scene::Vec3 toScene(const Eigen::Vector3d& v) { return {v.x(), v.y(), v.z()}; }

// A walk over the floor: `frames` frames of a camera `height` units up, looking 40 degrees down
// along +y and turned a little towards the box, moving `length` units sideways (eased in and
// out, centred on x = `centre`) and a tenth of that forward.
inline std::vector<scene::Shot> floorWalk(int frames, double length, double height = 1.0, double centre = 0.0) {
    std::vector<scene::Shot> shots;
    shots.reserve(static_cast<std::size_t>(frames));
    const double down = 40.0 * 3.14159265358979323846 / 180.0;
    for (int k = 0; k < frames; ++k) {
        const double s = static_cast<double>(k) / std::max(frames - 1, 1);
        const double eased = s * s * (3.0 - 2.0 * s);
        const scene::Vec3 eye{centre + length * (eased - 0.5), -0.4 + 0.1 * length * eased, height};
        const scene::Vec3 ahead = eye + scene::Vec3{-0.2 * eye.x, std::cos(down), -std::sin(down)};
        scene::Shot shot;
        shot.pose = scene::Pose::lookingAt(eye, ahead, {0.0, 0.0, 1.0});
        shots.push_back(shot);
    }
    return shots;
}

// The walk of floorWalk with a fast look aside in the middle: from frame `swingStart` on, for
// `swingFrames` frames, the camera swings at an even rate to `turn` radians left about the
// vertical and `tilt` radians up, and back, then walks on looking where it did.
inline std::vector<scene::Shot> floorWalkWithSwing(int frames, double length, int swingStart, int swingFrames,
                                                   double turn, double tilt) {
    std::vector<scene::Shot> shots = floorWalk(frames, length);
    const int half = std::max(swingFrames / 2, 1);
    for (int k = std::max(swingStart, 0); k < std::min(swingStart + swingFrames, frames); ++k) {
        const int step = k - swingStart;
        const double share = static_cast<double>(step < half ? step : swingFrames - step) / half;
        scene::Pose& pose = shots[static_cast<std::size_t>(k)].pose;
        const scene::Vec3 eye = pose.centre();
        const scene::Vec3 axis = pose.rotation.transposed() * scene::Vec3{0.0, 0.0, 1.0};
        const double heading = std::atan2(axis.y, axis.x) + turn * share;
        const double down = std::atan2(-axis.z, std::hypot(axis.x, axis.y)) - tilt * share;
        const scene::Vec3 ahead{std::cos(heading) * std::cos(down), std::sin(heading) * std::cos(down),
                                -std::sin(down)};
        pose = scene::Pose::lookingAt(eye, eye + ahead, {0.0, 0.0, 1.0});
    }
    return shots;
}

class FloorAndBox {
public:
    static constexpr const char* kPictures = "/usr/share/doc/opencv-doc/examples/data/";

    FloorAndBox()
        : _floor(scene::loadGreyImage(std::string(kPictures) + "graf1.png")),
          _box(scene::loadGreyImage(std::string(kPictures) + "box.png")),
          _renderer(scene::PinholeCamera(), scene::GreyImage(), scene::floorWithBox(_floor, _box)),
          _pixels(640 * 480) {}

    bool loaded() const { return !_floor.empty() && !_box.empty(); }
    const std::vector<scene::Surface>& surfaces() const { return _renderer.surfaces(); }

    // The prepared keyframe of frame `k` seen from `shot`; its timestamp is k.
    KeyFrame frameAt(const scene::Shot& shot, int k) {
        return preparedFrame(Image<unsigned char>(640, 480, renderedAt(shot, k), FrameColorSpace::Grey), k);
    }

    // From keepFrames until forgetFrames the rendered frames are kept by number with their shot,
    // and frameAt of the same shot and number takes the kept pixels: the starts that track one
    // walk have it rendered once.
    void keepFrames() { _keeping = true; }
    void forgetFrames() {
        _keeping = false;
        _kept.clear();
    }

    // The nearest surface point on the ray from `pose`'s camera through the pixel; none when the
    // ray meets no surface.
    std::optional<scene::Vec3> seenAt(const scene::Pose& pose, double x, double y) const {
        const scene::PinholeCamera camera;
        const scene::Vec3 centre = pose.centre();
        const scene::Vec3 ray =
            pose.rotation.transposed() * scene::Vec3{(x - camera.cx) / camera.fx, (y - camera.cy) / camera.fy, 1.0};
        double nearest = std::numeric_limits<double>::max();
        std::optional<scene::Vec3> hit;
        for (const scene::Surface& surface : surfaces()) {
            const scene::Vec3 normal = surface.right.cross(surface.down);
            const double facing = normal.dot(ray);
            if (std::abs(facing) < 1e-12 || (surface.oneSided && facing < 0.0)) {
                continue;
            }
            const double t = normal.dot(surface.origin - centre) / facing;
            if (t <= 0.0 || t >= nearest) {
                continue;
            }
            const scene::Vec3 p = centre + ray * t;
            const double a = (p - surface.origin).dot(surface.right) / surface.right.dot(surface.right);
            const double b = (p - surface.origin).dot(surface.down) / surface.down.dot(surface.down);
            if (a >= 0.0 && a <= 1.0 && b >= 0.0 && b <= 1.0) {
                nearest = t;
                hit = p;
            }
        }
        return hit;
    }

    // The distance from `p` to the nearest surface (each a rectangle).
    double distanceToSurfaces(const scene::Vec3& p) const {
        double nearest = std::numeric_limits<double>::max();
        for (const scene::Surface& surface : surfaces()) {
            const double a =
                std::clamp((p - surface.origin).dot(surface.right) / surface.right.dot(surface.right), 0.0, 1.0);
            const double b =
                std::clamp((p - surface.origin).dot(surface.down) / surface.down.dot(surface.down), 0.0, 1.0);
            nearest = std::min(nearest, (p - (surface.origin + surface.right * a + surface.down * b)).norm());
        }
        return nearest;
    }

private:
    struct KeptFrame {
        scene::Shot shot;
        std::vector<unsigned char> pixels;
    };

    static bool sameShot(const scene::Shot& a, const scene::Shot& b) {
        return a.pose.rotation.m == b.pose.rotation.m && a.pose.translation.x == b.pose.translation.x &&
               a.pose.translation.y == b.pose.translation.y && a.pose.translation.z == b.pose.translation.z &&
               a.look.gain == b.look.gain && a.look.offset == b.look.offset && a.look.noise == b.look.noise;
    }

    // Frame `k` seen from `shot`, 640 x 480 grey.
    const unsigned char* renderedAt(const scene::Shot& shot, int k) {
        if (!_keeping) {
            _renderer.render(shot.pose, shot.look, static_cast<std::uint32_t>(k + 1), _pixels.data(), 640);
            return _pixels.data();
        }
        KeptFrame& kept = _kept[k];
        if (kept.pixels.empty() || !sameShot(kept.shot, shot)) {
            kept.shot = shot;
            kept.pixels.resize(_pixels.size());
            _renderer.render(shot.pose, shot.look, static_cast<std::uint32_t>(k + 1), kept.pixels.data(), 640);
        }
        return kept.pixels.data();
    }

    scene::GreyImage _floor;
    scene::GreyImage _box;
    scene::SceneRenderer _renderer;
    std::vector<unsigned char> _pixels;
    bool _keeping = false;
    std::map<int, KeptFrame> _kept;
};

enum class MapStart { Instant, TwoView, Generic };

inline const char* nameOf(MapStart start) {
    switch (start) {
        case MapStart::Instant:
            return "instant";
        case MapStart::TwoView:
            return "two-view";
        case MapStart::Generic:
            return "generic";
    }
    return "?";
}

// What one tracked walk gave.
struct FloorRun {
    bool started = false;
    // The frame the tracker took over on.
    int startFrame = -1;
    int lostFrames = 0;
    int trackedFrames = 0;
    // Frames the tracker was relocalised on after it had lost the map.
    int relocalisations = 0;
    double pathLength = 0.0;
    // Tracked camera centres after the similarity that best maps those of the frames with a fine
    // pose onto the true ones, as a share of the path's length: the root mean square over the
    // frames with a fine pose, and the largest over every frame reported tracked.
    double rmsPath = 0.0;
    double worstPath = 0.0;
    // The similarity's scale: true units per map unit.
    double scale = 1.0;
    // The scale of the similarity that best maps the map's points onto their truths: the map's
    // own, which the path's must share.
    double pointScale = 1.0;
    std::size_t points = 0;
    std::size_t keyFrames = 0;
    // Per map point after the similarity: the distance to the nearest surface and to the surface
    // point its first keyframe saw at its measurement (the point's truth), and whether it is
    // initialised.
    std::vector<double> toSurface;
    std::vector<double> toTruth;
    // The surface point each point's first keyframe saw at its measurement; NaN where it saw none.
    std::vector<Eigen::Vector3d> truths;
    // The frame number of each point's first keyframe.
    std::vector<int> firstFrames;
    std::vector<bool> initialised;
    // Map points in true world units (after the similarity), in map order.
    std::vector<Eigen::Vector3d> alignedPoints;
    // The similarity: true world from the map's world.
    Eigen::Matrix4d similarity = Eigen::Matrix4d::Identity();
    // The map grown (its collection's active map).
    std::shared_ptr<MapCollection> collection;
};

// The q-quantile (0 to 1) of `values`; NaN for none.
inline double quantileOf(std::vector<double> values, double q) {
    if (values.empty()) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    const auto at = values.begin() + static_cast<std::ptrdiff_t>(q * static_cast<double>(values.size() - 1) + 0.5);
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

// The pairs of the run's points under a centimetre apart (true units) that are one surface point
// made twice: their first keyframes differ and saw them under a centimetre apart on the
// surfaces.
inline std::size_t sameCornerPairsOf(const FloorRun& run) {
    constexpr double distance = 0.01;
    constexpr double sameSpot = 0.01;
    std::size_t pairs = 0;
    for (std::size_t i = 0; i < run.points; ++i) {
        for (std::size_t j = i + 1; j < run.points; ++j) {
            if ((run.alignedPoints[i] - run.alignedPoints[j]).norm() < distance &&
                run.firstFrames[i] != run.firstFrames[j] && (run.truths[i] - run.truths[j]).norm() < sameSpot) {
                ++pairs;
            }
        }
    }
    return pairs;
}

struct FloorRunOptions {
    MapStart start = MapStart::Instant;
    // The mapper's tasks on the compute engine's pool instead of inline.
    bool onPool = false;
    // On the pool, each frame waits until the mapper has finished what the frames before asked
    // of it: the pool's timing then decides nothing, and every run makes the same map.
    bool inStep = false;
    // A tracker that has lost the map is started again where a relocalisation of the frame
    // against the map's collection puts it, as the engine's recognition does.
    bool relocalise = false;
    int tracker = 148;
    std::uint64_t seed = 148;
    // Called after each tracked frame with its number, the tracker and the map.
    std::function<void(int, SlamDescriptorTracker&, Map&)> afterFrame;
};

// Returns once the pool holds no task of the mapper of tracker `owner` (at most two minutes).
inline void awaitMapper(long owner) {
    ThreadPool& pool = cmp::ComputeEngine::get_instance().getThreadPool();
    const auto mine = [owner](const PoolTask& task) { return task.data && task.data->ownerId == owner; };
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (pool.isScheduledOrActive(mine, TaskPriority::Normal) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Tracks `shots` from the start of `options` and measures the map it grew.
inline FloorRun trackFloor(FloorAndBox& scene, const std::vector<scene::Shot>& shots, const FloorRunOptions& options) {
    RandomStream random(options.seed);
    const RandomStream::Binding binding(random);
    FloorRun run;
    auto collection = std::make_shared<MapCollection>();
    run.collection = collection;
    collection->expand();
    Map* map = &collection->getActiveMap();
    std::shared_ptr<Initializer> initializer;
    TrackMode mode = TrackMode::Instant;
    switch (options.start) {
        case MapStart::Instant:
            initializer = std::make_shared<InstantInitializer>(1, "");
            break;
        case MapStart::TwoView:
            initializer = std::make_shared<SlamDescriptorInitializer>(1, "", true);
            mode = TrackMode::TwoView;
            break;
        case MapStart::Generic:
            initializer = std::make_shared<GenericInitializer>(1, "", collection);
            mode = TrackMode::Generic;
            break;
    }
    initializer->reset();
    initializer->initialize();
    // The device's orientation as its sensor reports it: the true camera-from-world rotation and
    // translation of the first frame.
    const TooN::SE3<float> first = toEngine(shots.front().pose);
    float orientation[16] = {};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            orientation[4 * r + c] = first.get_rotation().get_matrix()(r, c);
        }
        orientation[4 * r + 3] = first.get_translation()[r];
    }
    orientation[15] = 1.0f;
    initializer->updateOrientation(orientation);

    std::unique_ptr<SlamDescriptorTracker> tracker;
    std::vector<Eigen::Vector3d> estimated;
    std::vector<Eigen::Vector3d> truth;
    std::vector<Eigen::Vector3d> estimatedAxes;
    std::vector<Eigen::Vector3d> trueAxes;
    std::vector<bool> fine;
    Localizer localizer(false);
    const Layer<unsigned char> unusedMask;
    for (std::size_t k = 0; k < shots.size(); ++k) {
        const int frame = static_cast<int>(k);
        KeyFrame keyFrame = scene.frameAt(shots[k], frame);
        if (k > 0) {
            run.pathLength += (shots[k].pose.centre() - shots[k - 1].pose.centre()).norm();
        }
        if (!tracker) {
            if (initializer->process(keyFrame) == 2) {
                InitResult result = initializer->getResult();
                tracker = std::make_unique<SlamDescriptorTracker>(TrackerType::InitializedMap, 1, *map,
                                                                  !options.onPool, true, false, mode, options.tracker,
                                                                  false);
                tracker->initTracking(keyFrame->cameraModel, result);
                run.started = true;
                run.startFrame = frame;
            }
            continue;
        }
        if (options.relocalise && !tracker->isTrackerActive()) {
            ++run.lostFrames;
            const Result3D found = localizer.localize(keyFrame, collection, ScaledSubImage<unsigned char>(), true,
                                                      std::nullopt);
            if (found.valid) {
                InitResult result;
                result.initKind = 3;
                result.pose = found.pose;
                result.firstKeyFrame.setCameraModel(keyFrame->cameraModel);
                tracker->initTracking(keyFrame->cameraModel, result);
                ++run.relocalisations;
            }
            continue;
        }
        MultiFrame frames = multiFrameOf(keyFrame);
        tracker->run(frames);
        if (tracker->trackingState >= 0 && tracker->isTrackerActive()) {
            fine.push_back(tracker->trackingState == 1);
            const TooN::SE3<float> worldFromCamera = tracker->pose.inverse();
            const TooN::Vector<3, float>& c = worldFromCamera.get_translation();
            const TooN::Vector<3, float> axis = worldFromCamera.get_rotation().get_matrix().T()[2];
            estimated.emplace_back(c[0], c[1], c[2]);
            estimatedAxes.emplace_back(axis[0], axis[1], axis[2]);
            truth.push_back(toEigen(shots[k].pose.centre()));
            const scene::Rotation& r = shots[k].pose.rotation;
            trueAxes.emplace_back(r.m[6], r.m[7], r.m[8]);
            ++run.trackedFrames;
        } else {
            ++run.lostFrames;
        }
        tracker->prepareForNextFrame(unusedMask);
        if (options.afterFrame) {
            options.afterFrame(frame, *tracker, *map);
        }
        if (options.onPool && options.inStep) {
            awaitMapper(options.tracker);
        }
    }
    if (tracker && options.onPool) {
        // The mapper's last tasks finish before the map is read.
        awaitMapper(options.tracker);
    }
    // The similarity rests on the frames with a fine pose: a coarse pose is one the frame's fine
    // points did not confirm, and the tracker reports it as limited.
    std::vector<std::size_t> vouched;
    for (std::size_t i = 0; i < fine.size(); ++i) {
        if (fine[i]) {
            vouched.push_back(i);
        }
    }
    if (vouched.size() < 3) {
        return run;
    }
    // The camera path's centres and, a unit of the map ahead of each, its viewing directions:
    // the centres alone leave the turn about a nearly straight path free. The centres fix the
    // scale that gives the points ahead their true distance.
    const auto n = static_cast<Eigen::Index>(vouched.size());
    Eigen::Matrix3Xd e(3, 2 * n);
    Eigen::Matrix3Xd g(3, 2 * n);
    for (Eigen::Index i = 0; i < n; ++i) {
        e.col(i) = estimated[vouched[static_cast<std::size_t>(i)]];
        g.col(i) = truth[vouched[static_cast<std::size_t>(i)]];
    }
    const double pathScale = Eigen::umeyama(e.leftCols(n), g.leftCols(n), true).topLeftCorner<3, 3>().col(0).norm();
    for (Eigen::Index i = 0; i < n; ++i) {
        const std::size_t k = vouched[static_cast<std::size_t>(i)];
        e.col(n + i) = estimated[k] + estimatedAxes[k];
        g.col(n + i) = truth[k] + pathScale * trueAxes[k];
    }
    run.similarity = Eigen::umeyama(e, g, true);
    run.scale = run.similarity.topLeftCorner<3, 3>().col(0).norm();
    const auto aligned = [&run](const Eigen::Vector3d& p) {
        return Eigen::Vector3d(run.similarity.topLeftCorner<3, 3>() * p + run.similarity.topRightCorner<3, 1>());
    };
    double squares = 0.0;
    for (std::size_t i = 0; i < estimated.size(); ++i) {
        const double error = (aligned(estimated[i]) - truth[i]).norm();
        run.worstPath = std::max(run.worstPath, error);
        if (fine[i]) {
            squares += error * error;
        }
    }
    run.rmsPath = std::sqrt(squares / static_cast<double>(vouched.size())) / run.pathLength;
    run.worstPath /= run.pathLength;

    MapReader reader(*map);
    const Map& content = reader.get();
    run.keyFrames = reader.getKeyFrames().size();
    for (const MapPoint& point : reader.getPoints()) {
        if (point->bad || !content.hasMapPoint(point)) {
            continue;
        }
        const TooN::Vector<3, float>& w = point->worldPos;
        const Eigen::Vector3d p = aligned(Eigen::Vector3d(w[0], w[1], w[2]));
        // The earliest keyframe that measures the point, by frame number.
        const KeyFrame* earliest = nullptr;
        const Measurement* seen = nullptr;
        for (const auto& [keyFrame, measurement] : content.getMeasurements(point)) {
            if (earliest == nullptr || keyFrame->timestamp < (*earliest)->timestamp) {
                earliest = &keyFrame;
                seen = &measurement;
            }
        }
        double toTruth = std::numeric_limits<double>::quiet_NaN();
        Eigen::Vector3d truthPoint = Eigen::Vector3d::Constant(std::numeric_limits<double>::quiet_NaN());
        run.firstFrames.push_back(earliest != nullptr ? static_cast<int>((*earliest)->timestamp) : -1);
        if (earliest != nullptr) {
            const auto frame = static_cast<std::size_t>((*earliest)->timestamp);
            if (frame < shots.size()) {
                if (const std::optional<scene::Vec3> hit =
                        scene.seenAt(shots[frame].pose, seen->rootPos[0], seen->rootPos[1])) {
                    truthPoint = toEigen(*hit);
                    toTruth = (p - truthPoint).norm();
                }
            }
        }
        run.alignedPoints.push_back(p);
        run.toSurface.push_back(scene.distanceToSurfaces(toScene(p)));
        run.toTruth.push_back(toTruth);
        run.truths.push_back(truthPoint);
        run.initialised.push_back(point->isInitialized);
    }
    run.points = run.toSurface.size();
    std::vector<std::size_t> seen;
    for (std::size_t i = 0; i < run.points; ++i) {
        if (std::isfinite(run.toTruth[i])) {
            seen.push_back(i);
        }
    }
    if (seen.size() >= 3) {
        // Aligned points back in the map's units: the scale between the two is the path's.
        Eigen::Matrix3Xd mapped(3, static_cast<Eigen::Index>(seen.size()));
        Eigen::Matrix3Xd truths(3, static_cast<Eigen::Index>(seen.size()));
        for (std::size_t k = 0; k < seen.size(); ++k) {
            mapped.col(static_cast<Eigen::Index>(k)) = run.alignedPoints[seen[k]] / run.scale;
            truths.col(static_cast<Eigen::Index>(k)) = run.truths[seen[k]];
        }
        run.pointScale = Eigen::umeyama(mapped, truths, true).topLeftCorner<3, 3>().col(0).norm();
    }
    return run;
}

}  // namespace keldra::test
