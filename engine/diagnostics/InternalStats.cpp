/*
 * Finds reference entries by name with a linear scan in creation order, and appends one when the
 * name is new. operator[] holds refInfoMutex over both the scan and the append, so two threads
 * asking for the same new name get one entry, not two.
 */
#include "engine/diagnostics/InternalStats.h"

#include "engine/diagnostics/StatsFrameDataEntry.h"
#include "engine/diagnostics/StatsPointCloudEvolutionEntry.h"
#include "engine/diagnostics/StatsRefInfoEntry.h"

#include <utility>

namespace keldra {

InternalStats::InternalStats() = default;

InternalStats::~InternalStats() = default;

InternalStats::RefInfoEntry& InternalStats::operator[](std::string name) {
    std::lock_guard<std::mutex> lock(refInfoMutex);
    int index = 0;
    if (findRefInfoEntry(name, index)) {
        return refInfoEntries[static_cast<std::size_t>(index)];
    }
    refInfoEntries.emplace_back(std::move(name));
    return refInfoEntries.back();
}

bool InternalStats::findRefInfoEntry(const std::string& name, int& index) const {
    for (std::size_t i = 0; i < refInfoEntries.size(); ++i) {
        if (refInfoEntries[i].idString == name) {
            index = static_cast<int>(i);
            return true;
        }
    }
    return false;
}

}  // namespace keldra
