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
    enum Member { Bad, Color, Descriptor, IsFixed, IsInitialized, MaxParallax, Normal, Orientation, Response, Scale,
                  SourceLevel, WorldPos };
    static const BinaryDecoder::MemberNames names{
        {"bad", Variant::Bool},          {"color", Variant::Array},        {"descriptor", Variant::Blob},
        {"isFixed", Variant::Bool},      {"isInitialized", Variant::Bool}, {"maxParallax", Variant::Float},
        {"normal", Variant::Array},      {"orientation", Variant::Float},  {"response", Variant::Float},
        {"scale", Variant::Float},       {"sourceLevel", Variant::Int},    {"worldPos", Variant::Array}};
    for (std::uint32_t i = 0; i < members && !in.failed(); ++i) {
        Variant::Type type = Variant::None;
        switch (in.member(names, type)) {
        case Bad:
            bad = in.readBool();
            break;
        case Color:
            readVectorDirectly(in, color, depth + 1);
            break;
        case Descriptor:
            in.readBlob(descriptor);
            break;
        case IsFixed:
            isFixed = in.readBool();
            break;
        case IsInitialized:
            isInitialized = in.readBool();
            break;
        case MaxParallax:
            maxParallax = in.readFloat();
            break;
        case Normal:
            readVectorDirectly(in, normal, depth + 1);
            break;
        case Orientation:
            orientation = in.readFloat();
            break;
        case Response:
            response = in.readFloat();
            break;
        case Scale:
            scale = in.readFloat();
            break;
        case SourceLevel:
            sourceLevel = in.readInt();
            break;
        case WorldPos:
            readVectorDirectly(in, worldPos, depth + 1);
            break;
        case -1:
            in.discard(type, depth + 1);
            break;
        default:
            return;
        }
    }
}

void MapPointData::fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) {
    visitMapPointDataMembers(*this, FloatOrDoubleMemberReader{composite, cache});
}

}  // namespace keldra
