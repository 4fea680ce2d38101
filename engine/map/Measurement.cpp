#include "engine/map/Measurement.h"

#include "engine/serialization/CompositeMembers.h"
#include "engine/serialization/GeometryConverters.h"

namespace keldra {

namespace {

// In key order, the order the record's members are written in.
template <typename Record, typename Visitor>
void visitMeasurementMembers(Record& measurement, const Visitor& visit) {
    visit("desc", measurement.desc);
    visit("level", measurement.level);
    visit("orientation", measurement.orientation);
    visit("rootPos", measurement.rootPos);
}

}  // namespace

Measurement::Measurement() : rootPos(TooN::Zeros) {}

void Measurement::toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const {
    visitMeasurementMembers(*this, MemberWriter{composite, cache});
}

void Measurement::writeMembers(MemberEncoder& out) const {
    visitMeasurementMembers(*this, MemberPutter{out});
}

void Measurement::readDirect(BinaryDecoder& in, int depth) {
    enum Member { Desc, Level, Orientation, RootPos };
    static const BinaryDecoder::MemberNames names{
        {"desc", Variant::Blob}, {"level", Variant::Int}, {"orientation", Variant::Float}, {"rootPos", Variant::Array}};
    BinaryDecoder::Container record;
    if (!in.open(record, depth)) {
        return;
    }
    for (std::uint32_t i = 0; i < record.count && !in.failed(); ++i) {
        Variant::Type type = Variant::None;
        switch (in.member(names, type)) {
        case Desc:
            in.readBlob(desc);
            break;
        case Level:
            level = in.readInt();
            break;
        case Orientation:
            orientation = in.readFloat();
            break;
        case RootPos:
            readVectorDirectly(in, rootPos, depth + 1);
            break;
        case -1:
            in.discard(type, depth + 1);
            break;
        default:
            return;
        }
    }
    in.close(record);
}

void Measurement::fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) {
    visitMeasurementMembers(*this, FloatOrDoubleMemberReader{composite, cache});
}

}  // namespace keldra
