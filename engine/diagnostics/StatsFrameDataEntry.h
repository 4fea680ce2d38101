#pragma once

#include "engine/diagnostics/InternalStats.h"
#include "engine/serialization/Serializable.h"
#include "engine/diagnostics/StatisticPair.h"
#include "engine/diagnostics/StatsRecognitionStats.h"
#include "engine/diagnostics/StatsTargetStats2d.h"
#include "engine/diagnostics/StatsTargetStats3d.h"
#include "engine/diagnostics/StatsTargetStatsHybrid.h"

#include <memory>
#include <string>
#include <vector>

namespace keldra {

template <typename T>
class Layer;

// The statistics of one processed frame: one target record per running tracker or
// initialiser and one recognition record per recognition result.
//
// Serialized: the histories of "timeStamp" and "totalProcessingTime", and the record lists
// "targets3d", "targets2d", "targetsHybrid", "recoStats". Reading takes back the four lists
// (each emptied and rebuilt when present), not the times.
class InternalStats::FrameDataEntry : public Serializable {
public:
    // The mask the trackers share to keep their regions apart; nothing in the engine sets it.
    class TrackerMask {
    public:
        std::shared_ptr<Layer<unsigned char>> mask;
    };

    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const override;
    void fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) override;

    StatisticPair<double> timeStamp;
    StatisticPair<double> totalProcessingTime;
    std::vector<TargetStats_3d> targets3d;
    std::vector<TargetStats_2d> targets2d;
    std::vector<TargetStats_Hybrid> targetsHybrid;
    std::vector<RecognitionStats> recoStats;

    // The latest status lines: of the trackers and initialisers, and of the mapping back-ends
    // and initialisers. Each writer replaces the whole text; written on the tracking thread only.
    static std::string _userMessage;
    static std::string _localizerMessage;
    static TrackerMask _trackerMask;
};

}  // namespace keldra
