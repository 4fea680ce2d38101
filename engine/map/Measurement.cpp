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
    BinaryDecoder::Container record;
    if (!in.open(record, depth)) {
        return;
    }
    for (std::uint32_t i = 0; i < record.count && !in.failed(); ++i) {
        const BinaryDict::Entry* key = in.memberKey();
        if (key == nullptr) {
            return;
        }
        const std::string& name = key->first;
        const Variant::Type type = key->second;
        if (type == Variant::Int && name == "level") {
            level = in.readInt();
        } else if (type == Variant::Array && name == "rootPos") {
            readVectorDirectly(in, rootPos, depth + 1);
        } else if (type == Variant::Blob && name == "desc") {
            in.readBlob(desc);
        } else if (type == Variant::Float && name == "orientation") {
            orientation = in.readFloat();
        } else {
            in.discard(type, depth + 1);
        }
    }
    in.close(record);
}

void Measurement::fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) {
    visitMeasurementMembers(*this, FloatOrDoubleMemberReader{composite, cache});
}

}  // namespace keldra
