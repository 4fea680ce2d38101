#pragma once

// What the object tracker's unit tests drive: a small object map (three keyframes looking at a
// 20 cm square of points from half a metre, an edge model on the square's rim), frames of a
// 160 x 120 camera without features, and a tracker whose optimiser outcomes and verification
// answers the test scripts.

#include "engine/camera/CameraModel.h"
#include "engine/foundation/Layer.h"
#include "engine/image_tracking/InitResult.h"
#include "engine/image_tracking/MultiFrame.h"
#include "engine/map/EdgeModel.h"
#include "engine/map/KeyFrame.h"
#include "engine/map/Map.h"
#include "engine/map/MapPoint.h"
#include "engine/map/MapWriter.h"
#include "engine/map/Measurement.h"
#include "engine/object_tracking/HybridTracker.h"
#include "engine/tracking_point/EdgeTrackingPoint.h"
#include "tests/engine/matching/support/TrackingScene.h"

#include <TooN/TooN.h>
#include <TooN/se3.h>
#include <TooN/so3.h>

#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace keldra::test {

using Pose = TooN::SE3<float>;

// Whether the poses' logarithms lie within `tolerance` of each other.
inline bool nearPose(const Pose& a, const Pose& b, float tolerance = 1e-5f) {
    return TooN::norm(a.ln() - b.ln()) < tolerance;
}

// 160 x 120, f = 125, centre (80, 60), no lens.
inline CameraModel_<float> hybridCamera() {
    CameraModel_<float> camera;
    camera.setupCameraWithParams(160, 120, {125.0f, 125.0f, 80.0f, 60.0f}, DistortionMode::None);
    return camera;
}

// The object half a metre in front of the camera, turned slightly.
inline Pose hybridObjectPose() {
    return Pose(TooN::SO3<float>(TooN::makeVector(0.02f, -0.03f, 0.01f)), TooN::makeVector(0.01f, -0.02f, 0.5f));
}

// A frame as the engine hands it on: a grey level 0 of the camera's size (no features, no
// gradients) with the camera model, and the platform pose when given.
inline KeyFrame hybridFrame(const Pose* external = nullptr) {
    KeyFrame keyFrame = keyFrameWith(160, 120, {});
    keyFrame.setCameraModel(hybridCamera());
    if (external != nullptr) {
        keyFrame.setExternalPose(*external);
    }
    return keyFrame;
}

inline MultiFrame hybridMultiFrame(const KeyFrame& keyFrame) {
    MultiFrame frames;
    frames.keyFrames.push_back(keyFrame);
    frames.keyFramesPrepared = true;
    return frames;
}

