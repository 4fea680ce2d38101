// The adoption of trackers made by recognition that the processing step relies on: each joins the
// running trackers unless its dataset was deactivated meanwhile. Only that much of the hand-over
// from recognition lives here; the hand-over's own file (with the creation check, the creation
// and the relocalisation of lost extended trackers) replaces this one whole.
#include "engine/service/TrackerManager.h"

#include "engine/image_tracking/TrackerBase.h"
#include "engine/map/CollectionManager.h"

#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace keldra {

void TrackerManager::updateNewlyRecognizedTargets() {
    std::vector<std::pair<std::int64_t, std::shared_ptr<TrackerBase>>> adopted;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (newlyRecognizedTargets.empty()) {
            return;
        }
        adopted.swap(newlyRecognizedTargets);
    }
    const std::map<long, std::shared_ptr<DatasetBase>> active = (*collectionManager)->getActiveDatasets();
    for (auto& [datasetId, tracker] : adopted) {
        if (active.count(static_cast<long>(datasetId)) != 0) {
            trackers.push_back(std::move(tracker));
        }
    }
    // Trackers of deactivated datasets go here, outside `mutex`.
    adopted.clear();
    publishTrackerRecords();
}

}  // namespace keldra
