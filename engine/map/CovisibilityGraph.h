#pragma once

#include "engine/map/KeyFrame.h"
#include "engine/map/Measurement.h"
#include "engine/serialization/Serializable.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace keldra {

// For every pair of keyframes of a map, the number of map points both observe. The map keeps it
// in step with its observation index (Relationship) and asks it which keyframes see most of
// what a keyframe sees. Keyframes are known here by their frame index only.
//
// Keys are (smaller index, larger index); a keyframe never pairs with itself. Counts may fall to
// 0 or below and their entries stay: only removeKeyFrame and resetGraph delete entries. Counts
// saturate at the limits of a 32-bit int.
//
// No lock: the map's reader and writer guards order access.
//
// Record member: "graph", an array of [[first, second], count] entries (ints) in key order.
class CovisibilityGraph : public Serializable {
public:
    using Key = std::pair<std::int32_t, std::int32_t>;
    using Graph = std::map<Key, std::int32_t>;
    // The keyframes observing one point, as the observation index keeps them.
    using Observers = std::map<KeyFrame, Measurement>;

    const Graph& graph() const { return _graph; }
    bool empty() const { return _graph.empty(); }
    void resetGraph() { _graph.clear(); }

    // A new observation by `keyFrame` of a point whose observers (the keyframe among them or not)
    // are `observers`: one more shared point for `keyFrame` and each other observer. A pair not
    // yet in the graph starts at 1.
    void addMeasurement(const KeyFrame& keyFrame, const Observers& observers);
    // The observation goes again: one shared point less for `keyFrame` and each other observer.
    // A pair not in the graph enters at -1.
    void removeMeasurement(const KeyFrame& keyFrame, const Observers& observers);
    // A point observed by `observers` leaves the map: one shared point less for every pair of
    // them. Observers sharing a frame index form no pair.
    void removeMeasurements(const Observers& observers);
    // Deletes every pair of the keyframe's index.
    void removeKeyFrame(const KeyFrame& keyFrame);

    // The indexes of the keyframes paired with `keyFrame`, by shared points, most first (equal
    // counts by ascending index), at most n.
    std::vector<std::int32_t> getCoVisibleKeyFrames(const KeyFrame& keyFrame, std::size_t n) const;
    // The same into `indexes` (replacing its contents): once the vector and the calling thread's
    // scratch have grown to the size needed, no allocation.
    void getCoVisibleKeyFrames(const KeyFrame& keyFrame, std::size_t n, std::vector<std::int32_t>& indexes) const;

    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const override;
    void writeMembers(MemberEncoder& out) const override;
    // Without "graph" the graph stays as it is. Otherwise the stored entries replace it (a key
    // met twice keeps its first count) and "graph" is removed from the composite. Stored data
    // with any entry that is not [[first, second], count] of ints with first below second reads
    // as an empty graph, which the map rebuilds from its observations.
    void fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) override;

private:
    Graph _graph;
};

}  // namespace keldra
