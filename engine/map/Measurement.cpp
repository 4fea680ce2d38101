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

void Measurement::fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) {
    visitMeasurementMembers(*this, FloatOrDoubleMemberReader{composite, cache});
}

}  // namespace keldra
