/*
 * Writes and reads a map summary's record from one list of keys and fields, so both directions
 * always agree. MemberWriter puts each field under its key, and MemberReader takes each present
 * key back into its field.
 */
#include "engine/map/MapContentInfo.h"

#include "engine/serialization/CompositeMembers.h"
#include "engine/serialization/GeometryConverters.h"

namespace keldra {

namespace {

// One list of (key, member) serves both directions.
template <typename Record, typename Visitor>
void visitMapContentInfoMembers(Record& info, const Visitor& visit) {
    // The keys must match those in existing files: renaming one here changes writing and reading
    // together, and older records then lose that member on reading.
    visit("mapName", info.mapName);
    visit("mapVersion", info.mapVersion);
    visit("nbOfKeyframes", info.nbOfKeyframes);
    visit("nbOfPoints", info.nbOfPoints);
    visit("nbOfEdges", info.nbOfEdges);
    visit("physicalSize", info.physicalSize);
    visit("thumbnail", info.thumbnail);
    visit("points", info.points);
    visit("pointNormals", info.pointNormals);
    visit("useUnifiedCoordSystem", info.useUnifiedCoordSystem);
}

}  // namespace

void MapContentInfo::toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const {
    visitMapContentInfoMembers(*this, MemberWriter{composite, cache});
}

void MapContentInfo::fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) {
    visitMapContentInfoMembers(*this, MemberReader{composite, cache});
}

}  // namespace keldra
