#pragma once

#include "engine/map/EdgeModel.h"
#include "engine/map/Map.h"
#include "engine/map/Mesh.h"
#include "engine/serialization/CompositeMembers.h"

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <initializer_list>
#include <memory>
#include <vector>

namespace keldra::test {

// A map whose graph and forest a test can read and damage.
class InspectedMap : public Map {
public:
    using Map::covisibilityGraph;
    using Map::forest;

    // The graph's count of the pair, 0 for a pair it does not hold.
    std::int32_t shared(const KeyFrame& a, const KeyFrame& b) const {
        const std::int32_t i = a.getIndex();
        const std::int32_t j = b.getIndex();
        const auto entry = covisibilityGraph.graph().find(i < j ? CovisibilityGraph::Key{i, j} : CovisibilityGraph::Key{j, i});
        return entry == covisibilityGraph.graph().end() ? 0 : entry->second;
    }
};

// The payloads of handles, in order: what tells handles apart.
template <typename Handle>
std::vector<const void*> payloadsOf(const std::vector<Handle>& handles) {
    std::vector<const void*> payloads;
    for (const Handle& handle : handles) {
        payloads.push_back(handle.getSharedData().get());
    }
    return payloads;
}

inline MapPoint pointAt(float x, float y, float z) {
    MapPoint point;
    point.setWorldPos(TooN::makeVector(x, y, z));
    return point;
}

// The links of `keyFrame` to each of `seen`, with measurements of level 0.
inline std::vector<Map::Observation> sees(const KeyFrame& keyFrame, std::initializer_list<MapPoint> seen) {
    std::vector<Map::Observation> links;
    for (const MapPoint& point : seen) {
        links.emplace_back(keyFrame, point, Measurement());
    }
    return links;
}

// Three keyframes and four points: p1 seen by all three, p2 by k1 and k2, p3 by k3 alone, p4 by
// k1 alone; so k1 and k2 share two points, k1 and k3 one, k2 and k3 one.
struct ThreeKeyFrames {
    ThreeKeyFrames() {
        for (const KeyFrame& keyFrame : {k1, k2, k3}) {
            map.addKeyFrame(keyFrame);
        }
        map.addPoints({p1, p2, p3, p4});
        map.addMeasurements(sees(k1, {p1, p2, p4}));
        map.addMeasurements(sees(k2, {p1, p2}));
        map.addMeasurements(sees(k3, {p1, p3}));
    }

    InspectedMap map;
    KeyFrame k1, k2, k3;
    MapPoint p1 = pointAt(0, 0, 1);
    MapPoint p2 = pointAt(1, 0, 2);
    MapPoint p3 = pointAt(0, 1, 3);
    MapPoint p4 = pointAt(1, 1, 4);
};

// An edge model that records what the map asks of it. Its record holds its edge point count.
class RecordingEdgeModel : public EdgeModel {
public:
    std::shared_ptr<Mesh> getMesh() const override { return mesh; }
    std::size_t getNbOfEdgeTrackingPts() const override { return edgePoints; }
    void applyGlobalTransformationToEdgeModel(const TooN::SE3<float>& transform) override {
        transforms.push_back(transform);
    }
    void applyGlobalScaleToEdgeModel(double scale) override { scales.push_back(scale); }
    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const override {
        putMember(composite, "edgePoints", static_cast<int>(edgePoints), cache);
    }
    void fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) override {
        int stored = 0;
        takeMember(composite, "edgePoints", stored, cache);
        edgePoints = static_cast<std::size_t>(stored);
    }

    std::shared_ptr<Mesh> mesh;
    std::size_t edgePoints = 0;
    std::vector<TooN::SE3<float>> transforms;
    std::vector<double> scales;
};

}  // namespace keldra::test
