#include "engine/map/Measurement.h"

#include "engine/serialization/CompositeMembers.h"
#include "engine/serialization/GeometryConverters.h"

namespace keldra {

namespace {

template <typename Record, typename Visitor>
void visitMeasurementMembers(Record& measurement, const Visitor& visit) {
    visit("level", measurement.level);
    visit("rootPos", measurement.rootPos);
    visit("desc", measurement.desc);
    visit("orientation", measurement.orientation);
}

}  // namespace

Measurement::Measurement() : rootPos(TooN::Zeros) {}

void Measurement::toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const {
    visitMeasurementMembers(*this, MemberWriter{composite, cache});
}

void Measurement::fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) {
    visitMeasurementMembers(*this, FloatOrDoubleMemberReader{composite, cache});
}

}  // namespace keldra
