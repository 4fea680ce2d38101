#pragma once

#include "engine/serialization/Serializable.h"

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <map>
#include <utility>
#include <vector>

namespace keldra {

// Which edges of an object's edge model are visible from a camera pose, looked up in a table of
// stored camera poses (camera from model coordinates), each with one visibility flag per edge
// tracking point. A query takes the flags of the stored pose that looks most alike: the highest
// score S / e^r, S the cosine between the two viewing directions and r the distance between the
// two camera centres divided by the stored camera's distance from the model origin.
//
// The table is ordered by the norm of each pose's logarithm; poses of equal norm are one key
// (the first one kept), and poses whose norm is not a number or infinite are never kept (they
// would break the order). The table comes from outside: record member "lutSerializable", an
// array of [pose, flags as integers 1 and 0] pairs in table order; any non-zero integer reads
// as true.
//
// Predictions only read the table. Writing rebuilds the serialisable copy: two writes of one
// table must not run at once, nor a write during a read.
class EdgeVisibilityLut : public Serializable {
public:
    struct compSE3 {
        bool operator()(const TooN::SE3<float>& a, const TooN::SE3<float>& b) const;
    };
    using Table = std::map<TooN::SE3<float>, std::vector<bool>, compSE3>;

    // `visible` gets a copy of the flags of the best-scoring entry, in table order the first of
    // equal scores. An entry whose score is undefined (a key at the model origin) never wins;
    // when none wins, the flags of the identity key, or none. Allocates nothing once `visible`
    // has held as many flags.
    void predictVisibility(const TooN::SE3<float>& pose, std::vector<bool>& visible) const;

    // The model moved by `transform` (points p become transform p): every key K becomes
    // K transform^-1, the same camera in the moved model.
    void applyGlobalTransformation(const TooN::SE3<float>& transform);
    // The model scaled about its origin: every key's translation is scaled.
    void applyGlobalScale(double scale);

    // Rebuilds the serialisable copy from the table.
    void updateSerializableLUT() const;

    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const override;
    // Takes "lutSerializable" when present (a malformed pose throws the pose form's exception),
    // then rebuilds the table from the serialisable copy.
    void fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) override;

    const Table& table() const { return _table; }

private:
    // Rebuilds the table from (key, flags) entries, in order.
    template <typename Entries, typename Key, typename Flags>
    void rebuild(const Entries& entries, Key key, Flags flags);

    mutable std::vector<std::pair<TooN::SE3<float>, std::vector<int>>> _lutSerializable;
    Table _table;
};

}  // namespace keldra
