#pragma once

// The statistics keep class-wide records for the debug display (status texts, the points of an
// initialisation, each tracker's tracked points, the point cloud's evolution, the tracker mask):
// process-wide state that trackers, initialisers and mappers write. A test whose code writes
// them holds one of these: the records are empty when it starts and empty again when it ends,
// whatever ran before and whatever runs next.

#include "engine/diagnostics/InternalStats.h"
#include "engine/diagnostics/StatsFrameDataEntry.h"
#include "engine/diagnostics/StatsPointCloudEvolutionEntry.h"
#include "engine/diagnostics/StatsTargetStats.h"
#include "engine/diagnostics/StatsTargetStats3d.h"

namespace keldra::test {

class StatsRecordsCleared {
public:
    StatsRecordsCleared() { clear(); }
    ~StatsRecordsCleared() { clear(); }
    StatsRecordsCleared(const StatsRecordsCleared&) = delete;
    StatsRecordsCleared& operator=(const StatsRecordsCleared&) = delete;

private:
    static void clear() {
        InternalStats::FrameDataEntry::_userMessage.clear();
        InternalStats::FrameDataEntry::_localizerMessage.clear();
        InternalStats::FrameDataEntry::_trackerMask.mask.reset();
        InternalStats::TargetStats_3d::_initStartPoints.clear();
        InternalStats::TargetStats_3d::_initEndPoints.clear();
        InternalStats::TargetStats::_trackPoints.clear();
        InternalStats::PointCloudEvolutionEntry::_points3d.clear();
    }
};

}  // namespace keldra::test
