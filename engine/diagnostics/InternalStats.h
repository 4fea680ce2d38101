#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace keldra {

// The engine's diagnostics: what the trackers, initialisers, mapping back-ends, recognizer,
// plane reconstruction and map inspector observed, collected while the engine service's
// updateInternalStats runs. The engine never creates one; a caller outside it owns the
// container, has it filled, reads it and clears it.
//
// The records live in headers of their own (StatsFrameDataEntry.h and so on); include the
// ones you touch.
//
// Locks (plain, not recursive): `frameDataMutex` guards appends to the point-cloud evolution
// list, `refInfoMutex` the reference-entry list. Where both are held, frameDataMutex is taken
// first. The records themselves take no locks.
class InternalStats {
public:
    class Point_3d;
    class Point_2d;
    struct TrackPoint_2d;
    class TargetStats;
    class TargetStats_2d;
    class TargetStats_3d;
    class TargetStats_Hybrid;
    class RecognitionStats;
    class FrameDataEntry;
    class RefInfoEntry_2d;
    class RefInfoEntry_3d;
    class RefInfoEntry;
    class KeyFrameStat;
    class AlignmentErrorStat;
    class PlaneStat;
    class PlanesStat;
    class PointCloudEvolutionEntry;

    InternalStats();
    ~InternalStats();
    InternalStats(const InternalStats&) = delete;
    InternalStats& operator=(const InternalStats&) = delete;

    // The reference entry named `name`, appended (with that name, everything else empty)
    // when there is none; under refInfoMutex, so do not hold that lock when calling.
    // Appending never moves an entry, so the reference stays good while other threads append;
    // two threads writing one entry still need a lock of their own.
    RefInfoEntry& operator[](std::string name);

    // The position of the first entry whose name equals `name` in `index`, and true; false
    // with `index` untouched when there is none. Takes no lock: a caller that shares the
    // container with a thread calling operator[] holds refInfoMutex around it.
    bool findRefInfoEntry(const std::string& name, int& index) const;

    std::mutex frameDataMutex;
    std::mutex refInfoMutex;

    // In creation order. A deque, so that a reference handed out by operator[] survives another
    // thread's append.
    std::deque<RefInfoEntry> refInfoEntries;
    // In append order; appends take frameDataMutex.
    std::vector<PointCloudEvolutionEntry> pointCloudEvolution;
    // One per updateInternalStats call, newest last.
    std::vector<FrameDataEntry> frameData;
};

}  // namespace keldra
