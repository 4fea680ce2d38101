/*
 * Defines the frame record's static status strings and tracker mask, one copy shared by every
 * entry, and its serialization, where writing covers more members than reading does.
 */
#include "engine/diagnostics/StatsFrameDataEntry.h"

#include "engine/serialization/CompositeMembers.h"
#include "engine/foundation/Layer.h"

namespace keldra {

std::string InternalStats::FrameDataEntry::_userMessage;
std::string InternalStats::FrameDataEntry::_localizerMessage;
InternalStats::FrameDataEntry::TrackerMask InternalStats::FrameDataEntry::_trackerMask;

void InternalStats::FrameDataEntry::toCompositeData(std::map<std::string, Variant>& composite,
                                                    SerializerCache& cache) const {
    // Only each history is written: a current value the statistics' owner has not yet appended
    // does not reach the output.
    putMember(composite, "timeStamp", timeStamp.history, cache);
    putMember(composite, "totalProcessingTime", totalProcessingTime.history, cache);
    putMember(composite, "targets3d", targets3d, cache);
    putMember(composite, "targets2d", targets2d, cache);
    putMember(composite, "targetsHybrid", targetsHybrid, cache);
    putMember(composite, "recoStats", recoStats, cache);
}

void InternalStats::FrameDataEntry::fromCompositeData(std::map<std::string, Variant>& composite,
                                                      SerializerCache& cache) {
    // These four keys must match those written above; renaming one on only one side would stop
    // that list being read back.
    takeMember(composite, "targets3d", targets3d, cache);
    takeMember(composite, "targets2d", targets2d, cache);
    takeMember(composite, "targetsHybrid", targetsHybrid, cache);
    takeMember(composite, "recoStats", recoStats, cache);
}

}  // namespace keldra
