#pragma once

#include "engine/map/KeyFrame.h"
#include "engine/map/MapPoint.h"
#include "engine/map/Measurement.h"
#include "engine/serialization/Serializable.h"

#include <map>

namespace keldra {

// The observation index of a map: which keyframe sees which point, each link carrying the
// measurement of the point in that keyframe, kept in both directions. Keyframes and points are
// keys by the address of their payload, so every handle of one payload finds the same entry.
//
// Invariant: directMap()[K][P] exists exactly when reverseMap()[P][K] does, with equal
// measurements. Entries are not pruned: after erasures a keyframe or point may keep an empty
// entry, which erasing the keyframe or point itself removes.
//
// No lock: the map's reader and writer guards order access.
//
// Record member: "directMap", an array of [keyframe, [[point, measurement], ...]] in map order,
// the keyframes and points as their handle records, so that they share payloads with the map's
// keyframe and point lists read from the same stream. reverseMap is rebuilt on reading.
template <typename KeyFrameType, typename PointType, typename MeasurementType>
class Relationship : public Serializable {
public:
    // What one keyframe sees, and which keyframes see one point.
    using Links = std::map<PointType, MeasurementType>;
    using Observers = std::map<KeyFrameType, MeasurementType>;
    using DirectMap = std::map<KeyFrameType, Links>;
    using ReverseMap = std::map<PointType, Observers>;

    const DirectMap& directMap() const { return _directMap; }
    const ReverseMap& reverseMap() const { return _reverseMap; }

    // Links `keyFrame` and `point` with `measurement`, replacing the measurement of a link that
    // exists. True when the link is new.
    bool insert(const KeyFrameType& keyFrame, const PointType& point, const MeasurementType& measurement);
    // Every link of the keyframe, and its entry; nothing for a keyframe without one.
    void erase(const KeyFrameType& keyFrame);
    // Every link of the point, and its entry; nothing for a point without one.
    void erase(const PointType& point);
    // The one link; nothing when it does not exist. Both entries stay, perhaps empty.
    void erase(const KeyFrameType& keyFrame, const PointType& point);
    // Rebuilds reverseMap from directMap.
    void onLoaded();

    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const override;
    void writeMembers(MemberEncoder& out) const override;
    // All or nothing: the stored links replace the relationship only when the whole record reads.
    // A record without "directMap", an entry or link that is not a pair of the expected records,
    // or a keyframe, point or measurement record that refuses its data throws std::out_of_range
    // and leaves the relationship as it was. A keyframe or point stored twice keeps its first
    // entry; a link whose point has no payload is dropped.
    void fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) override;

private:
    DirectMap _directMap;
    ReverseMap _reverseMap;
};

extern template class Relationship<KeyFrame, MapPoint, Measurement>;

}  // namespace keldra
