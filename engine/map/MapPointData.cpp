#include "engine/map/MapPointData.h"

#include "engine/serialization/CompositeMembers.h"
#include "engine/serialization/GeometryConverters.h"

namespace keldra {

namespace {

// In key order, the order the record's members are written in.
template <typename Record, typename Visitor>
void visitMapPointDataMembers(Record& data, const Visitor& visit) {
    visit("bad", data.bad);
    visit("color", data.color);
    visit("descriptor", data.descriptor);
    visit("isFixed", data.isFixed);
    visit("isInitialized", data.isInitialized);
    visit("maxParallax", data.maxParallax);
    visit("normal", data.normal);
    visit("orientation", data.orientation);
    visit("response", data.response);
    visit("scale", data.scale);
    visit("sourceLevel", data.sourceLevel);
    visit("worldPos", data.worldPos);
}

}  // namespace

MapPointData::MapPointData() : worldPos(TooN::Zeros), normal(TooN::Zeros), color(TooN::Zeros) {}

void MapPointData::toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const {
    visitMapPointDataMembers(*this, MemberWriter{composite, cache});
}

void MapPointData::writeMembers(MemberEncoder& out) const {
    visitMapPointDataMembers(*this, MemberPutter{out});
}

void MapPointData::readDirect(BinaryDecoder& in, std::uint32_t members, int depth) {
    for (std::uint32_t i = 0; i < members && !in.failed(); ++i) {
        const BinaryDict::Entry* key = in.memberKey();
        if (key == nullptr) {
            return;
        }
        const std::string& name = key->first;
        const Variant::Type type = key->second;
        if (type == Variant::Bool && (name == "bad" || name == "isFixed" || name == "isInitialized")) {
            (name == "bad" ? bad : name == "isFixed" ? isFixed : isInitialized) = in.readBool();
        } else if (type == Variant::Array && name == "worldPos") {
            readVectorDirectly(in, worldPos, depth + 1);
        } else if (type == Variant::Array && name == "normal") {
            readVectorDirectly(in, normal, depth + 1);
        } else if (type == Variant::Array && name == "color") {
            readVectorDirectly(in, color, depth + 1);
        } else if (type == Variant::Float && name == "response") {
            response = in.readFloat();
        } else if (type == Variant::Float && name == "scale") {
            scale = in.readFloat();
        } else if (type == Variant::Float && name == "maxParallax") {
            maxParallax = in.readFloat();
        } else if (type == Variant::Float && name == "orientation") {
            orientation = in.readFloat();
        } else if (type == Variant::Int && name == "sourceLevel") {
            sourceLevel = in.readInt();
        } else if (type == Variant::Blob && name == "descriptor") {
            in.readBlob(descriptor);
        } else {
            in.discard(type, depth + 1);
        }
    }
}

void MapPointData::fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) {
    visitMapPointDataMembers(*this, FloatOrDoubleMemberReader{composite, cache});
}

}  // namespace keldra