// The object's map: points on a 5 x 5 grid over the square z = 0, |x|, |y| <= 0.1, each seen by
// three keyframes around hybridObjectPose with a descriptor of its own, and optionally an edge
// model of 40 points on the square's rim.
struct HybridMap {
    explicit HybridMap(bool withEdgeModel = true, const std::string& name = "") {
        std::mt19937 random(7);
        const MapWriter writer(map);
        writer.get().setName(name);
        std::vector<MapPoint> points;
        std::vector<Descriptor> descriptors;
        for (int i = 0; i < 25; ++i) {
            MapPoint point;
            point.setWorldPos(TooN::makeVector(-0.1f + 0.05f * static_cast<float>(i % 5),
                                               -0.1f + 0.05f * static_cast<float>(i / 5), 0.0f));
            point.initialize(0, 1.0f);
            Descriptor d(32);
            for (unsigned char& byte : d) {
                byte = static_cast<unsigned char>(random());
            }
            point->descriptor = d;
            points.push_back(point);
            descriptors.push_back(d);
        }
        writer.addPoints(points);
        for (int k = 0; k < 3; ++k) {
            KeyFrame keyFrame = hybridFrame();
            const Pose pose =
                Pose(TooN::SO3<float>(TooN::makeVector(0.0f, 0.05f * static_cast<float>(k - 1), 0.0f)), TooN::makeVector(0.0f, 0.0f, 0.0f)) *
                hybridObjectPose();
            keyFrame.setCamFromWorld(pose);
            writer.addKeyFrame(keyFrame);
            std::vector<Map::Observation> links;
            for (std::size_t i = 0; i < points.size(); ++i) {
                Measurement measurement;
                measurement.level = 0;
                measurement.desc = descriptors[i];
                measurement.rootPos = TooN::makeVector(80.0f, 60.0f);
                links.emplace_back(keyFrame, points[i], measurement);
            }
            writer.addMeasurements(links);
        }
        writer.updateMapScale();
        if (withEdgeModel) {
            auto model = std::make_shared<EdgeModel>();
            for (int i = 0; i < 40; ++i) {
                const float s = -0.1f + 0.02f * static_cast<float>(i % 10);
                auto point = std::make_shared<EdgeTrackingPoint>();
                const int side = i / 10;
                point->worldPos = side == 0   ? TooN::makeVector(s, -0.1f, 0.0f)
                                  : side == 1 ? TooN::makeVector(0.1f, s, 0.0f)
                                  : side == 2 ? TooN::makeVector(-s, 0.1f, 0.0f)
                                              : TooN::makeVector(-0.1f, -s, 0.0f);
                point->worldLineDirection =
                    side % 2 == 0 ? TooN::makeVector(0.01f, 0.0f, 0.0f) : TooN::makeVector(0.0f, 0.01f, 0.0f);
                point->score = 1.0f;
                model->lineModel.push_back(point);
            }
            model->updateScale();
            writer.get().setEdgeModel(model);
        }
    }

    Map map;
};

// The tracker with scripted outcomes: every optimisation of a frame answers `succeed` (and
// leaves the pose as it is), and each verification takes the next answer of `verifications`
// (true once they run out). An optimisation marks the frame's points all inliers, or only the
// first `inlierFeatures` feature points when that is not negative, before a script (which may
// mark them anew) decides. Every option record handed to the optimiser is kept, in order.
class ScriptedHybridTracker : public HybridTracker {
public:
    ScriptedHybridTracker(Map& map, int number = 0)
        : HybridTracker(TrackerType::Object, 1, map, true, number, false) {}

    bool verifyPoseWithFeatures(const KeyFrame& /*keyFrame*/, const Pose& /*pose*/) const override {
        if (verifications.empty()) {
            return true;
        }
        const bool answer = verifications.front();
        verifications.pop_front();
        return answer;
    }

    bool succeed = true;
    // When set, decides instead of `succeed` and may change the pose.
    std::function<bool(Pose&, const OptimizerOptions&)> script;
    mutable std::deque<bool> verifications;
    std::vector<OptimizerOptions> options;
    int inlierFeatures = -1;
    bool inlierEdges = true;

protected:
    bool optimizePose(Pose& pose, const OptimizerOptions& given) override {
        options.push_back(given);
        for (std::size_t i = 0; i < featurePoints.size(); ++i) {
            featurePoints[i]->isInlier = inlierFeatures < 0 || static_cast<int>(i) < inlierFeatures;
        }
        for (const std::shared_ptr<EdgeTrackingPoint>& point : edgePoints) {
            point->isInlier = inlierEdges;
        }
        return script ? script(pose, given) : succeed;
    }
};

// initTracking with the object pose and the given init kind.
inline void startTracking(HybridTracker& tracker, std::int32_t kind, const Pose& pose = hybridObjectPose()) {
    InitResult result;
    result.firstKeyFrame = hybridFrame();
    result.pose = pose;
    result.initKind = kind;
    tracker.initTracking(hybridCamera(), result);
}

// prepareForNextFrame, then run on `keyFrame`; the run's answer.
inline bool step(HybridTracker& tracker, const KeyFrame& keyFrame) {
    const Layer<unsigned char> mask;
    tracker.prepareForNextFrame(mask);
    MultiFrame frames = hybridMultiFrame(keyFrame);
    return tracker.run(frames);
}

}  // namespace keldra::test
