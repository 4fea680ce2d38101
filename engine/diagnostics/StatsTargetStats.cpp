/*
 * Writes the fields every target record shares and reads back only the identification. Also
 * defines the per-tracker store of tracked points.
 */
#include "engine/diagnostics/StatsTargetStats.h"

#include "engine/serialization/CompositeMembers.h"

namespace keldra {

// One map for the whole program, keyed per tracker; it is not serialized here.
std::map<std::string, std::vector<InternalStats::TrackPoint_2d>> InternalStats::TargetStats::_trackPoints;

void InternalStats::TargetStats::toCompositeData(std::map<std::string, Variant>& composite,
                                                 SerializerCache& cache) const {
    // Derived records call this first and append their own keys afterwards, so the base keys
    // always lead.
    putMember(composite, "valid", valid.history, cache);
    putMember(composite, "trackingQuality", trackingQuality.history, cache);
    putMember(composite, "pose", pose.history, cache);
    putMember(composite, "trackerRuntime", trackerRuntime.history, cache);
    putMember(composite, "idString", idString, cache);
    putMember(composite, "uniqueID", uniqueID, cache);
    putMember(composite, "physHeight", physHeight, cache);
}

void InternalStats::TargetStats::fromCompositeData(std::map<std::string, Variant>& composite,
                                                   SerializerCache& cache) {
    // Each key is looked up by name, so the order of these three calls does not matter.
    takeMember(composite, "idString", idString, cache);
    takeMember(composite, "uniqueID", uniqueID, cache);
    takeMember(composite, "physHeight", physHeight, cache);
}

}  // namespace keldra
