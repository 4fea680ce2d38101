/*
 * Serializes a reference description in three layers: an entry writes its name and then its 2-D
 * and 3-D parts, and each part writes its own keys into a nested composite through its own member
 * list. Each type's writer and reader walk the same list, so their keys match by construction.
 */
#include "engine/diagnostics/StatsRefInfoEntry.h"

#include "engine/serialization/CompositeMembers.h"

namespace keldra {

namespace {

template <typename Self, typename Visit>
void visitRefInfoEntry2dMembers(Self& self, Visit&& visit) {
    visit("targetWidth", self.targetWidth);
    visit("targetHeight", self.targetHeight);
    visit("entryType", self.entryType);
    // Each Point_3d in the list becomes its own nested "x", "y", "z" record.
    visit("points", self.points);
}

}  // namespace

void InternalStats::RefInfoEntry_2d::toCompositeData(std::map<std::string, Variant>& composite,
                                                     SerializerCache& cache) const {
    visitRefInfoEntry2dMembers(*this, MemberWriter{composite, cache});
}

void InternalStats::RefInfoEntry_2d::fromCompositeData(std::map<std::string, Variant>& composite,
                                                       SerializerCache& cache) {
    visitRefInfoEntry2dMembers(*this, MemberReader{composite, cache});
}

namespace {

// Both parts are written for every entry, whatever kind of reference it is, so a part the tracker
// never filled goes out with its zero defaults.
template <typename Self, typename Visit>
void visitRefInfoEntry3dMembers(Self& self, Visit&& visit) {
    visit("nbOfKeyFrames", self.nbOfKeyFrames);
    visit("nbOfPoints", self.nbOfPoints);
}

}  // namespace

void InternalStats::RefInfoEntry_3d::toCompositeData(std::map<std::string, Variant>& composite,
                                                     SerializerCache& cache) const {
    visitRefInfoEntry3dMembers(*this, MemberWriter{composite, cache});
}

void InternalStats::RefInfoEntry_3d::fromCompositeData(std::map<std::string, Variant>& composite,
                                                       SerializerCache& cache) {
    visitRefInfoEntry3dMembers(*this, MemberReader{composite, cache});
}

namespace {

template <typename Self, typename Visit>
void visitRefInfoEntryMembers(Self& self, Visit&& visit) {
    // The mesh pointer and lineSegments are not visited: writing leaves them out and reading
    // leaves them as they were.
    visit("idString", self.idString);
    visit("refInfo_2d", self.refInfo_2d);
    visit("refInfo_3d", self.refInfo_3d);
}

}  // namespace

void InternalStats::RefInfoEntry::toCompositeData(std::map<std::string, Variant>& composite,
                                                  SerializerCache& cache) const {
    visitRefInfoEntryMembers(*this, MemberWriter{composite, cache});
}

void InternalStats::RefInfoEntry::fromCompositeData(std::map<std::string, Variant>& composite,
                                                    SerializerCache& cache) {
    visitRefInfoEntryMembers(*this, MemberReader{composite, cache});
}

}  // namespace keldra
