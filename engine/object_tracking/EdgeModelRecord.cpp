// The records of the edge model and of its scale.
#include "common/logging/Logger.h"
#include "engine/foundation/Layer.h"
#include "engine/map/EdgeModel.h"
#include "engine/map/Mesh.h"
#include "engine/object_tracking/EdgeVisibilityLut.h"
#include "engine/object_tracking/EdgeVisibilityNet.h"
#include "engine/serialization/CompositeMembers.h"
#include "engine/serialization/FloatVectorMemberWriter.h"
#include "engine/serialization/GeometryConverters.h"
#include "engine/serialization/SerializerCache.h"
#include "engine/tracking_point/EdgeTrackingPoint.h"

#include <cmath>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

namespace keldra {

namespace {

using ovrix::common_code::CategoryTag;
using ovrix::common_code::Logger;
using ovrix::common_code::LoggerLevelTag;
using Composite = std::map<std::string, Variant>;
using PointList = std::vector<std::shared_ptr<EdgeTrackingPoint>>;
using MaskMap = std::map<std::int32_t, std::shared_ptr<Layer<bool>>>;

// Hands each of the scale's nine members to visit under its stored key, in one fixed order;
// writing and reading both go through here, so the keys written and the keys read cannot drift
// apart.
template <typename Scale, typename Visitor>
void visitScaleMembers(Scale& scale, const Visitor& visit) {
    visit("xMin", scale.xMin);
    visit("xMax", scale.xMax);
    visit("yMin", scale.yMin);
    visit("yMax", scale.yMax);
    visit("zMin", scale.zMin);
    visit("zMax", scale.zMax);
    visit("maxCoordValue", scale.maxCoordValue);
    visit("boundingSphereCenter", scale.boundingSphereCenter);
    visit("boundingSphereRadius", scale.boundingSphereRadius);
}

// The stored line model, every element an edge tracking point; throws std::invalid_argument
// naming the first element that is not one (no handle, the null handle, or another class).
PointList readLineModel(Variant& stored, SerializerCache& cache) {
    PointList points;
    // A stored value that is not an array yields an empty list, which the caller assigns, so the
    // model's previous line model is dropped.
    if (stored.getType() != Variant::Array) {
        return points;
    }
    std::vector<Variant>& elements = stored.asArray();
    points.reserve(elements.size());
    for (std::size_t i = 0; i < elements.size(); ++i) {
        std::shared_ptr<EdgeTrackingPoint> point;
        // An element that is not a handle leaves point null and so reaches the throw below; i
        // counts from 0.
        if (elements[i].getType() == Variant::Handle) {
            Variant::Convert<std::shared_ptr<EdgeTrackingPoint>>::TfromV(elements[i], point, cache);
        }
        if (!point) {
            throw std::invalid_argument("edge model: lineModel element " + std::to_string(i) +
                                        " is no edge tracking point");
        }
        points.push_back(std::move(point));
    }
    return points;
}

// The stored texture masks. A mask whose record its layer refuses is left out with a warning:
// the masks only hide texels from the renderer, and the rest of the map is still good.
MaskMap readMasks(Variant& stored, SerializerCache& cache) {
    MaskMap masks;
    // As with the line model, a non-array value yields an empty map that replaces the previous
    // masks.
    if (stored.getType() != Variant::Array) {
        return masks;
    }
    for (Variant& element : stored.asArray()) {
        // Elements that are not arrays, or are empty arrays, are skipped without a warning, since
        // they carry no key.
        if (element.getType() != Variant::Array || element.asArray().empty()) {
            continue;
        }
        std::vector<Variant>& pair = element.asArray();
        std::int32_t key = 0;
        // Only the mask conversion below is guarded; a failure converting the key propagates and
        // aborts the whole read.
        Variant::Convert<std::int32_t>::TfromV(pair[0], key, cache);
        std::shared_ptr<Layer<bool>> mask;
        // A pair holding only a key stores a null mask under that key.
        if (pair.size() > 1) {
            try {
                Variant::Convert<std::shared_ptr<Layer<bool>>>::TfromV(pair[1], mask, cache);
            } catch (const std::exception& error) {
                Logger::log(LoggerLevelTag::Warning, CategoryTag::DataType,
                            "edge model: texture mask %d left out: %s", static_cast<int>(key), error.what());
                continue;
            }
        }
        // std::map::insert keeps the first entry for a key, so a later pair with a duplicate key
        // is dropped.
        masks.insert({key, std::move(mask)});
    }
    return masks;
}

// Runs read on the member stored under key, then removes it from composite; an absent key leaves
// the target untouched, and if read throws the member is not erased.
template <typename Read>
void takeStored(Composite& composite, const char* key, Read&& read) {
    const auto member = composite.find(key);
    if (member != composite.end()) {
        read(member->second);
        composite.erase(member);
    }
}

}  // namespace

// Every bound starts as NaN and the centre as zero; fromCompositeData treats a NaN bounding-sphere
// radius as a scale never read and fills it from the mesh.
EdgeModel::Scale::Scale()
    : xMin(std::numeric_limits<float>::quiet_NaN()),
      xMax(xMin),
      yMin(xMin),
      yMax(xMin),
      zMin(xMin),
      zMax(xMin),
      maxCoordValue(xMin),
      boundingSphereCenter(TooN::Zeros),
      boundingSphereRadius(xMin) {}

void EdgeModel::Scale::toCompositeData(Composite& composite, SerializerCache& cache) const {
    visitScaleMembers(*this, FloatVectorMemberWriter{composite, cache});
}

// Reads the same nine keys that toCompositeData writes.
void EdgeModel::Scale::fromCompositeData(Composite& composite, SerializerCache& cache) {
    visitScaleMembers(*this, FloatOrDoubleMemberReader{composite, cache});
}

// Stores six members; fromCompositeData reads the same six keys back.
void EdgeModel::toCompositeData(Composite& composite, SerializerCache& cache) const {
    putMember(composite, "lineModel", lineModel, cache);
    putMember(composite, "scale", scale, cache);
    putMember(composite, "edgeVisibilityNet", edgeVisibilityNet, cache);
    putMember(composite, "edgeVisibilityLut", edgeVisibilityLut, cache);
    putMember(composite, "mesh", mesh, cache);
    putMember(composite, "texIgnoreMap", texIgnoreMap, cache);
}

void EdgeModel::fromCompositeData(Composite& composite, SerializerCache& cache) {
    // First, so that a refused record has changed nothing.
    takeStored(composite, "lineModel", [&](Variant& stored) { lineModel = readLineModel(stored, cache); });
    // An absent "scale" key leaves the scale as it was, its NaN radius included when the object is
    // fresh.
    takeMember(composite, "scale", scale, cache);
    takeMember(composite, "edgeVisibilityNet", edgeVisibilityNet, cache);
    takeMember(composite, "edgeVisibilityLut", edgeVisibilityLut, cache);
    takeMember(composite, "mesh", mesh, cache);
    takeStored(composite, "texIgnoreMap", [&](Variant& stored) { texIgnoreMap = readMasks(stored, cache); });
    // A record without a usable scale takes the mesh's own: for example, a record without "scale"
    // read into a new model keeps radius NaN, so all nine values come from mesh->meshScale. A
    // stored finite radius is kept even when other bounds are NaN.
    if (mesh && std::isnan(scale.boundingSphereRadius)) {
        const MeshScale& stored = mesh->meshScale;
        scale.xMin = stored.xMin;
        scale.xMax = stored.xMax;
        scale.yMin = stored.yMin;
        scale.yMax = stored.yMax;
        scale.zMin = stored.zMin;
        scale.zMax = stored.zMax;
        scale.maxCoordValue = stored.maxCoordValue;
        scale.boundingSphereCenter = stored.bSphereCenter;
        scale.boundingSphereRadius = stored.bSphereRadius;
    }
}

}  // namespace keldra
