#pragma once

#include "engine/map/Indexable.h"
#include "engine/map/MapPointData.h"
#include "engine/map/SharedWrapper.h"
#include "engine/serialization/Serializable.h"

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <cstddef>
#include <memory>
#include <vector>

class BinaryDecoder;

namespace keldra {

class MapPoint;
template <>
std::atomic<std::int32_t> Indexable<MapPoint>::_counter;

// A 3-D point of a SLAM map: an index (Indexable) and a shared payload (MapPointData). Copies
// share the payload, so a change made through one copy is seen through all. Handles order by
// their payload, in the order payloads were made (CreationOrder), not by index: handles with
// different indexes over one payload are one point in every ordered container of the map.
//
// Only copying, ordering, destruction and fromCompositeData may be used on a handle without
// payload. The handle does no locking; the map's reader and writer guards order access.
//
// Record members: "pointIndex" (int) and "pointData" (a handle of the payload: within one pass
// the first handle of a payload carries its record and later ones only its index, so handles
// that shared a payload share one again after reading). Reading requires both and a stored
// index in 0 to 2^30 - 1, and otherwise throws std::out_of_range with the handle unchanged; it
// reads the payload, then takes the stored index and raises the counter past it.
class MapPoint : public Indexable<MapPoint>, public SharedWrapper<MapPointData>, public Serializable {
public:
    // A new index and a new default payload.
    MapPoint();
    // A new index and no payload.
    explicit MapPoint(std::nullptr_t);
    // A new index over `data` (which may be null): a second handle, with an index of its own,
    // of a point that already exists.
    explicit MapPoint(std::shared_ptr<MapPointData> data);

    TooN::Vector<3, float> getWorldPos() const { return _data->worldPos; }
    void setWorldPos(const TooN::Vector<3, float>& position) { _data->worldPos = position; }
    TooN::Vector<3, float> getNormalVector() const { return _data->normal; }
    TooN::Vector<4, float> getColor() const { return _data->color; }
    float getScale() const { return _data->scale; }
    std::int32_t getSourceLevel() const { return _data->sourceLevel; }
    float getResponse() const { return _data->response; }

    // Records the pyramid level and detector response of the feature the point was made from.
    void initialize(int level, float response) const;

    // Re-expresses the point after a change of world frame: worldPos := R worldPos + t and
    // normal := R normal (not renormalised), in float.
    void applyTransformation(const TooN::SE3<float>& transform);
    // Scales worldPos about the origin by `scale` (taken as float); nothing else changes.
    void applyScale(double scale);

    // Makes the most central of `descriptors` the point's descriptor: the one whose distance to
    // the others, taken at rank trunc(N / 2 - 1) of its sorted row of distances (its own 0
    // included), is smallest, the earliest on a tie; so lists of up to three keep the first.
    // Distances are Hamming distances over 256 bits for 32-byte descriptors, 512 bits for 64-byte
    // ones. An empty list, a first descriptor of another length, or one of a length other than
    // the first's leaves the descriptor as it is.
    void updateDescriptor(const std::vector<std::vector<unsigned char>>& descriptors);
    // Which of the first `count` descriptors updateDescriptor would take over so many: its
    // position, or -1 where it would leave the descriptor as it is. `table` is scratch, kept by
    // a caller that chooses for many points.
    static std::ptrdiff_t mostCentralDescriptor(const std::vector<std::vector<unsigned char>>& descriptors,
                                                std::size_t count, std::vector<int>& table);

    // By the order in which the payloads were made (CreationOrder); a handle without payload
    // comes first.
    bool operator<(const MapPoint& other) const { return rankOf(*this) < rankOf(other); }

    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const override;
    void fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) override;
    void writeMembers(MemberEncoder& out) const override;
    // Reads the stored composite at `in`, `depth` deep, straight into this handle (made without
    // a payload), as fromCompositeData reads it from `shape` (the template of a point record)
    // filled by the stream; false, with the composite to be read into `shape` after all, when
    // it is not exactly "pointData" (handle) then "pointIndex" (int). Throws as fromCompositeData.
    bool readDirect(BinaryDecoder& in, const Variant& shape, int depth);

private:
    static std::uint64_t rankOf(const MapPoint& point) {
        return point._data ? point._data->creationOrder.rank() : 0;
    }
};

}  // namespace keldra
