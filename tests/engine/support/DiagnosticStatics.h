#pragma once

#include "engine/diagnostics/InternalStats.h"
#include "engine/diagnostics/StatsFrameDataEntry.h"
#include "engine/diagnostics/StatsPointCloudEvolutionEntry.h"
#include "engine/diagnostics/StatsTargetStats.h"
#include "engine/diagnostics/StatsTargetStats3d.h"

namespace keldra::test {

// Empties, when it goes, the process-wide lists and messages that statistics write to, so that a
// test leaves them as every test finds them.
class DiagnosticStaticsScope {
public:
    DiagnosticStaticsScope() = default;
    DiagnosticStaticsScope(const DiagnosticStaticsScope&) = delete;
    DiagnosticStaticsScope& operator=(const DiagnosticStaticsScope&) = delete;
    ~DiagnosticStaticsScope() {
        InternalStats::PointCloudEvolutionEntry::_points3d.clear();
        InternalStats::TargetStats_3d::_initStartPoints.clear();
        InternalStats::TargetStats_3d::_initEndPoints.clear();
        InternalStats::FrameDataEntry::_userMessage.clear();
        InternalStats::FrameDataEntry::_localizerMessage.clear();
        InternalStats::TargetStats::_trackPoints.clear();
    }
};

}  // namespace keldra::test
