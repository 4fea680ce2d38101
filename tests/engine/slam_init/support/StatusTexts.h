#pragma once

// The statistics' status texts and initialisation point lists are process-wide: a test that has
// an initializer write them leaves them empty again, as the other suites expect them.

#include "engine/diagnostics/InternalStats.h"
#include "engine/diagnostics/StatsFrameDataEntry.h"
#include "engine/diagnostics/StatsTargetStats3d.h"

namespace keldra::test {

class StatusTextsCleared {
public:
    StatusTextsCleared() = default;
    StatusTextsCleared(const StatusTextsCleared&) = delete;
    StatusTextsCleared& operator=(const StatusTextsCleared&) = delete;
    ~StatusTextsCleared() {
        InternalStats::FrameDataEntry::_userMessage.clear();
        InternalStats::FrameDataEntry::_localizerMessage.clear();
        InternalStats::TargetStats_3d::_initStartPoints.clear();
        InternalStats::TargetStats_3d::_initEndPoints.clear();
    }
};

}  // namespace keldra::test
