#pragma once

#include "engine/service/PaviskIr3dInterface.h"

#include <memory>

namespace keldra {

class CachedMapInfo;
class CollectionManager;
class InternalStats;
class ReconstructionDebugInterface;

// What diagnostics and the engine's commands reach of the engine service beyond the SDK's view.
class PaviskIr3dDebugInterface : public PaviskIr3dInterface {
public:
    ~PaviskIr3dDebugInterface() override = default;

    // Appends a frame record and fills it from the trackers, recognition and plane detection.
    virtual void updateInternalStats(InternalStats& stats) = 0;
    virtual std::shared_ptr<CollectionManager> getCollectionManager() = 0;
    // Null when there is no reconstruction or it has no diagnostic view.
    virtual ReconstructionDebugInterface* getReconstructionDebugInterface() = 0;
    // The map information of the dataset's trackers.
    virtual void getMapInfo(CachedMapInfo& info, long datasetId) = 0;
    // The dataset instant tracking uses; -1 before a map was started.
    virtual long getDatasetIdInstant() const = 0;
};

}  // namespace keldra
