// Trackers made by recognition join the running trackers at the start of a step.
#include "engine/service/TrackerManager.h"

#include "engine/map/CollectionManager.h"

#include <map>

namespace keldra {

void TrackerManager::updateNewlyRecognizedTargets() {
    std::lock_guard<std::mutex> lock(mutex);
    if (newlyRecognizedTargets.empty()) {
        return;
    }
    // Datasets deactivated since their recognition drop their trackers.
    const std::map<long, std::shared_ptr<DatasetBase>> active = (*collectionManager)->getActiveDatasets();
    for (const auto& [datasetId, tracker] : newlyRecognizedTargets) {
        if (active.count(static_cast<long>(datasetId)) != 0) {
            trackers.push_back(tracker);
        }
    }
    newlyRecognizedTargets.clear();
}

}  // namespace keldra
